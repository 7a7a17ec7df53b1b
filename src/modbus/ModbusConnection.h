#pragma once
// TModbusConnection: one serial line speaking Modbus RTU, either as the
// master of its clients (cmClient) or as a slave answering through the
// responders attached to it (cmServer).
//
// Threads. The connection object belongs to the user-interface thread: its
// settings, Open/Close, the client queue and every event live there. While
// open, the serial I/O runs on a worker thread of its own (SerialWorker: a
// QSerialPort in a QThread, event-driven, never polling). The connection
// calls the worker through queued calls; the worker answers only through its
// signals, so it knows nothing of the connection.
//  - Client mode: one request on the line at a time; the queue is kept here
//    and the next request goes to the worker when the previous one is done.
//    Each completion comes back as one posted signal that also carries the
//    frames of its transaction; its events are raised here in request order.
//  - Server mode: each request frame with a correct check code is handed to
//    this thread synchronously (a RequestHandover: the worker waits), offered
//    to the attached responders, and the answer goes out after that. Requests
//    that arrive back to back are answered one after the other, in order.
//    The worker waits up to 500 ms for this thread to take a request; one not
//    taken by then is dropped without a reply, as by a slave that did not
//    hear it, and the worker goes on with the next frame. Once taken, it
//    waits for the answer however long the responders take. The request's
//    frame event comes either way. The worker's signals are connected before
//    the port opens, so a PLC already polling when the line opens is served
//    from its first request.
//    Close never deadlocks with a hand-over in flight: it cancels the wait
//    before stopping the worker.
//  - A device that vanishes (a USB adapter pulled out, the other end of a
//    pseudo-terminal closed) closes the connection from this thread, with
//    OnBeforeClose and OnAfterClose, so its owner can see it and open again.
// Framing and timing are RtuFramer's (RtuFrame.h): a frame ends as soon as
// its bytes are complete with a correct check code, read as a request or as
// a reply; silence, timed to the fraction of a millisecond, cuts only what
// cannot be parsed, and keeps frames apart before we send.
// Frame events (OnFrameReceive, OnFrameSend) carry every frame seen on the
// line, address and check code included, valid or not, addressed to us or
// not, raised on this thread in line order.
#include "RtuFrame.h"
#include "SerialSettings.h"
#include "SlaveResponder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

class QThread;

namespace modbus {

class TModbusClient;
class SerialWorker;
class RequestHandover;
struct LineFrame;

// What the client events tell about one finished transaction.
struct TTransactionInfo
{
    TServerReply Reply = srNone;
    std::uint8_t ExceptionCode = 0; // with srExceptionReply
    std::uint8_t ServerAddress = 0; // the address the request went to
    std::uint8_t FunctionCode = 0;  // the request's function code
    QByteArray Request;             // the request frame sent (address and check code included)
    QByteArray ReplyFrame;          // the frame that ended it, empty with srNone
};

// How a transaction ended, for people and logs: "no reply",
// "exception 03 (illegal data value)", "an invalid reply".
QString ReplyText(const TTransactionInfo &info);

// One client request, from the moment it is queued until its completion.
struct ClientTransaction
{
    std::uint64_t id = 0;            // given by the connection
    TModbusClient *client = nullptr; // whose request: counted and discarded by it
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    std::uint16_t first = 0;        // first register (reads) or the register (single write)
    std::uint16_t countOrValue = 0; // register count (reads) or the value (single write)
    QByteArray pdu;
    // Called on the user-interface thread when the request has been on the
    // line and ended; not called for a request discarded before.
    std::function<void(const ClientTransaction &, const TTransactionInfo &)> done;
};

// The components' failures: the message is the text the user sees.
class EModbusError : public std::runtime_error
{
  public:
    explicit EModbusError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString &message() const { return m_message; }

  private:
    QString m_message;
};

class TModbusConnection : public QObject
{
    Q_OBJECT
  public:
    explicit TModbusConnection(QObject *parent = nullptr);
    ~TModbusConnection() override; // closes the line; raises no close events

    // --- Settings. Integers are the indexes of the settings' lists (the enums
    // in SerialSettings.h); a value off its list is stored as given and makes
    // Open fail. Port, FlowControl, DTREnabled, RTSEnabled and ConnectionMode
    // refuse a new value while open with "Connection must NOT be active for
    // the requested action to be performed"; every other setting takes effect at once.

    // Qt's port name: "ttyUSB0", "ttyS0" or a full path ("/dev/pts/3", a link to one).
    // "COM0" (and an empty name) means no port configured.
    QString Port() const { return m_settings.port; }
    void setPort(const QString &port);
    int BaudRate() const { return m_settings.baudRate; }
    void setBaudRate(int index);
    std::uint32_t CustomBaudRate() const { return m_settings.customBaudRate; }
    void setCustomBaudRate(std::uint32_t bitsPerSecond);
    int DataBits() const { return m_settings.dataBits; }
    void setDataBits(int index);
    int Parity() const { return m_settings.parity; }
    void setParity(int index);
    int StopBits() const { return m_settings.stopBits; }
    void setStopBits(int index);
    int FlowControl() const { return m_settings.flowControl; }
    void setFlowControl(int index);
    bool DTREnabled() const { return m_settings.dtrEnabled; }
    void setDTREnabled(bool on);
    bool RTSEnabled() const { return m_settings.rtsEnabled; }
    void setRTSEnabled(bool on);
    int ThreadPriority() const { return m_settings.threadPriority; }
    void setThreadPriority(int index);
    // Milliseconds a frame may take to leave the port (0: no limit).
    std::uint32_t SendTimeout() const { return m_settings.sendTimeout; }
    void setSendTimeout(std::uint32_t ms);
    // Silence between frames, in character times (see silenceMs in RtuFrame.h).
    std::uint32_t SilentInterval() const { return m_settings.silentInterval; }
    void setSilentInterval(std::uint32_t characters);
    // Client mode: milliseconds to wait for a reply after the request has left.
    std::uint32_t ReplyTimeout() const { return m_settings.replyTimeout; }
    void setReplyTimeout(std::uint32_t ms);
    // Client mode: times a request is sent before it ends without a reply (1 = no retry).
    // Only silence and an invalid frame are retried.
    int Attempts() const { return m_settings.attempts; }
    void setAttempts(int attempts); // 1..10, else "Value must be between 1 and 10"
    TConnectionMode ConnectionMode() const { return m_settings.mode; }
    void setConnectionMode(TConnectionMode mode);
    // All fifteen at once, as they stand.
    const SerialSettings &settings() const { return m_settings; }

    // --- Opening and closing (on the calling thread; raise EModbusError).
    // Open raises "Could not open serial port <port>: <the system's reason>" when
    // the port cannot be opened, or names the refused setting when a real port
    // refuses one. A pseudo-terminal opens with whatever settings it accepts (the
    // kernel refuses parity there). Opening an open connection does nothing.
    void Open();
    void Close();
    bool Active() const { return m_worker != nullptr; }
    void setActive(bool active) { active ? Open() : Close(); }
    // Why the line closed by itself (the device vanished: the system's
    // reason), until it is opened again; empty after a Close of its owner.
    QString LostReason() const { return m_lostReason; }

    // --- Client mode. Requests queued but not yet on the line, of one client
    // or (nullptr) of all; 0 when closed or in server mode.
    int CountPendingTransactions(TModbusClient *client = nullptr) const;
    // Removes queued requests not yet on the line; they raise no event. Does
    // nothing when closed or in server mode. The request on the line is not cancelled.
    void DiscardPendingTransactions(TModbusClient *client = nullptr);
    // Queues one request (TModbusClient builds them). Its done callback runs
    // on this thread once it has been on the line. Call only while open in client mode.
    void enqueue(ClientTransaction transaction);
    // Forgets a client that goes away: its queued requests are dropped, and
    // the completion of its request on the line is not delivered.
    void forgetClient(TModbusClient *client);

    // --- Server mode. Responders answering requests on this line; each one
    // answers its own addresses. Not owned; a responder removes itself before
    // it goes away. Call on the user-interface thread only.
    void addResponder(ISlaveResponder *responder);
    void removeResponder(ISlaveResponder *responder);
    // Whether the worker waits for this thread to answer a request now (any thread).
    bool requestWaiting() const;

    // Timing in effect for the current settings.
    int actualBaudRate() const { return m_settings.baud(); }
    double silenceMs() const { return m_settings.silenceMs(); }

  signals:
    // Raised on the thread that opens or closes, around the change. A failed
    // Open raises OnBeforeOpen only. A vanished device raises both close events.
    void OnBeforeOpen(modbus::TModbusConnection *Sender);
    void OnAfterOpen(modbus::TModbusConnection *Sender);
    void OnBeforeClose(modbus::TModbusConnection *Sender);
    void OnAfterClose(modbus::TModbusConnection *Sender);
    // Every frame read from the line / written to it, exactly as on the line.
    void OnFrameReceive(modbus::TModbusConnection *Sender, const QByteArray &Data);
    void OnFrameSend(modbus::TModbusConnection *Sender, const QByteArray &Data);

  private:
    void serveRequest(const std::shared_ptr<RequestHandover> &handover);
    void transactionDone(std::uint64_t id, int kind, const QByteArray &reply);
    void raiseFrames(const QList<LineFrame> &frames);
    void lineLost(const QString &reason);

    void refuseWhileOpen(bool changed) const;
    void pushSettings();
    void startNext();
    void stopWorker();

    SerialSettings m_settings;
    QString m_lostReason;

    QThread *m_thread = nullptr;
    SerialWorker *m_worker = nullptr;
    std::uint64_t m_generation = 0; // of the open worker: signals of an older one come late

    std::deque<ClientTransaction> m_queue;
    std::unique_ptr<ClientTransaction> m_onLine;
    std::uint64_t m_nextId = 1;
    QList<ISlaveResponder *> m_responders;
};

} // namespace modbus
