#include "PtyLine.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace ptyline {

namespace {

// Bytes held for a side that does not read; beyond this the oldest are dropped,
// as a real line would lose them.
constexpr qsizetype kMaxPending = 64 * 1024;

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool makePair(int &master, int &slave, QString &path, QString *error)
{
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        *error = systemError("Could not create a pseudo-terminal");
        return false;
    }
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = QString::fromLocal8Bit(name);
    return true;
}

// Reads what is there; false when the side reported an error or hang-up.
bool drain(int fd, QByteArray &into)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void flush(int fd, QByteArray &pending)
{
    while (!pending.isEmpty()) {
        const ssize_t n = ::write(fd, pending.constData(), pending.size());
        if (n > 0) {
            pending.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // full (EAGAIN) or failing: try again when poll says so
    }
}

void limit(QByteArray &pending)
{
    if (pending.size() > kMaxPending)
        pending.remove(0, pending.size() - kMaxPending);
}

} // namespace

PtyLine::~PtyLine()
{
    close();
}

bool PtyLine::open(QString *error)
{
    close();
    QString scratch;
    if (!error)
        error = &scratch;
    int wake[2];
    if (!makePair(m_masterA, m_slaveA, m_serverPath, error) ||
        !makePair(m_masterB, m_slaveB, m_clientPath, error)) {
        close();
        return false;
    }
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = systemError("Could not create a pipe");
        close();
        return false;
    }
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_relay = std::thread([this] { relay(); });
    return true;
}

void PtyLine::close()
{
    if (m_relay.joinable()) {
        const char stop = 'x';
        while (::write(m_wakeWrite, &stop, 1) < 0 && errno == EINTR) {
        }
        m_relay.join();
    }
    for (int *fd : {&m_masterA, &m_slaveA, &m_masterB, &m_slaveB, &m_wakeRead, &m_wakeWrite})
        closeFd(*fd);
    m_serverPath.clear();
    m_clientPath.clear();
}

void PtyLine::relay()
{
    QByteArray toA; // bytes from the master's end on their way to the simulator's end
    QByteArray toB; // and back
    bool troubled = false;
    for (;;) {
        pollfd fds[3] = {
            {m_wakeRead, POLLIN, 0},
            {m_masterA, short(POLLIN | (toA.isEmpty() ? 0 : POLLOUT)), 0},
            {m_masterB, short(POLLIN | (toB.isEmpty() ? 0 : POLLOUT)), 0},
        };
        // We hold both slave sides open, so hang-ups should not occur; should one
        // side report an error anyway, back off instead of spinning on it.
        const int nfds = troubled ? 1 : 3;
        const int ready = ::poll(fds, nfds, troubled ? 100 : -1);
        if (ready < 0 && errno != EINTR)
            return;
        troubled = false;
        if (fds[0].revents != 0)
            return;
        if (nfds == 1)
            continue;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!drain(m_masterA, toB))
                troubled = true;
            limit(toB);
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!drain(m_masterB, toA))
                troubled = true;
            limit(toA);
        }
        flush(m_masterA, toA);
        flush(m_masterB, toB);
    }
}

} // namespace ptyline
