#include "ModbusConnection.h"
#include "ModbusPdu.h"

#include "RequestHandover.h"
#include "SerialWorker.h"

#include <QThread>

#include <algorithm>

namespace modbus {

namespace {

const QString kMustNotBeActive =
    QStringLiteral("Connection must NOT be active for the requested action to be performed");

// How long Close waits for the worker thread before giving up on it. The
// worker never blocks for long (hand-overs are cancelled first), so this
// only matters if the serial driver itself hangs.
constexpr unsigned long kWorkerStopTimeoutMs = 10000;

// What a Modbus exception code says; empty for a code without a name.
QString ExceptionMeaning(std::uint8_t code)
{
    switch (code) {
    case exIllegalFunction:
        return QStringLiteral("illegal function");
    case exIllegalDataAddress:
        return QStringLiteral("illegal data address");
    case exIllegalDataValue:
        return QStringLiteral("illegal data value");
    case exServerDeviceFailure:
        return QStringLiteral("server device failure");
    case 0x05:
        return QStringLiteral("acknowledge");
    case 0x06:
        return QStringLiteral("server device busy");
    default:
        return QString();
    }
}

} // namespace

QString ReplyText(const TTransactionInfo &info)
{
    switch (info.Reply) {
    case srNone:
        return QStringLiteral("no reply");
    case srExceptionReply: {
        QString text =
            QStringLiteral("exception %1")
                .arg(QString::number(info.ExceptionCode, 16).toUpper().rightJustified(2, QLatin1Char('0')));
        const QString meaning = ExceptionMeaning(info.ExceptionCode);
        if (!meaning.isEmpty())
            text += QStringLiteral(" (%1)").arg(meaning);
        return text;
    }
    default:
        return QStringLiteral("an invalid reply");
    }
}

TModbusConnection::TModbusConnection(QObject *parent) : QObject(parent) {}

TModbusConnection::~TModbusConnection()
{
    stopWorker();
}

// --- Settings --------------------------------------------------------------------

void TModbusConnection::refuseWhileOpen(bool changed) const
{
    if (changed && Active())
        throw EModbusError(kMustNotBeActive);
}

void TModbusConnection::setPort(const QString &port)
{
    refuseWhileOpen(port != m_settings.port);
    m_settings.port = port;
}

void TModbusConnection::setFlowControl(int index)
{
    refuseWhileOpen(index != m_settings.flowControl);
    m_settings.flowControl = index;
}

void TModbusConnection::setDTREnabled(bool on)
{
    refuseWhileOpen(on != m_settings.dtrEnabled);
    m_settings.dtrEnabled = on;
}

void TModbusConnection::setRTSEnabled(bool on)
{
    refuseWhileOpen(on != m_settings.rtsEnabled);
    m_settings.rtsEnabled = on;
}

void TModbusConnection::setConnectionMode(TConnectionMode mode)
{
    refuseWhileOpen(mode != m_settings.mode);
    m_settings.mode = mode;
}

void TModbusConnection::setBaudRate(int index)
{
    m_settings.baudRate = index;
    pushSettings();
}

void TModbusConnection::setCustomBaudRate(std::uint32_t bitsPerSecond)
{
    m_settings.customBaudRate = bitsPerSecond;
    pushSettings();
}

void TModbusConnection::setDataBits(int index)
{
    m_settings.dataBits = index;
    pushSettings();
}

void TModbusConnection::setParity(int index)
{
    m_settings.parity = index;
    pushSettings();
}

void TModbusConnection::setStopBits(int index)
{
    m_settings.stopBits = index;
    pushSettings();
}

void TModbusConnection::setThreadPriority(int index)
{
    m_settings.threadPriority = index;
    if (m_thread && index >= tpIdle && index <= tpTimeCritical)
        m_thread->setPriority(QThread::Priority(index));
}

void TModbusConnection::setSendTimeout(std::uint32_t ms)
{
    m_settings.sendTimeout = ms;
    pushSettings();
}

void TModbusConnection::setSilentInterval(std::uint32_t characters)
{
    m_settings.silentInterval = characters;
    pushSettings();
}

void TModbusConnection::setReplyTimeout(std::uint32_t ms)
{
    m_settings.replyTimeout = ms;
    pushSettings();
}

void TModbusConnection::setAttempts(int attempts)
{
    if (attempts < 1 || attempts > 10)
        throw EModbusError(QStringLiteral("Value must be between %1 and %2").arg(1).arg(10));
    m_settings.attempts = attempts;
    pushSettings();
}

// Settings other than the fixed ones reach an open line at once; a line
// setting off its list is kept for the next Open, which will refuse it.
void TModbusConnection::pushSettings()
{
    if (!m_worker)
        return;
    const QString invalid = m_settings.invalidReason();
    if (!invalid.isEmpty()) {
        qWarning("Serial port %s: %s ignored while open", qPrintable(m_settings.port), qPrintable(invalid));
        return;
    }
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, s = m_settings] { w->applySettings(s); }, Qt::QueuedConnection);
}

// --- Open and close ------------------------------------------------------------

void TModbusConnection::Open()
{
    if (Active())
        return;
    emit OnBeforeOpen(this);

    const QString invalid = m_settings.invalidReason();
    if (!invalid.isEmpty())
        throw EModbusError(QStringLiteral("Could not open serial port %1: %2").arg(m_settings.port, invalid));

    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("serial ") + m_settings.port);
    auto *worker = new SerialWorker(m_settings);
    worker->moveToThread(thread);

    // The worker's signals arrive here as posted events. They are connected
    // before the port opens: a PLC that is already polling has its first
    // request handed over as soon as the port is open, and a signal raised
    // before its connection would reach nobody. Those of an earlier worker
    // can still be on their way after a Close: the generation tells them apart.
    const std::uint64_t generation = ++m_generation;
    connect(
        worker, &SerialWorker::transactionFinished, this,
        [this, generation](quint64 id, int kind, const QByteArray &reply, const QList<LineFrame> &frames) {
            raiseFrames(frames);
            if (generation == m_generation)
                transactionDone(id, kind, reply);
        });
    connect(worker, &SerialWorker::framesSeen, this, &TModbusConnection::raiseFrames);
    connect(worker, &SerialWorker::requestArrived, this, &TModbusConnection::serveRequest);
    connect(worker, &SerialWorker::lineLost, this, [this, generation](const QString &reason) {
        if (generation == m_generation && Active())
            lineLost(reason);
    });

    const int priority = m_settings.threadPriority;
    thread->start(priority >= tpIdle && priority <= tpTimeCritical ? QThread::Priority(priority)
                                                                   : QThread::InheritPriority);

    // No hand-over can be in flight before the port is open, so waiting for
    // the worker here cannot deadlock. A request that comes in while this
    // thread is still on its way back to its event loop waits for it there.
    QString error;
    QMetaObject::invokeMethod(
        worker, [worker, &error] { error = worker->open(); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        ++m_generation; // nothing of this worker counts any more
        QMetaObject::invokeMethod(
            worker, [worker, ui = QThread::currentThread()] { worker->shutdown(ui); }, Qt::QueuedConnection);
        thread->wait(kWorkerStopTimeoutMs);
        delete worker;
        delete thread;
        throw EModbusError(error);
    }

    m_thread = thread;
    m_worker = worker;
    m_lostReason.clear();
    emit OnAfterOpen(this);
}

void TModbusConnection::Close()
{
    if (!Active())
        return;
    emit OnBeforeClose(this);
    stopWorker();
    // Requests not yet on the line are dropped without events, as a discard
    // would. The one on the line ends as unanswered, after Close returns.
    m_queue.clear();
    if (m_onLine) {
        const std::uint64_t id = m_onLine->id;
        QMetaObject::invokeMethod(
            this, [this, id] { transactionDone(id, srNone, {}); }, Qt::QueuedConnection);
    }
    emit OnAfterClose(this);
}

void TModbusConnection::lineLost(const QString &reason)
{
    qWarning("Serial port %s lost: %s", qPrintable(m_settings.port), qPrintable(reason));
    // Before the close events, whose handlers may ask why.
    m_lostReason = reason.isEmpty() ? QStringLiteral("the port went away") : reason;
    Close();
}

void TModbusConnection::stopWorker()
{
    if (!m_worker)
        return;
    SerialWorker *worker = m_worker;
    QThread *thread = m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
    ++m_generation;
    // First release a worker waiting for a hand-over (the user-interface
    // thread, this one, is not going to answer it now), then end the thread.
    worker->requestStop();
    QMetaObject::invokeMethod(
        worker, [worker, ui = QThread::currentThread()] { worker->shutdown(ui); }, Qt::QueuedConnection);
    if (thread->wait(kWorkerStopTimeoutMs)) {
        delete worker;
        delete thread;
    } else {
        qCritical("Serial port %s: worker thread did not stop", qPrintable(m_settings.port));
    }
}

void TModbusConnection::raiseFrames(const QList<LineFrame> &frames)
{
    for (const LineFrame &frame : frames) {
        if (frame.sent)
            emit OnFrameSend(this, frame.bytes);
        else
            emit OnFrameReceive(this, frame.bytes);
    }
}

// --- Client mode ---------------------------------------------------------------

void TModbusConnection::enqueue(ClientTransaction transaction)
{
    transaction.id = m_nextId++;
    m_queue.push_back(std::move(transaction));
    startNext();
}

void TModbusConnection::startNext()
{
    if (!m_worker || m_settings.mode != cmClient || m_onLine || m_queue.empty())
        return;
    m_onLine = std::make_unique<ClientTransaction>(std::move(m_queue.front()));
    m_queue.pop_front();
    QMetaObject::invokeMethod(
        m_worker,
        [w = m_worker, id = m_onLine->id, address = m_onLine->address, pdu = m_onLine->pdu] {
            w->startTransaction(id, address, pdu);
        },
        Qt::QueuedConnection);
}

void TModbusConnection::transactionDone(std::uint64_t id, int kind, const QByteArray &reply)
{
    if (!m_onLine || m_onLine->id != id)
        return;
    const ClientTransaction done = std::move(*m_onLine);
    m_onLine.reset();
    // Keep the line busy while the events run.
    startNext();
    if (!done.done)
        return;
    TTransactionInfo info;
    info.Reply = TServerReply(kind);
    info.ServerAddress = done.address;
    info.FunctionCode = done.function;
    info.Request = makeAdu(done.address, done.pdu);
    info.ReplyFrame = reply;
    if (info.Reply == srExceptionReply && reply.size() >= 3)
        info.ExceptionCode = static_cast<std::uint8_t>(reply.at(2));
    done.done(done, info);
}

int TModbusConnection::CountPendingTransactions(TModbusClient *client) const
{
    if (!Active() || m_settings.mode != cmClient)
        return 0;
    if (!client)
        return int(m_queue.size());
    return int(std::count_if(m_queue.begin(), m_queue.end(),
                             [client](const ClientTransaction &t) { return t.client == client; }));
}

void TModbusConnection::DiscardPendingTransactions(TModbusClient *client)
{
    if (!Active() || m_settings.mode != cmClient)
        return;
    std::erase_if(m_queue, [client](const ClientTransaction &t) { return !client || t.client == client; });
}

void TModbusConnection::forgetClient(TModbusClient *client)
{
    std::erase_if(m_queue, [client](const ClientTransaction &t) { return t.client == client; });
    if (m_onLine && m_onLine->client == client) {
        m_onLine->client = nullptr;
        m_onLine->done = nullptr; // its completion is dropped
    }
}

// --- Server mode ---------------------------------------------------------------

void TModbusConnection::addResponder(ISlaveResponder *responder)
{
    if (responder && !m_responders.contains(responder))
        m_responders.append(responder);
}

void TModbusConnection::removeResponder(ISlaveResponder *responder)
{
    m_responders.removeAll(responder);
}

bool TModbusConnection::requestWaiting() const
{
    // m_worker is read on this thread only; the worker guards its own state.
    return m_worker && m_worker->handoverPending();
}

void TModbusConnection::serveRequest(const std::shared_ptr<RequestHandover> &handover)
{
    // Taken first, so the frame event's handlers do not eat into the time the
    // worker waits for it. A request the worker has dropped (or Close has
    // cancelled) is not served, but its frame is still reported, here and
    // only here, so the frames keep their line order.
    const bool taken = handover->take();
    emit OnFrameReceive(this, handover->frame());
    // Closed meanwhile (perhaps by a handler of the frame event): nobody waits for it.
    if (!taken || handover->cancelled())
        return;
    SlaveReply reply;
    // A copy: a responder may detach itself (or another) while answering.
    const QList<ISlaveResponder *> responders = m_responders;
    for (ISlaveResponder *responder : responders) {
        if (!m_responders.contains(responder))
            continue;
        if (handover->address() != 0 && !responder->answersAddress(handover->address()))
            continue;
        try {
            reply = responder->respond(handover->address(), handover->pdu());
        } catch (...) {
            // A responder that fails is a failing server device.
            const auto function =
                static_cast<std::uint8_t>(handover->pdu().isEmpty() ? 0 : handover->pdu().at(0));
            reply = SlaveReply{SlaveReply::Reply, exceptionReply(function, exServerDeviceFailure)};
        }
        if (handover->address() != 0)
            break; // one server per address
    }
    handover->answer(reply);
}

} // namespace modbus
