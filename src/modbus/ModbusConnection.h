#pragma once
// TModbusConnection: one serial line speaking Modbus RTU, either as the
// master of its clients (cmClient) or as a slave answering through the
// responders attached to it (cmServer).
//
// Threads. The connection object belongs to the user-interface thread: its
// settings, Open/Close, the client queue and every event live there. While
// open, the serial I/O runs on a worker thread of its own (a QSerialPort in a
// QThread, event-driven, never polling):
//  - client mode: one request on the line at a time; the queue is kept here
//    and the next request goes to the worker when the previous one is done;
//    each completion is posted back and raised on this thread in request order;
//  - server mode: each request frame with a correct check code is handed to
//    this thread synchronously (the worker waits), offered to the attached
//    responders, and the answer goes out after that. Close never deadlocks
//    with a hand-over in flight: it cancels the wait before stopping the worker.
// Frame events (OnFrameReceive, OnFrameSend) carry every frame seen on the
// line, address and check code included, valid or not, addressed to us or
// not, raised on this thread in line order.
#include "SlaveResponder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

class QThread;

namespace modbus {

class TModbusClient;
class SerialWorker;
struct SerialSettings;

// One client request, from the moment it is queued until its events are raised.
struct ClientTransaction
{
    std::uint64_t id = 0;
    TModbusClient *client = nullptr;
    std::uint8_t address = 0;
    std::uint8_t function = 0;
    std::uint16_t first = 0;        // first register (reads) or the register (single write)
    std::uint16_t countOrValue = 0; // register count (reads) or the value (single write)
    QByteArray pdu;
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

enum TConnectionMode { cmClient, cmServer };

// Index into the baud-rate list of the settings; brCustom takes CustomBaudRate.
enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brCustom,
};
enum TDataBits { db7, db8 };
enum TParity { psNone, psOdd, psEven };
enum TStopBits { sb1, sb2 };
// RTS toggle raises RTS while a frame is being sent (direction control of
// simple RS-485 converters); RTS/CTS and DTR/DSR are hardware handshakes.
enum TFlowControl { flNone, flRtsToggle, flRtsCts, flDtrDsr };
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Bits per second of a baud-rate list index (custom gives customRate), or 0 for an index off the list.
int baudRateOf(int index, std::uint32_t customRate);

class TModbusConnection : public QObject
{
    Q_OBJECT
  public:
    explicit TModbusConnection(QObject *parent = nullptr);
    ~TModbusConnection() override; // closes the line; raises no close events

    // --- Settings. Integers are the indexes of the settings' lists (the enums
    // above); a value off its list is stored as given and makes Open fail.
    // Port, FlowControl, DTREnabled, RTSEnabled and ConnectionMode refuse a
    // new value while open with "Connection must NOT be active for the
    // requested action to be performed"; every other setting takes effect at once.

    // Qt's port name: "ttyUSB0", "ttyS0" or a full path ("/dev/pts/3", a link to one).
    // "COM0" (and an empty name) means no port configured.
    QString Port() const { return m_port; }
    void setPort(const QString &port);
    int BaudRate() const { return m_baudRate; }
    void setBaudRate(int index);
    std::uint32_t CustomBaudRate() const { return m_customBaudRate; }
    void setCustomBaudRate(std::uint32_t bitsPerSecond);
    int DataBits() const { return m_dataBits; }
    void setDataBits(int index);
    int Parity() const { return m_parity; }
    void setParity(int index);
    int StopBits() const { return m_stopBits; }
    void setStopBits(int index);
    int FlowControl() const { return m_flowControl; }
    void setFlowControl(int index);
    bool DTREnabled() const { return m_dtrEnabled; }
    void setDTREnabled(bool on);
    bool RTSEnabled() const { return m_rtsEnabled; }
    void setRTSEnabled(bool on);
    int ThreadPriority() const { return m_threadPriority; }
    void setThreadPriority(int index);
    // Milliseconds a frame may take to leave the port (0: no limit).
    std::uint32_t SendTimeout() const { return m_sendTimeout; }
    void setSendTimeout(std::uint32_t ms);
    // Silence that ends a frame, in character times (see silenceMs in RtuFrame.h).
    std::uint32_t SilentInterval() const { return m_silentInterval; }
    void setSilentInterval(std::uint32_t characters);
    // Client mode: milliseconds to wait for a reply after the request has left.
    std::uint32_t ReplyTimeout() const { return m_replyTimeout; }
    void setReplyTimeout(std::uint32_t ms);
    // Client mode: times a request is sent before it ends without a reply (1 = no retry).
    // Only silence and an invalid frame are retried.
    int Attempts() const { return m_attempts; }
    void setAttempts(int attempts); // 1..10, else "Value must be between 1 and 10"
    TConnectionMode ConnectionMode() const { return m_mode; }
    void setConnectionMode(TConnectionMode mode);

    // --- Opening and closing (on the calling thread; raise EModbusError).
    // Open raises "Could not open serial port <port>: <the system's reason>" when
    // the port cannot be opened, or names the refused setting when a real port
    // refuses one. A pseudo-terminal opens with whatever settings it accepts (the
    // kernel refuses parity there). Opening an open connection does nothing.
    void Open();
    void Close();
    bool Active() const { return m_worker != nullptr; }
    void setActive(bool active) { active ? Open() : Close(); }

    // --- Client mode. Requests queued but not yet on the line, of one client
    // or (nullptr) of all; 0 when closed or in server mode.
    int CountPendingTransactions(TModbusClient *client = nullptr) const;
    // Removes queued requests not yet on the line; they raise no event. Does
    // nothing when closed or in server mode. The request on the line is not cancelled.
    void DiscardPendingTransactions(TModbusClient *client = nullptr);

    // --- Server mode. Responders answering requests on this line; each one
    // answers its own addresses. Not owned; a responder removes itself before
    // it goes away. Call on the user-interface thread only.
    void addResponder(ISlaveResponder *responder);
    void removeResponder(ISlaveResponder *responder);

    // Timing in effect for the current settings.
    int actualBaudRate() const { return baudRateOf(m_baudRate, m_customBaudRate); }
    double silenceMs() const;

  signals:
    // Raised on the thread that opens or closes, around the change. A failed
    // Open raises OnBeforeOpen only.
    void OnBeforeOpen(modbus::TModbusConnection *Sender);
    void OnAfterOpen(modbus::TModbusConnection *Sender);
    void OnBeforeClose(modbus::TModbusConnection *Sender);
    void OnAfterClose(modbus::TModbusConnection *Sender);
    // Every frame read from the line / written to it, exactly as on the line.
    void OnFrameReceive(modbus::TModbusConnection *Sender, const QByteArray &Data);
    void OnFrameSend(modbus::TModbusConnection *Sender, const QByteArray &Data);

  private:
    friend class TModbusClient;
    friend class SerialWorker;

    // Called by TModbusClient (user-interface thread).
    void enqueue(ClientTransaction transaction);
    void clientGone(TModbusClient *client);

    // Posted by the worker.
    struct Handover;
    void serveHandover(const std::shared_ptr<Handover> &handover);
    void transactionDone(std::uint64_t id, int kind, const QByteArray &reply);

    void refuseWhileOpen(bool changed) const;
    SerialSettings settings() const;
    void pushSettings();
    void startNext();
    void stopWorker();

    QString m_port = QStringLiteral("COM1");
    int m_baudRate = br19200;
    std::uint32_t m_customBaudRate = 19200;
    int m_dataBits = db8;
    int m_parity = psEven;
    int m_stopBits = sb1;
    int m_flowControl = flNone;
    bool m_dtrEnabled = true;
    bool m_rtsEnabled = true;
    int m_threadPriority = tpNormal;
    std::uint32_t m_sendTimeout = 1000;
    std::uint32_t m_silentInterval = 4;
    std::uint32_t m_replyTimeout = 1000;
    int m_attempts = 1;
    TConnectionMode m_mode = cmClient;

    QThread *m_thread = nullptr;
    SerialWorker *m_worker = nullptr;

    std::deque<ClientTransaction> m_queue;
    std::unique_ptr<ClientTransaction> m_onLine;
    std::uint64_t m_nextId = 1;
    QList<ISlaveResponder *> m_responders;
};

} // namespace modbus
