#pragma once
// One slave request on its way from a serial line's worker thread to the
// user-interface thread and back. The worker creates it, passes it on and
// waits; the user-interface thread answers it; Close cancels it, so a worker
// never waits for a thread that is not going to answer. Thread-safe.
#include "SlaveResponder.h"

#include <QByteArray>
#include <QMutex>
#include <QWaitCondition>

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

    // Worker thread: blocks until the request is answered (the answer) or
    // cancelled (nothing).
    std::optional<SlaveReply> wait();
    // User-interface thread: gives the answer. Does nothing once cancelled.
    void answer(const SlaveReply &reply);
    // Any thread: the answer will not come; wait() returns nothing, at once
    // if it is waiting now.
    void cancel();
    bool cancelled() const;

  private:
    const std::uint8_t m_address;
    const QByteArray m_frame;
    const QByteArray m_pdu;
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::optional<SlaveReply> m_reply;
    bool m_cancelled = false;
};

} // namespace modbus
