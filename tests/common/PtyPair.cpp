/*
 * Opens a pseudo-terminal pair and moves raw bytes through its master end. The master is
 * non-blocking, so waiting is left to poll(): the readers first ask waitReadable(), then empty the
 * line with readAvailable(). They differ in what ends them: a quiet line, a byte count or a
 * deadline.
 */
#include "PtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // poll() also counts a descriptor with only an error or hang-up, so POLLIN is tested by
        // itself.
        return r > 0 && (p.revents & POLLIN);
    }
}

QByteArray readAvailable(int fd)
{
    QByteArray out;
    char buf[512];
    // Needs a non-blocking descriptor: the read after the last byte must fail with EAGAIN rather
    // than wait.
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN (non-blocking, nothing more) or EOF/EIO
    }
    return out;
}

} // namespace

PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    termios t{};
    ::tcgetattr(m_slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_slave, TCSANOW, &t);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The terminal's buffer is full: wait up to 100 ms for room, then retry from the first
            // unsent byte.
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            throw std::runtime_error(std::string("write to pty failed: ") + std::strerror(errno));
        }
    }
}

QByteArray PtyPair::read(int timeoutMs, int quietMs)
{
    QByteArray out;
    if (!waitReadable(m_master, timeoutMs))
        return out;
    // Each chunk restarts the quiet time: with quietMs 30, bytes at 0, 20 and 45 ms come back
    // together, but a 40 ms gap ends the read.
    do {
        out += readAvailable(m_master);
    } while (waitReadable(m_master, quietMs));
    return out;
}

QByteArray PtyPair::readProcessingEvents(int timeoutMs, int quietMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer quiet;
    // The deadline counts only while nothing has come. After the first bytes only quietMs of
    // silence ends the loop, and quiet is started by then.
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QByteArray got = waitReadable(m_master, 2) ? readAvailable(m_master) : QByteArray();
        if (!got.isEmpty()) {
            out += got;
            quiet.restart();
        } else if (!out.isEmpty() && quiet.elapsed() >= quietMs) {
            return out;
        } else if (out.isEmpty() && deadline.hasExpired()) {
            return out;
        }
    }
}

QByteArray PtyPair::readExactly(int count, int timeoutMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    // May return more than count, as whole chunks are kept: for count 8, chunks of 5 and 6 give 11
    // bytes.
    while (out.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (waitReadable(m_master, 2))
            out += readAvailable(m_master);
    }
    return out;
}

void PtyPair::drain()
{
    // A zero timeout only polls, so an idle line returns at once.
    while (waitReadable(m_master, 0))
        if (readAvailable(m_master).isEmpty())
            break;
}

} // namespace testsupport
