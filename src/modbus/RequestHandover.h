#pragma once
// One slave request on its way from a serial line's worker thread to the
// user-interface thread and back. The worker creates it, passes it on and
// waits; the user-interface thread takes it and answers it; Close cancels it,
// so a worker never waits for a thread that is not going to answer.
//
// The worker waits a bounded time for the request to be taken: a request
// that nobody takes in time is dropped, as if the slave had not heard it, and
// the worker goes on with the line. Taking and dropping exclude each other:
// a request taken is answered (or cancelled), never dropped; a request
// dropped can no longer be taken, so it is never answered late. Thread-safe.
#include "SlaveResponder.h"

#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>

#include <chrono>
#include <cstdint>
#include <optional>

namespace modbus {

class RequestHandover
{
  public:
    RequestHandover(std::uint8_t address, const QByteArray &frame)
        : m_address(address), m_frame(frame), m_pdu(frame.mid(1, frame.size() - 3))
    {
    }
    RequestHandover(const RequestHandover &) = delete;
    RequestHandover &operator=(const RequestHandover &) = delete;

    std::uint8_t address() const { return m_address; }
    // The request as it came over the line, address and check code included.
    const QByteArray &frame() const { return m_frame; }
    // Function code and data.
    const QByteArray &pdu() const { return m_pdu; }

    // Worker thread: waits up to takeWithin for the request to be taken; not
    // taken by then, it is dropped and wait returns nothing. Once taken, blocks
    // until the request is answered (the answer) or cancelled (nothing).
    std::optional<SlaveReply> wait(std::chrono::milliseconds takeWithin);
    // User-interface thread: takes the request to answer it. False when it
    // has been dropped or cancelled: then it must not be served.
    bool take();
    // User-interface thread: gives the answer to the request taken. Does
    // nothing once dropped or cancelled, or when not taken.
    void answer(const SlaveReply &reply);
    // Any thread: the answer will not come; wait() returns nothing, at once
    // if it is waiting now.
    void cancel();
    bool cancelled() const;
    // Whether the worker gave up waiting for the request to be taken.
    bool dropped() const;

  private:
    enum class State { Offered, Taken, Answered, Dropped, Cancelled };

    const std::uint8_t m_address;
    const QByteArray m_frame;
    const QByteArray m_pdu;
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    State m_state = State::Offered;
    std::optional<SlaveReply> m_reply;
};

} // namespace modbus
