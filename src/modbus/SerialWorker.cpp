#include "SerialWorker.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

namespace modbus {

namespace {

QSerialPort::Parity qtParity(int parity)
{
    switch (parity) {
    case psOdd:
        return QSerialPort::OddParity;
    case psEven:
        return QSerialPort::EvenParity;
    default:
        return QSerialPort::NoParity;
    }
}

// A pseudo-terminal stands in for a serial line in tests and in the
// simulator. Its kernel driver refuses parity and ignores the baud rate and
// the modem lines; such refusals are expected there and must not stop it
// from opening.
bool isPseudoTerminal(const QString &port)
{
#ifdef Q_OS_LINUX
    const QString path = port.startsWith(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.startsWith(QLatin1String("/dev/pts/")) || real == QLatin1String("/dev/ptmx");
#else
    Q_UNUSED(port);
    return false;
#endif
}

qint64 msToNs(double ms)
{
    return qint64(ms * 1e6);
}

// How long a request waits for the user-interface thread to take it. That
// thread normally takes it within milliseconds (dialogs and Delay run nested
// event loops, so they do not hold it up). A PLC gives up on a reply after
// about a second; a request not even taken after half of that could only be
// answered close to or after the PLC's time-out, once the handlers have run
// and the reply has crossed the line (a full-length reply takes 290 ms at
// 9600 baud), and a reply the PLC has given up on may be taken for the answer
// to its next request. So the request is dropped, as if the slave had not
// heard it, and the worker reads the next frame instead of waiting for ever.
constexpr std::chrono::milliseconds kTakeWithin{500};

// QTimer takes whole milliseconds up to INT_MAX.
int timerMs(std::uint32_t ms)
{
    return int(std::min<std::uint32_t>(ms, 24u * 3600 * 1000));
}

} // namespace

SerialWorker::SerialWorker(const SerialSettings &settings)
    : m_settings(settings),
      m_framer(settings.mode == cmServer ? FrameDirection::Request : FrameDirection::Reply)
{
}

SerialWorker::~SerialWorker() = default;

QString SerialWorker::open()
{
    m_port = new QSerialPort(this);
    m_port->setPortName(m_settings.port);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString reason = m_port->errorString();
        delete m_port;
        m_port = nullptr;
        return QStringLiteral("Could not open serial port %1: %2").arg(m_settings.port, reason);
    }
    m_pseudoTerminal = isPseudoTerminal(m_settings.port);
    const QString refused = configure(m_pseudoTerminal);
    if (!refused.isEmpty()) {
        m_port->close();
        delete m_port;
        m_port = nullptr;
        return QStringLiteral("Could not configure serial port %1: %2").arg(m_settings.port, refused);
    }

    const auto makeTimer = [this](void (SerialWorker::*slot)()) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, slot);
        return timer;
    };
    m_silenceTimer = makeTimer(&SerialWorker::onSilence);
    m_gapTimer = makeTimer(&SerialWorker::sendWhenQuiet);
    m_sendTimer = makeTimer(&SerialWorker::onSendTimeout);
    m_replyTimer = makeTimer(&SerialWorker::onReplyTimeout);
    m_rtsTimer = new QTimer(this);
    m_rtsTimer->setSingleShot(true);
    m_rtsTimer->setTimerType(Qt::PreciseTimer);
    connect(m_rtsTimer, &QTimer::timeout, this, [this] {
        if (m_port && !m_lost)
            m_port->setRequestToSend(false);
    });
    connect(m_port, &QSerialPort::readyRead, this, &SerialWorker::onReadyRead);
    connect(m_port, &QSerialPort::bytesWritten, this, &SerialWorker::onBytesWritten);
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(int(error)); });
    m_clock.start();
    return {};
}

QString SerialWorker::configure(bool pseudoTerminal)
{
    QStringList refused;
    const auto check = [&](bool ok, const QString &what) {
        if (!ok && !pseudoTerminal)
            refused << QStringLiteral("%1 refused (%2)").arg(what, m_port->errorString());
        m_port->clearError();
    };
    check(m_port->setBaudRate(m_settings.baud()), QStringLiteral("baud rate %1").arg(m_settings.baud()));
    check(m_port->setDataBits(m_settings.dataBits == db7 ? QSerialPort::Data7 : QSerialPort::Data8),
          QStringLiteral("%1 data bits").arg(m_settings.dataBitCount()));
    static const char *const parityNames[] = {"no", "odd", "even"};
    check(m_port->setParity(qtParity(m_settings.parity)),
          QStringLiteral("%1 parity").arg(QLatin1String(parityNames[m_settings.parity])));
    check(m_port->setStopBits(m_settings.stopBits == sb2 ? QSerialPort::TwoStop : QSerialPort::OneStop),
          QStringLiteral("%1 stop bits").arg(m_settings.stopBitCount()));

    switch (m_settings.flowControl) {
    case flRtsCts:
        check(m_port->setFlowControl(QSerialPort::HardwareControl), QStringLiteral("RTS/CTS flow control"));
        check(m_port->setDataTerminalReady(m_settings.dtrEnabled), QStringLiteral("DTR"));
        break;
    case flDtrDsr:
        // Qt's serial port has no DTR/DSR handshake.
        if (!pseudoTerminal)
            refused << QStringLiteral("DTR/DSR flow control is not supported");
        check(m_port->setFlowControl(QSerialPort::NoFlowControl), QStringLiteral("flow control"));
        check(m_port->setRequestToSend(m_settings.rtsEnabled), QStringLiteral("RTS"));
        break;
    case flRtsToggle:
        // RTS is raised only while a frame goes out.
        check(m_port->setFlowControl(QSerialPort::NoFlowControl), QStringLiteral("flow control"));
        check(m_port->setDataTerminalReady(m_settings.dtrEnabled), QStringLiteral("DTR"));
        check(m_port->setRequestToSend(false), QStringLiteral("RTS"));
        break;
    default:
        check(m_port->setFlowControl(QSerialPort::NoFlowControl), QStringLiteral("flow control"));
        check(m_port->setDataTerminalReady(m_settings.dtrEnabled), QStringLiteral("DTR"));
        check(m_port->setRequestToSend(m_settings.rtsEnabled), QStringLiteral("RTS"));
        break;
    }
    return refused.join(QStringLiteral(", "));
}

void SerialWorker::applySettings(const SerialSettings &settings)
{
    const bool lineChanged = settings.baud() != m_settings.baud() ||
                             settings.dataBits != m_settings.dataBits ||
                             settings.parity != m_settings.parity || settings.stopBits != m_settings.stopBits;
    m_settings = settings;
    if (lineChanged && m_port && !m_lost) {
        const QString refused = configure(m_pseudoTerminal);
        if (!refused.isEmpty())
            qWarning("Serial port %s: %s", qPrintable(m_settings.port), qPrintable(refused));
    }
}

void SerialWorker::shutdown(QThread *uiThread)
{
    // The frames of a transaction cut short by the close are still reported.
    if (m_transaction && !m_transaction->frames.isEmpty())
        emit framesSeen(m_transaction->frames);
    m_transaction.reset();
    for (QTimer *t : {m_silenceTimer, m_gapTimer, m_sendTimer, m_replyTimer, m_rtsTimer})
        delete t;
    m_silenceTimer = m_gapTimer = m_sendTimer = m_replyTimer = m_rtsTimer = nullptr;
    if (m_port) {
        m_port->close();
        delete m_port;
        m_port = nullptr;
    }
    moveToThread(uiThread);
    QThread::currentThread()->quit();
}

void SerialWorker::requestStop()
{
    QMutexLocker lock(&m_stopMutex);
    m_stopping = true;
    if (m_handover)
        m_handover->cancel();
}

bool SerialWorker::handoverPending() const
{
    QMutexLocker lock(&m_stopMutex);
    return m_handover != nullptr;
}

namespace {

// Whether the port's file has hung up: the other end of a pseudo-terminal
// closed, or the device gone. A read error without that may pass.
bool hungUp([[maybe_unused]] QSerialPort *port)
{
#ifdef Q_OS_UNIX
    pollfd p{int(port->handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

} // namespace

void SerialWorker::onPortError(int error)
{
    // A vanished device: a USB adapter pulled out gives a resource error; a
    // pseudo-terminal whose other end closed gives read errors (end of file)
    // for as long as it stays open. Either way the port is of no more use.
    if (!m_port || m_lost)
        return;
    if (error == QSerialPort::ResourceError)
        lose(m_port->errorString());
    else if (error == QSerialPort::ReadError && hungUp(m_port))
        lose(QStringLiteral("the device hung up"));
    else if (error == QSerialPort::ReadError || error == QSerialPort::WriteError)
        qWarning("Serial port %s: %s", qPrintable(m_settings.port), qPrintable(m_port->errorString()));
}

// Closes the port at once, so a hung-up port does not keep waking this
// thread, and tells the owner, who closes the connection.
void SerialWorker::lose(const QString &reason)
{
    if (m_lost)
        return;
    m_lost = true;
    for (QTimer *t : {m_silenceTimer, m_gapTimer, m_sendTimer, m_replyTimer, m_rtsTimer})
        t->stop();
    m_outgoing.clear();
    m_framer.clear();
    m_state = State::Idle;
    // Not from inside the port's own error signal: once it has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_port)
                m_port->close();
        },
        Qt::QueuedConnection);
    emit lineLost(reason);
}

// --- Timing ------------------------------------------------------------------

void SerialWorker::armAt(QTimer *timer, qint64 &due, qint64 dueNs)
{
    due = dueNs;
    const qint64 left = dueNs - nowNs();
    timer->start(int(std::clamp<qint64>(left / 1000000, 0, std::numeric_limits<int>::max())));
}

bool SerialWorker::reached(QTimer *timer, qint64 &due)
{
    const qint64 left = due - nowNs();
    if (left >= 1000000) {
        armAt(timer, due, due);
        return false;
    }
    if (left > 0)
        QThread::usleep(std::max<qint64>(1, left / 1000));
    return true;
}

// --- Receiving ---------------------------------------------------------------

void SerialWorker::onReadyRead()
{
    const QByteArray bytes = m_port->readAll();
    if (bytes.isEmpty())
        return;
    m_lastReceivedNs = nowNs();
    m_framer.append(bytes);
    parse();
}

// Frames whose length is known end as soon as their last byte is in, read
// as a request or as a reply: no need to wait for the silence, and a USB
// adapter's pause cannot cut them. What is left waits for the silence.
void SerialWorker::parse()
{
    for (;;) {
        const RtuFramer::Status status = m_framer.status();
        if (status == RtuFramer::Status::Complete) {
            frameDelimited(m_framer.takeFrame(), true);
            if (!m_port || m_lost)
                return;
            continue;
        }
        if (status == RtuFramer::Status::Empty) {
            m_silenceTimer->stop();
            return;
        }
        if (m_framer.buffer().size() > kMaxAduSize) {
            cutAtSilence(); // more than any frame can be: a stream of garbage, cut it here
            return;
        }
        // Bytes that can no longer become a frame end at the standard's gap
        // inside a frame (t1.5), so a frame that follows them after the
        // silence between frames starts clean; the rest at the configured silence.
        const double wait =
            status == RtuFramer::Status::BadCheckCode ? m_settings.breakMs() : m_settings.silenceMs();
        armAt(m_silenceTimer, m_silenceDue, m_lastReceivedNs + msToNs(wait));
        return;
    }
}

void SerialWorker::onSilence()
{
    if (!reached(m_silenceTimer, m_silenceDue) || m_framer.buffer().isEmpty())
        return;
    // The line fell silent before the length the function code implies. A
    // USB-serial adapter may still hold the rest (its bursts come up to ~16 ms
    // apart): wait for it up to kIncompleteFrameGapMs after the last byte.
    // Unless the bytes carry their own check code: then they are a whole
    // frame, only not of the length its function code implies (a malformed
    // request, answered with exception 03).
    if (m_framer.status() == RtuFramer::Status::NeedMore && !checkCodeValid(m_framer.buffer())) {
        const qint64 until = m_lastReceivedNs + qint64(kIncompleteFrameGapMs) * 1000000;
        if (nowNs() < until) {
            armAt(m_silenceTimer, m_silenceDue, until);
            return;
        }
    }
    cutAtSilence();
}

// What silence delimits is one frame, good when its check code is right,
// even if its length disagrees with its function code or byte count (a
// server answers such a request with exception 03, a client judges such a
// reply unmatched).
void SerialWorker::cutAtSilence()
{
    m_silenceTimer->stop();
    const QByteArray frame = m_framer.takeAll();
    frameDelimited(frame, checkCodeValid(frame));
}

void SerialWorker::frameDelimited(const QByteArray &frame, bool valid)
{
    if (m_settings.mode == cmServer) {
        // A frame that is whole only read as a reply is another slave's
        // answer on a shared line: seen, not served.
        const bool replyOnly = expectedAduLength(frame, FrameDirection::Request) != frame.size() &&
                               expectedAduLength(frame, FrameDirection::Reply) == frame.size();
        if (valid && !replyOnly)
            handOver(frame);
        else
            emit framesSeen({LineFrame{false, frame}});
        return;
    }
    // A fast server (or a pseudo-terminal) can answer before the port has
    // reported the request as written: a frame while sending is the reply too.
    if (!m_transaction || (m_state != State::AwaitingReply && m_state != State::Sending)) {
        // Nobody asked: a late reply or noise, seen only by the frame event.
        noteFrame(frame, false);
        return;
    }
    noteFrame(frame, false);
    m_replyTimer->stop();
    m_sendTimer->stop();
    const TServerReply kind =
        valid ? classifyReply(m_transaction->address, m_transaction->pdu, frame).kind : srInvalidFrame;
    if (kind == srInvalidFrame)
        attemptFailed(kind, frame);
    else
        finish(kind, frame);
}

// Hands one request to the user-interface thread and waits for the answer;
// the answer joins the frames waiting to go out, so requests that came back
// to back are all answered, in order. A request the user-interface thread
// does not take within kTakeWithin is dropped without a reply; its frame
// still reaches the frame events, once that thread gets to it.
void SerialWorker::handOver(const QByteArray &frame)
{
    const auto address = static_cast<std::uint8_t>(frame.at(0));
    auto handover = std::make_shared<RequestHandover>(address, frame);
    {
        QMutexLocker lock(&m_stopMutex);
        if (m_stopping)
            return;
        m_handover = handover;
    }
    emit requestArrived(handover);
    const std::optional<SlaveReply> reply = handover->wait(kTakeWithin);
    {
        QMutexLocker lock(&m_stopMutex);
        m_handover.reset();
    }
    if (handover->dropped())
        qWarning("Serial port %s: request not taken within %lld ms, dropped without a reply",
                 qPrintable(m_settings.port), static_cast<long long>(kTakeWithin.count()));
    if (!reply || address == 0 || reply->kind == SlaveReply::NoReply)
        return;
    QByteArray adu = makeAdu(address, reply->pdu);
    if (reply->kind == SlaveReply::CorruptCheckCode)
        adu[adu.size() - 1] = static_cast<char>(adu.at(adu.size() - 1) ^ 0x5A);
    m_outgoing.push_back(adu);
    sendWhenQuiet();
}

// --- Sending -----------------------------------------------------------------

void SerialWorker::startTransaction(quint64 id, std::uint8_t address, const QByteArray &pdu)
{
    if (m_lost) {
        emit transactionFinished(id, srNone, {}, {});
        return;
    }
    m_transaction = Transaction{id, address, pdu, std::max(1, m_settings.attempts), {}};
    m_outgoing.push_back(makeAdu(address, pdu));
    sendWhenQuiet();
}

// Frames on the line stay apart by the silent interval: wait until the line
// has been quiet that long (and nothing is arriving) before sending.
void SerialWorker::sendWhenQuiet()
{
    if (!m_port || m_lost || m_outgoing.empty() || m_state == State::Sending ||
        m_state == State::AwaitingReply)
        return;
    if (m_state != State::Gap) {
        m_state = State::Gap;
        m_gapStartedNs = nowNs();
    } else if (!reached(m_gapTimer, m_gapDue)) {
        return;
    } else if (m_settings.sendTimeout > 0 &&
               nowNs() - m_gapStartedNs > qint64(m_settings.sendTimeout) * 1000000) {
        // The line never fell quiet (a stream of noise): the frame cannot go out.
        qWarning("Serial port %s: line not quiet within the send time-out", qPrintable(m_settings.port));
        m_outgoing.pop_front();
        m_state = State::Idle;
        if (m_settings.mode == cmClient && m_transaction)
            attemptFailed(srNone, {});
        else
            sendWhenQuiet();
        return;
    }
    if (!m_framer.buffer().isEmpty()) {
        // A frame is arriving: wait until it is over and the line quiet again.
        armAt(m_gapTimer, m_gapDue, nowNs() + msToNs(m_settings.silenceMs()));
        return;
    }
    const qint64 quietAt = quietSinceNs() + msToNs(m_settings.silenceMs());
    if (quietAt > nowNs()) {
        armAt(m_gapTimer, m_gapDue, quietAt);
        return;
    }
    const QByteArray adu = m_outgoing.front();
    m_outgoing.pop_front();
    writeFrame(adu);
}

void SerialWorker::writeFrame(const QByteArray &adu)
{
    if (m_settings.flowControl == flRtsToggle) {
        m_rtsTimer->stop();
        m_port->setRequestToSend(true);
    }
    m_state = State::Sending;
    noteFrame(adu, true);
    m_sentSize = int(adu.size());
    qint64 written = 0;
#ifdef Q_OS_UNIX
    // Straight to the driver when nothing waits in the port's own buffer. The
    // port's asynchronous write switches its write notifier on and off for
    // every frame, which costs this thread two more wake-ups per frame.
    if (m_port->bytesToWrite() == 0) {
        const ssize_t n = ::write(int(m_port->handle()), adu.constData(), size_t(adu.size()));
        if (n > 0) {
            written = n;
        } else if (n < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV)) {
            lose(QStringLiteral("the device does not take writes"));
            return;
        }
    }
#endif
    if (written == adu.size()) {
        frameWritten();
        return;
    }
    m_port->write(adu.mid(written));
    // A send time-out of 0 sets no limit.
    if (m_settings.sendTimeout > 0)
        m_sendTimer->start(timerMs(m_settings.sendTimeout));
}

void SerialWorker::onBytesWritten()
{
    if (m_state != State::Sending || m_port->bytesToWrite() > 0)
        return;
    m_sendTimer->stop();
    frameWritten();
}

// The whole frame is with the driver now; it takes this long on the wire.
void SerialWorker::frameWritten()
{
    const double onWireMs = m_sentSize * m_settings.characterMs();
    m_sendEndsNs = nowNs() + msToNs(onWireMs);
    if (m_settings.flowControl == flRtsToggle)
        m_rtsTimer->start(int(std::ceil(onWireMs)) + 1);
    if (m_settings.mode == cmServer || !m_transaction) {
        m_state = State::Idle;
        sendWhenQuiet(); // the next reply, if requests came back to back
        return;
    }
    if (m_transaction->address == 0) { // broadcast: nobody answers
        finish(srNone, {});
        return;
    }
    m_state = State::AwaitingReply;
    m_replyTimer->start(timerMs(m_settings.replyTimeout) + int(std::ceil(onWireMs)));
}

void SerialWorker::onSendTimeout()
{
    if (m_state != State::Sending)
        return;
    // The frame could not leave the port (a handshake line held it back).
    qWarning("Serial port %s: send time-out", qPrintable(m_settings.port));
    m_port->clear(QSerialPort::Output);
    m_state = State::Idle;
    if (m_settings.mode == cmClient && m_transaction)
        attemptFailed(srNone, {});
    else
        sendWhenQuiet();
}

void SerialWorker::onReplyTimeout()
{
    if (m_state != State::AwaitingReply)
        return;
    // A reply that has begun is finished by its own silence timer.
    if (!m_framer.buffer().isEmpty())
        return;
    attemptFailed(srNone, {});
}

void SerialWorker::attemptFailed(TServerReply kind, const QByteArray &frame)
{
    if (m_transaction && --m_transaction->attemptsLeft > 0) {
        m_state = State::Idle;
        m_outgoing.push_back(makeAdu(m_transaction->address, m_transaction->pdu));
        sendWhenQuiet();
        return;
    }
    finish(kind, frame);
}

void SerialWorker::finish(TServerReply kind, const QByteArray &frame)
{
    m_replyTimer->stop();
    m_sendTimer->stop();
    m_state = State::Idle;
    if (!m_transaction)
        return;
    Transaction done = std::move(*m_transaction);
    m_transaction.reset();
    // One post carries the completion and the frames of the transaction.
    emit transactionFinished(done.id, kind, frame, done.frames);
}

// Frames of a client transaction travel with its completion; others go at once.
void SerialWorker::noteFrame(const QByteArray &frame, bool sent)
{
    if (m_transaction)
        m_transaction->frames.append(LineFrame{sent, frame});
    else
        emit framesSeen({LineFrame{sent, frame}});
}

} // namespace modbus
