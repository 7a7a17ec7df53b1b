#pragma once
// The serial I/O of one open line, living on the line's worker thread.
// Internal to the serial components: TModbusConnection creates it on Open,
// calls it through queued calls and ends it on Close; the worker knows
// nothing of its owner and reports only through its signals. Event-driven:
// the port's readyRead and bytesWritten and single-shot timers drive it,
// nothing polls.
#include "RequestHandover.h"
#include "RtuFrame.h"
#include "SerialSettings.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

class QSerialPort;
class QThread;
class QTimer;

namespace modbus {

// One frame seen on the line, exactly as it went: sent by us or received.
struct LineFrame
{
    bool sent = false;
    QByteArray bytes;
};

class SerialWorker : public QObject
{
    Q_OBJECT
  public:
    explicit SerialWorker(const SerialSettings &settings);
    ~SerialWorker() override;

    // Worker thread. Opens and configures the port; returns the error text, empty on success.
    QString open();
    void applySettings(const SerialSettings &settings);
    // Client mode: sends one request and reports its end with transactionFinished.
    void startTransaction(quint64 id, std::uint8_t address, const QByteArray &pdu);
    // Worker thread: closes the port, moves this object to uiThread and ends the worker thread.
    void shutdown(QThread *uiThread);

    // Any thread: from now on no request is handed over, and a hand-over in
    // flight stops waiting.
    void requestStop();
    // Any thread: whether a request waits for its answer now.
    bool handoverPending() const;

  signals:
    // Client mode: the transaction ended (kind is a TServerReply), with the
    // frame that ended it (empty without one) and every frame seen on the
    // line while it ran, in line order.
    void transactionFinished(quint64 id, int kind, const QByteArray &reply,
                             const QList<modbus::LineFrame> &frames);
    // Frames seen outside a client transaction, in line order.
    void framesSeen(const QList<modbus::LineFrame> &frames);
    // Server mode: a request frame with a correct check code; take and answer
    // the hand-over, or cancel it. The worker waits a bounded time for the
    // take (a request not taken by then is dropped), then for the answer.
    void requestArrived(const std::shared_ptr<modbus::RequestHandover> &handover);
    // The device is gone (a USB adapter pulled out, the other end of a
    // pseudo-terminal closed). Raised once; the port stays useless until closed.
    void lineLost(const QString &reason);

  private:
    enum class State { Idle, Gap, Sending, AwaitingReply };
    struct Transaction
    {
        quint64 id = 0;
        std::uint8_t address = 0;
        QByteArray pdu;
        int attemptsLeft = 1;
        QList<LineFrame> frames;
    };

    QString configure(bool pseudoTerminal);
    void onReadyRead();
    void parse();
    void onSilence();
    void cutAtSilence();
    void onBytesWritten();
    void frameWritten();
    void onSendTimeout();
    void onReplyTimeout();
    void onPortError(int error);
    void lose(const QString &reason);
    void frameDelimited(const QByteArray &frame, bool valid);
    void handOver(const QByteArray &frame);
    void sendWhenQuiet();
    void writeFrame(const QByteArray &adu);
    void attemptFailed(TServerReply kind, const QByteArray &frame);
    void finish(TServerReply kind, const QByteArray &frame);
    void noteFrame(const QByteArray &frame, bool sent);

    // Sub-millisecond timing: a timer for the whole milliseconds, then a
    // sleep of the rest (under 1 ms) on this thread when it fires.
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    void armAt(QTimer *timer, qint64 &due, qint64 dueNs);
    bool reached(QTimer *timer, qint64 &due);
    // When the line has been quiet since: the last byte received, or the
    // end on the wire of the last frame sent.
    qint64 quietSinceNs() const { return std::max(m_lastReceivedNs, m_sendEndsNs); }

    SerialSettings m_settings;
    bool m_pseudoTerminal = false;
    QSerialPort *m_port = nullptr;
    QTimer *m_silenceTimer = nullptr;
    QTimer *m_gapTimer = nullptr;
    QTimer *m_sendTimer = nullptr;
    QTimer *m_replyTimer = nullptr;
    QTimer *m_rtsTimer = nullptr;
    qint64 m_silenceDue = 0;
    qint64 m_gapDue = 0;
    RtuFramer m_framer;
    QElapsedTimer m_clock;
    qint64 m_lastReceivedNs = 0;
    qint64 m_sendEndsNs = 0;
    qint64 m_gapStartedNs = 0; // since when a frame waits for a quiet line
    State m_state = State::Idle;
    std::optional<Transaction> m_transaction;
    int m_sentSize = 0;                // bytes of the frame last written
    std::deque<QByteArray> m_outgoing; // frames waiting for a quiet line, in order
    bool m_lost = false;

    mutable QMutex m_stopMutex;
    bool m_stopping = false;
    std::shared_ptr<RequestHandover> m_handover;
};

} // namespace modbus
