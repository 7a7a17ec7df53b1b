#include "ModbusConnection.h"

#include "ModbusClient.h"
#include "SerialWorker.h"

#include <QThread>

#include <algorithm>

namespace modbus {

namespace {

const QString kMustNotBeActive =
    QStringLiteral("Connection must NOT be active for the requested action to be performed");

constexpr int kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                              19200, 38400, 56000, 57600, 115200, 128000, 256000};

// How long Close waits for the worker thread before giving up on it. The
// worker never blocks for long (hand-overs are cancelled first), so this
// only matters if the serial driver itself hangs.
constexpr unsigned long kWorkerStopTimeoutMs = 10000;

} // namespace

int baudRateOf(int index, std::uint32_t customRate)
{
    if (index == brCustom)
        return customRate > 0 && customRate <= 4000000 ? int(customRate) : 0;
    if (index < 0 || index >= int(std::size(kBaudRates)))
        return 0;
    return kBaudRates[index];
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
    refuseWhileOpen(port != m_port);
    m_port = port;
}

void TModbusConnection::setFlowControl(int index)
{
    refuseWhileOpen(index != m_flowControl);
    m_flowControl = index;
}

void TModbusConnection::setDTREnabled(bool on)
{
    refuseWhileOpen(on != m_dtrEnabled);
    m_dtrEnabled = on;
}

void TModbusConnection::setRTSEnabled(bool on)
{
    refuseWhileOpen(on != m_rtsEnabled);
    m_rtsEnabled = on;
}

void TModbusConnection::setConnectionMode(TConnectionMode mode)
{
    refuseWhileOpen(mode != m_mode);
    m_mode = mode;
}

void TModbusConnection::setBaudRate(int index)
{
    m_baudRate = index;
    pushSettings();
}

void TModbusConnection::setCustomBaudRate(std::uint32_t bitsPerSecond)
{
    m_customBaudRate = bitsPerSecond;
    pushSettings();
}

void TModbusConnection::setDataBits(int index)
{
    m_dataBits = index;
    pushSettings();
}

void TModbusConnection::setParity(int index)
{
    m_parity = index;
    pushSettings();
}

void TModbusConnection::setStopBits(int index)
{
    m_stopBits = index;
    pushSettings();
}

void TModbusConnection::setThreadPriority(int index)
{
    m_threadPriority = index;
    if (m_thread && index >= tpIdle && index <= tpTimeCritical)
        m_thread->setPriority(QThread::Priority(index));
}

void TModbusConnection::setSendTimeout(std::uint32_t ms)
{
    m_sendTimeout = ms;
    pushSettings();
}

void TModbusConnection::setSilentInterval(std::uint32_t characters)
{
    m_silentInterval = characters;
    pushSettings();
}

void TModbusConnection::setReplyTimeout(std::uint32_t ms)
{
    m_replyTimeout = ms;
    pushSettings();
}

void TModbusConnection::setAttempts(int attempts)
{
    if (attempts < 1 || attempts > 10)
        throw EModbusError(QStringLiteral("Value must be between %1 and %2").arg(1).arg(10));
    m_attempts = attempts;
    pushSettings();
}

SerialSettings TModbusConnection::settings() const
{
    SerialSettings s;
    s.port = m_port;
    s.baudIndex = m_baudRate;
    s.customBaud = m_customBaudRate;
    s.dataBits = m_dataBits;
    s.parity = m_parity;
    s.stopBits = m_stopBits;
    s.flowControl = m_flowControl;
    s.dtr = m_dtrEnabled;
    s.rts = m_rtsEnabled;
    s.sendTimeout = m_sendTimeout;
    s.silentInterval = m_silentInterval;
    s.replyTimeout = m_replyTimeout;
    s.attempts = m_attempts;
    s.mode = m_mode;
    return s;
}

double TModbusConnection::silenceMs() const
{
    return settings().silence();
}

// Settings other than the four fixed ones reach an open line at once.
void TModbusConnection::pushSettings()
{
    if (!m_worker)
        return;
    const SerialSettings s = settings();
    if (s.baud() == 0 || m_dataBits < db7 || m_dataBits > db8 || m_parity < psNone || m_parity > psEven ||
        m_stopBits < sb1 || m_stopBits > sb2) {
        qWarning("Serial port %s: setting off its list ignored while open", qPrintable(m_port));
        return;
    }
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, s] { w->applySettings(s); }, Qt::QueuedConnection);
}

// --- Open and close ------------------------------------------------------------

void TModbusConnection::Open()
{
    if (Active())
        return;
    emit OnBeforeOpen(this);

    const auto fail = [this](const QString &reason) {
        throw EModbusError(QStringLiteral("Could not open serial port %1: %2").arg(m_port, reason));
    };
    if (m_port.isEmpty() || m_port == QLatin1String("COM0"))
        fail(QStringLiteral("no port configured"));
    if (baudRateOf(m_baudRate, m_customBaudRate) == 0)
        fail(QStringLiteral("invalid baud rate setting"));
    if (m_dataBits < db7 || m_dataBits > db8)
        fail(QStringLiteral("invalid data bits setting"));
    if (m_parity < psNone || m_parity > psEven)
        fail(QStringLiteral("invalid parity setting"));
    if (m_stopBits < sb1 || m_stopBits > sb2)
        fail(QStringLiteral("invalid stop bits setting"));
    if (m_flowControl < flNone || m_flowControl > flDtrDsr)
        fail(QStringLiteral("invalid flow control setting"));

    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("serial ") + m_port);
    auto *worker = new SerialWorker(this, settings());
    worker->moveToThread(thread);
    const bool priorityOnList = m_threadPriority >= tpIdle && m_threadPriority <= tpTimeCritical;
    thread->start(priorityOnList ? QThread::Priority(m_threadPriority) : QThread::InheritPriority);

    // No hand-over can be in flight before the port is open, so waiting for
    // the worker here cannot deadlock.
    QString error;
    QMetaObject::invokeMethod(
        worker, [worker, &error] { error = worker->open(); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        QMetaObject::invokeMethod(
            worker, [worker, ui = QThread::currentThread()] { worker->shutdown(ui); }, Qt::QueuedConnection);
        thread->wait(kWorkerStopTimeoutMs);
        delete worker;
        delete thread;
        throw EModbusError(error);
    }
    m_thread = thread;
    m_worker = worker;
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

void TModbusConnection::stopWorker()
{
    if (!m_worker)
        return;
    SerialWorker *worker = m_worker;
    QThread *thread = m_thread;
    m_worker = nullptr;
    m_thread = nullptr;
    // First release a worker waiting for a hand-over (the user-interface
    // thread, this one, is not going to answer it now), then end the thread.
    worker->requestStop();
    QMetaObject::invokeMethod(
        worker, [worker, ui = QThread::currentThread()] { worker->shutdown(ui); }, Qt::QueuedConnection);
    if (thread->wait(kWorkerStopTimeoutMs)) {
        delete worker;
        delete thread;
    } else {
        qCritical("Serial port %s: worker thread did not stop", qPrintable(m_port));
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
    if (!m_worker || m_mode != cmClient || m_onLine || m_queue.empty())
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
    const ClientTransaction done = *m_onLine;
    m_onLine.reset();
    // Keep the line busy while the events run.
    startNext();
    if (!done.client)
        return;
    TTransactionInfo info;
    info.Reply = TServerReply(kind);
    info.ServerAddress = done.address;
    info.FunctionCode = done.function;
    info.Request = makeAdu(done.address, done.pdu);
    info.ReplyFrame = reply;
    if (info.Reply == srExceptionReply && reply.size() >= 3)
        info.ExceptionCode = static_cast<std::uint8_t>(reply.at(2));
    done.client->finish(done, info);
}

int TModbusConnection::CountPendingTransactions(TModbusClient *client) const
{
    if (!Active() || m_mode != cmClient)
        return 0;
    if (!client)
        return int(m_queue.size());
    return int(std::count_if(m_queue.begin(), m_queue.end(),
                             [client](const ClientTransaction &t) { return t.client == client; }));
}

void TModbusConnection::DiscardPendingTransactions(TModbusClient *client)
{
    if (!Active() || m_mode != cmClient)
        return;
    std::erase_if(m_queue, [client](const ClientTransaction &t) { return !client || t.client == client; });
}

void TModbusConnection::clientGone(TModbusClient *client)
{
    std::erase_if(m_queue, [client](const ClientTransaction &t) { return t.client == client; });
    if (m_onLine && m_onLine->client == client)
        m_onLine->client = nullptr; // its completion is dropped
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

void TModbusConnection::serveHandover(const std::shared_ptr<Handover> &handover)
{
    {
        QMutexLocker lock(&handover->mutex);
        if (handover->cancelled)
            return;
    }
    SlaveReply reply;
    // A copy: a responder may detach itself (or another) while answering.
    const QList<ISlaveResponder *> responders = m_responders;
    for (ISlaveResponder *responder : responders) {
        if (!m_responders.contains(responder))
            continue;
        if (handover->address != 0 && !responder->answersAddress(handover->address))
            continue;
        try {
            reply = responder->respond(handover->address, handover->pdu);
        } catch (...) {
            // A responder that fails is a failing server device.
            const auto function =
                static_cast<std::uint8_t>(handover->pdu.isEmpty() ? 0 : handover->pdu.at(0));
            QByteArray pdu;
            pdu.append(static_cast<char>(function | kExceptionFlag));
            pdu.append(static_cast<char>(exServerDeviceFailure));
            reply = SlaveReply{SlaveReply::Reply, pdu};
        }
        if (handover->address != 0)
            break; // one server per address
    }
    QMutexLocker lock(&handover->mutex);
    handover->reply = reply;
    handover->done = true;
    handover->cv.wakeAll();
}

} // namespace modbus
