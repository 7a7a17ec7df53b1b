#include "SerialWorker.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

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

int ceilMs(double ms)
{
    return std::max(0, int(std::ceil(ms)));
}

} // namespace

SerialWorker::SerialWorker(TModbusConnection *owner, const SerialSettings &settings)
    : m_owner(owner), m_settings(settings),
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
        if (m_port)
            m_port->setRequestToSend(false);
    });
    connect(m_port, &QSerialPort::readyRead, this, &SerialWorker::onReadyRead);
    connect(m_port, &QSerialPort::bytesWritten, this, &SerialWorker::onBytesWritten);
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // A vanished device (a USB adapter pulled out): requests then end without
        // reply until the connection is closed and opened again.
        if (error == QSerialPort::ResourceError)
            qWarning("Serial port %s: %s", qPrintable(m_settings.port), qPrintable(m_port->errorString()));
    });
    m_lastActivity.start();
    return {};
}

// Applies the line settings to the open port. Returns what the port refused,
// empty when all went through. On a pseudo-terminal refusals are ignored.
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
        check(m_port->setDataTerminalReady(m_settings.dtr), QStringLiteral("DTR"));
        break;
    case flDtrDsr:
        // Qt's serial port has no DTR/DSR handshake.
        if (!pseudoTerminal)
            refused << QStringLiteral("DTR/DSR flow control is not supported");
        check(m_port->setFlowControl(QSerialPort::NoFlowControl), QStringLiteral("flow control"));
        check(m_port->setRequestToSend(m_settings.rts), QStringLiteral("RTS"));
        break;
    case flRtsToggle:
        // RTS is raised only while a frame goes out.
        check(m_port->setFlowControl(QSerialPort::NoFlowControl), QStringLiteral("flow control"));
        check(m_port->setDataTerminalReady(m_settings.dtr), QStringLiteral("DTR"));
        check(m_port->setRequestToSend(false), QStringLiteral("RTS"));
        break;
    default:
        check(m_port->setFlowControl(QSerialPort::NoFlowControl), QStringLiteral("flow control"));
        check(m_port->setDataTerminalReady(m_settings.dtr), QStringLiteral("DTR"));
        check(m_port->setRequestToSend(m_settings.rts), QStringLiteral("RTS"));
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
    if (lineChanged && m_port) {
        const QString refused = configure(m_pseudoTerminal);
        if (!refused.isEmpty())
            qWarning("Serial port %s: %s", qPrintable(m_settings.port), qPrintable(refused));
    }
}

void SerialWorker::shutdown(QThread *uiThread)
{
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
    if (m_handover) {
        QMutexLocker handoverLock(&m_handover->mutex);
        m_handover->cancelled = true;
        m_handover->cv.wakeAll();
    }
}

int SerialWorker::silenceTimerMs() const
{
    return ceilMs(m_settings.silence());
}

// --- Receiving ---------------------------------------------------------------

void SerialWorker::onReadyRead()
{
    const QByteArray bytes = m_port->readAll();
    if (bytes.isEmpty())
        return;
    m_lastActivity.restart();
    m_framer.append(bytes);
    // Frames whose length is known end as soon as their last byte is in: no
    // need to wait for the silence, and a USB adapter's pause cannot cut them.
    while (m_framer.status() == RtuFramer::Status::Complete) {
        frameDelimited(m_framer.takeFrame(), true);
        if (!m_port)
            return;
    }
    if (m_framer.buffer().size() > kMaxAduSize) {
        cutAtSilence(); // more than any frame can be: a stream of garbage, cut it here
        return;
    }
    if (m_framer.status() == RtuFramer::Status::Empty)
        m_silenceTimer->stop();
    else
        m_silenceTimer->start(silenceTimerMs());
}

void SerialWorker::onSilence()
{
    if (m_framer.buffer().isEmpty())
        return;
    // The line fell silent before the length the function code implies. A
    // USB-serial adapter may still hold the rest (its bursts come up to ~16 ms
    // apart): wait for it up to kIncompleteFrameGapMs after the last byte.
    // Unless the bytes carry their own check code: then they are a whole
    // frame, only not of the length we read into them (on a shared line,
    // another slave's reply read as a request), and waiting would swallow
    // the next request with them.
    if (m_framer.status() == RtuFramer::Status::NeedMore && !checkCodeValid(m_framer.buffer())) {
        const qint64 waited = m_lastActivity.elapsed();
        if (waited < kIncompleteFrameGapMs) {
            m_silenceTimer->start(int(kIncompleteFrameGapMs - waited));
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
    const QByteArray frame = m_framer.takeAll();
    frameDelimited(frame, checkCodeValid(frame));
}

void SerialWorker::frameDelimited(const QByteArray &frame, bool valid)
{
    postFrame(frame, false);
    if (m_settings.mode == cmServer) {
        if (valid)
            handleRequest(frame);
        return;
    }
    // A fast server (or a pseudo-terminal) can answer before the port has
    // reported the request as written: a frame while sending is the reply too.
    if ((m_state != State::AwaitingReply && m_state != State::Sending) || !m_transaction)
        return; // nobody asked: a late reply or noise, seen only by the frame event
    m_replyTimer->stop();
    m_sendTimer->stop();
    const TServerReply kind =
        valid ? classifyReply(m_transaction->address, m_transaction->pdu, frame).kind : srInvalidFrame;
    if (kind == srInvalidFrame)
        attemptFailed(kind, frame);
    else
        finish(kind, frame);
}

// Hands one request to the user-interface thread and waits for the answer.
void SerialWorker::handleRequest(const QByteArray &frame)
{
    auto handover = std::make_shared<TModbusConnection::Handover>();
    handover->address = static_cast<std::uint8_t>(frame.at(0));
    handover->pdu = frame.mid(1, frame.size() - 3);
    {
        QMutexLocker lock(&m_stopMutex);
        if (m_stopping)
            return;
        m_handover = handover;
    }
    QMetaObject::invokeMethod(
        m_owner, [owner = m_owner, handover] { owner->serveHandover(handover); }, Qt::QueuedConnection);
    {
        QMutexLocker lock(&handover->mutex);
        while (!handover->done && !handover->cancelled)
            handover->cv.wait(&handover->mutex);
    }
    {
        QMutexLocker lock(&m_stopMutex);
        m_handover.reset();
    }
    if (handover->cancelled || handover->address == 0 || handover->reply.kind == SlaveReply::NoReply)
        return;
    QByteArray adu = makeAdu(handover->address, handover->reply.pdu);
    if (handover->reply.kind == SlaveReply::CorruptCheckCode)
        adu[adu.size() - 1] = static_cast<char>(adu.at(adu.size() - 1) ^ 0x5A);
    m_outgoing = adu;
    sendWhenQuiet();
}

// --- Sending -----------------------------------------------------------------

void SerialWorker::startTransaction(std::uint64_t id, std::uint8_t address, const QByteArray &pdu)
{
    m_transaction = Transaction{id, address, pdu, std::max(1, m_settings.attempts)};
    m_outgoing = makeAdu(address, pdu);
    sendWhenQuiet();
}

// Frames on the line stay apart by the silent interval: wait until the line
// has been quiet that long (and nothing is arriving) before sending.
void SerialWorker::sendWhenQuiet()
{
    if (!m_port || m_outgoing.isEmpty())
        return;
    if (m_state != State::Gap) {
        m_state = State::Gap;
        m_gapStarted.start();
    } else if (m_settings.sendTimeout > 0 && m_gapStarted.elapsed() > qint64(m_settings.sendTimeout)) {
        // The line never fell quiet (a stream of noise): the frame cannot go out.
        qWarning("Serial port %s: line not quiet within the send time-out", qPrintable(m_settings.port));
        m_outgoing.clear();
        m_state = State::Idle;
        if (m_settings.mode == cmClient && m_transaction)
            attemptFailed(srNone, {});
        return;
    }
    const double quietFor = double(m_lastActivity.nsecsElapsed()) / 1e6;
    const double wait = m_settings.silence() - quietFor;
    if (!m_framer.buffer().isEmpty()) {
        m_gapTimer->start(std::max(1, silenceTimerMs()));
        return;
    }
    if (wait > 0.05) {
        m_gapTimer->start(std::max(1, ceilMs(wait)));
        return;
    }
    const QByteArray adu = m_outgoing;
    m_outgoing.clear();
    writeFrame(adu);
}

void SerialWorker::writeFrame(const QByteArray &adu)
{
    if (m_settings.flowControl == flRtsToggle) {
        m_rtsTimer->stop();
        m_port->setRequestToSend(true);
    }
    m_state = State::Sending;
    postFrame(adu, true);
    m_port->write(adu);
    m_sentSize = int(adu.size());
    // A send time-out of 0 sets no limit.
    if (m_settings.sendTimeout > 0)
        m_sendTimer->start(int(std::min<std::uint32_t>(m_settings.sendTimeout, 24u * 3600 * 1000)));
}

void SerialWorker::onBytesWritten()
{
    if (m_state != State::Sending || m_port->bytesToWrite() > 0)
        return;
    m_sendTimer->stop();
    m_lastActivity.restart();
    // The bytes are with the driver now; they take this long on the wire.
    const int onWireMs = ceilMs(m_sentSize * m_settings.charMs());
    if (m_settings.flowControl == flRtsToggle)
        m_rtsTimer->start(onWireMs + 1);
    if (m_settings.mode == cmServer || !m_transaction) {
        m_state = State::Idle;
        return;
    }
    if (m_transaction->address == 0) { // broadcast: nobody answers
        finish(srNone, {});
        return;
    }
    m_state = State::AwaitingReply;
    m_replyTimer->start(int(std::min<std::uint32_t>(m_settings.replyTimeout, 24u * 3600 * 1000)) + onWireMs);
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
        m_outgoing = makeAdu(m_transaction->address, m_transaction->pdu);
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
    const std::uint64_t id = m_transaction->id;
    m_transaction.reset();
    QMetaObject::invokeMethod(
        m_owner, [owner = m_owner, id, kind, frame] { owner->transactionDone(id, kind, frame); },
        Qt::QueuedConnection);
}

void SerialWorker::postFrame(const QByteArray &frame, bool sent)
{
    QMetaObject::invokeMethod(
        m_owner,
        [owner = m_owner, frame, sent] {
            if (sent)
                emit owner->OnFrameSend(owner, frame);
            else
                emit owner->OnFrameReceive(owner, frame);
        },
        Qt::QueuedConnection);
}

} // namespace modbus
