#pragma once
// The serial I/O of one open TModbusConnection, living on the connection's
// worker thread. Internal to the serial components: the connection creates
// it on Open and ends it on Close. Event-driven: the port's readyRead and
// bytesWritten and single-shot timers drive it, nothing polls.
#include "ModbusConnection.h"
#include "RtuFrame.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <memory>
#include <optional>

class QSerialPort;
class QTimer;

namespace modbus {

// A snapshot of the connection's settings, handed to the worker on open and
// on every change while open.
struct SerialSettings
{
    QString port;
    int baudIndex = br19200;
    std::uint32_t customBaud = 19200;
    int dataBits = db8;
    int parity = psEven;
    int stopBits = sb1;
    int flowControl = flNone;
    bool dtr = true;
    bool rts = true;
    std::uint32_t sendTimeout = 1000;
    std::uint32_t silentInterval = 4;
    std::uint32_t replyTimeout = 1000;
    int attempts = 1;
    TConnectionMode mode = cmClient;

    int baud() const { return baudRateOf(baudIndex, customBaud); }
    int dataBitCount() const { return dataBits == db7 ? 7 : 8; }
    int stopBitCount() const { return stopBits == sb2 ? 2 : 1; }
    double charMs() const
    {
        return characterTimeMs(baud(), dataBitCount(), parity != psNone, stopBitCount());
    }
    double silence() const
    {
        return modbus::silenceMs(baud(), dataBitCount(), parity != psNone, stopBitCount(),
                                 int(silentInterval));
    }
};

// One server-mode request on its way to the user-interface thread and back.
// The worker waits on cv until the answer is there or Close cancelled it.
struct TModbusConnection::Handover
{
    QMutex mutex;
    QWaitCondition cv;
    bool done = false;
    bool cancelled = false;
    std::uint8_t address = 0;
    QByteArray pdu;
    SlaveReply reply;
};

class SerialWorker : public QObject
{
  public:
    SerialWorker(TModbusConnection *owner, const SerialSettings &settings);
    ~SerialWorker() override;

    // Worker thread. Opens and configures the port; returns the error text, empty on success.
    QString open();
    void applySettings(const SerialSettings &settings);
    void startTransaction(std::uint64_t id, std::uint8_t address, const QByteArray &pdu);
    // Worker thread: closes the port, moves this object to uiThread and ends the worker thread.
    void shutdown(QThread *uiThread);

    // Any thread: from now on no request is handed over, and a hand-over in
    // flight stops waiting.
    void requestStop();

  private:
    enum class State { Idle, Gap, Sending, AwaitingReply };
    struct Transaction
    {
        std::uint64_t id = 0;
        std::uint8_t address = 0;
        QByteArray pdu;
        int attemptsLeft = 1;
    };

    QString configure(bool pseudoTerminal);
    void onReadyRead();
    void onSilence();
    void cutAtSilence();
    void onBytesWritten();
    void onSendTimeout();
    void onReplyTimeout();
    void frameDelimited(const QByteArray &frame, bool valid);
    void handleRequest(const QByteArray &frame);
    void sendWhenQuiet();
    void writeFrame(const QByteArray &adu);
    void attemptFailed(TServerReply kind, const QByteArray &frame);
    void finish(TServerReply kind, const QByteArray &frame);
    void postFrame(const QByteArray &frame, bool sent);
    int silenceTimerMs() const;

    TModbusConnection *m_owner;
    SerialSettings m_settings;
    bool m_pseudoTerminal = false;
    QSerialPort *m_port = nullptr;
    QTimer *m_silenceTimer = nullptr;
    QTimer *m_gapTimer = nullptr;
    QTimer *m_sendTimer = nullptr;
    QTimer *m_replyTimer = nullptr;
    QTimer *m_rtsTimer = nullptr;
    RtuFramer m_framer;
    QElapsedTimer m_lastActivity; // last byte received or sent
    QElapsedTimer m_gapStarted;   // since when a frame waits for a quiet line
    State m_state = State::Idle;
    std::optional<Transaction> m_transaction;
    int m_sentSize = 0;    // bytes of the frame last written
    QByteArray m_outgoing; // the frame waiting for the line to be quiet (client request or server reply)

    QMutex m_stopMutex;
    bool m_stopping = false;
    std::shared_ptr<TModbusConnection::Handover> m_handover;
};

} // namespace modbus
