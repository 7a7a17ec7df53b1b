#pragma once
// Counts the saves of one file from outside the program: every atomic save
// renames a finished temporary file over it (inotify's IN_MOVED_TO), a plain
// write closes it after writing (IN_CLOSE_WRITE). Linux only, as the
// benchmarks are.
#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace bench {

class SaveCounter
{
  public:
    explicit SaveCounter(const QString &path)
        : m_name(QFileInfo(path).fileName().toLocal8Bit()), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFileInfo(path).absolutePath().toLocal8Bit().constData(),
                                IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SaveCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SaveCounter(const SaveCounter &) = delete;
    SaveCounter &operator=(const SaveCounter &) = delete;

    // Saves seen since the counter was made (events the kernel has queued so
    // far included); -1 when inotify is not available.
    long Saves()
    {
        if (m_fd < 0)
            return -1;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && std::strcmp(event->name, m_name.constData()) == 0)
                    ++m_saves;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_saves;
    }

  private:
    QByteArray m_name;
    int m_fd;
    long m_saves = 0;
};

} // namespace bench
