#include "RequestHandover.h"

namespace modbus {

std::optional<SlaveReply> RequestHandover::wait()
{
    QMutexLocker lock(&m_mutex);
    while (!m_reply && !m_cancelled)
        m_changed.wait(&m_mutex);
    if (m_cancelled)
        return std::nullopt;
    return m_reply;
}

void RequestHandover::answer(const SlaveReply &reply)
{
    QMutexLocker lock(&m_mutex);
    if (m_cancelled || m_reply)
        return;
    m_reply = reply;
    m_changed.wakeAll();
}

void RequestHandover::cancel()
{
    QMutexLocker lock(&m_mutex);
    if (m_reply)
        return; // answered already: the reply still goes out
    m_cancelled = true;
    m_changed.wakeAll();
}

bool RequestHandover::cancelled() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

} // namespace modbus
