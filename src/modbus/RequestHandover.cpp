/*
 * Passes one request between two threads as a small state machine guarded by m_mutex. Each change
 * of state that can end a wait wakes m_changed, and wait decides by the state it finds, not by the
 * wake-up itself.
 */
#include "RequestHandover.h"

#include <QDeadlineTimer>

namespace modbus {

std::optional<SlaveReply> RequestHandover::wait(std::chrono::milliseconds takeWithin)
{
    QMutexLocker lock(&m_mutex);
    const QDeadlineTimer takeBy(takeWithin, Qt::PreciseTimer);
    while (m_state == State::Offered) {
        // A timeout alone does not drop the request: take may have won the mutex just before, so
        // the state is checked again.
        if (!m_changed.wait(&m_mutex, takeBy) && m_state == State::Offered) {
            m_state = State::Dropped;
            return std::nullopt;
        }
    }
    // No deadline from here on; only answer or cancel ends this wait, so whoever takes a request
    // must finish it.
    while (m_state == State::Taken)
        m_changed.wait(&m_mutex);
    if (m_state != State::Answered)
        return std::nullopt;
    return m_reply;
}

bool RequestHandover::take()
{
    QMutexLocker lock(&m_mutex);
    if (m_state != State::Offered)
        return false;
    m_state = State::Taken;
    m_changed.wakeAll();
    return true;
}

void RequestHandover::answer(const SlaveReply &reply)
{
    QMutexLocker lock(&m_mutex);
    if (m_state != State::Taken)
        return;
    m_reply = reply;
    m_state = State::Answered;
    m_changed.wakeAll();
}

void RequestHandover::cancel()
{
    QMutexLocker lock(&m_mutex);
    if (m_state == State::Answered || m_state == State::Dropped)
        return; // answered already: the reply still goes out
    // Also applies to a request already taken; an answer given later finds the state changed and
    // is ignored.
    m_state = State::Cancelled;
    m_changed.wakeAll();
}

bool RequestHandover::cancelled() const
{
    QMutexLocker lock(&m_mutex);
    return m_state == State::Cancelled;
}

bool RequestHandover::dropped() const
{
    QMutexLocker lock(&m_mutex);
    return m_state == State::Dropped;
}

} // namespace modbus
