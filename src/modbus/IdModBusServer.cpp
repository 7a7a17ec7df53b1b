#include "IdModBusServer.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcTcpSlave, "torvan.modbus.tcp")

namespace modbus {

namespace {

// Qt reads at most this much ahead for one connection. A connection whose
// request waits its turn is not parsed further, so what it sends meanwhile
// stays here and, once this is full, in the kernel: TCP flow control then
// slows that client alone and memory stays bounded.
constexpr qint64 kReadBufferSize = 4096;
// A client that sends requests but never reads its replies: stop taking its
// requests while this much is still unsent; bytesWritten resumes it.
constexpr qint64 kMaxUnsentBytes = 64 * 1024;
// A connection closed for a bad header gets this long to flush earlier
// replies before it is cut.
constexpr int kCloseGraceMs = 2000;

TModBusRequestBuffer makeRequestBuffer(const tcp::MbapHeader &header, QByteArrayView pdu)
{
    TModBusRequestBuffer raw;
    raw.Header.TransactionID = header.transactionId;
    raw.Header.ProtocolID = header.protocolId;
    raw.Header.RecLength = header.length;
    raw.Header.UnitID = header.unitId;
    raw.FunctionCode = static_cast<std::uint8_t>(pdu[0]);
    const QByteArrayView data = pdu.sliced(1);
    std::copy_n(reinterpret_cast<const std::uint8_t *>(data.data()),
                std::min<qsizetype>(data.size(), qsizetype(raw.MBPData.size())), raw.MBPData.begin());
    return raw;
}

} // namespace

TIdModBusServer::TIdModBusServer(QObject *parent) : QObject(parent) {}

TIdModBusServer::~TIdModBusServer()
{
    setActive(false);
}

bool TIdModBusServer::Active() const
{
    return m_listener && m_listener->isListening();
}

quint16 TIdModBusServer::BoundPort() const
{
    return Active() ? m_listener->serverPort() : 0;
}

void TIdModBusServer::setActive(bool active)
{
    if (active == Active())
        return;
    if (active) {
        if (!m_listener) {
            m_listener = new QTcpServer(this);
            connect(m_listener, &QTcpServer::newConnection, this, &TIdModBusServer::acceptConnections);
        }
        // QHostAddress::Any is the dual-stack any-address: one IPv6 socket
        // that also takes IPv4 connections, or IPv4 alone where the system
        // has no IPv6.
        if (!m_listener->listen(QHostAddress::Any, m_defaultPort)) {
            throw std::runtime_error(QStringLiteral("Could not listen for Modbus TCP on port %1: %2")
                                         .arg(m_defaultPort)
                                         .arg(m_listener->errorString())
                                         .toStdString());
        }
        return;
    }

    m_listener->close();
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto &entry : connections) {
        QTcpSocket *socket = entry.first;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // A request being processed right now finds its connection gone and
    // sends nothing.
    m_queue.clear();
}

void TIdModBusServer::setPause(bool pause)
{
    m_pause = pause;
    if (!m_pause && !m_queue.empty())
        scheduleDispatch();
}

void TIdModBusServer::acceptConnections()
{
    while (m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        // Nagle would hold each reply back until the client's delayed ACK,
        // tens of milliseconds per request. Keep-alive lets the system drop a
        // PLC that vanished without closing.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        socket->setReadBufferSize(kReadBufferSize);

        Connection conn;
        conn.socket = socket;
        conn.context.PeerAddress = socket->peerAddress();
        conn.context.PeerPort = socket->peerPort();
        m_connections.emplace(socket, conn);

        const auto resume = [this, socket] {
            const auto it = m_connections.find(socket);
            if (it != m_connections.end())
                takeNextRequest(it->second);
        };
        connect(socket, &QTcpSocket::readyRead, this, resume);
        connect(socket, &QTcpSocket::bytesWritten, this, resume);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forgetConnection(socket); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] {
            if (socket->state() == QAbstractSocket::UnconnectedState)
                forgetConnection(socket);
        });
    }
}

// Takes at most one request of a connection into the queue. The next one is
// looked at only after this one has been answered, so one client cannot
// crowd out the others and its pipelined requests keep their order.
void TIdModBusServer::takeNextRequest(Connection &conn)
{
    if (conn.requestTaken || conn.closing)
        return;
    QTcpSocket *socket = conn.socket;
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > kMaxUnsentBytes)
        return;

    const QByteArray received = socket->peek(tcp::kMaxAduSize);
    const tcp::AduScan scan = tcp::scanAdu(received);
    switch (scan.status) {
    case tcp::AduStatus::NeedMore:
        // Half a request waits here without holding anybody else up.
        return;
    case tcp::AduStatus::BadHeader:
        qCInfo(lcTcpSlave) << "closing connection from" << conn.context.PeerAddress.toString()
                           << "after a bad MBAP header";
        closeConnection(conn);
        return;
    case tcp::AduStatus::Complete:
        conn.requestTaken = true;
        m_queue.push_back({QPointer<QTcpSocket>(socket), socket->read(scan.size)});
        scheduleDispatch();
        return;
    }
}

// The byte stream of this connection cannot be trusted any more: replies
// already written still go out, then the connection is closed.
void TIdModBusServer::closeConnection(Connection &conn)
{
    conn.closing = true;
    QTcpSocket *socket = conn.socket;
    // disconnectFromHost may emit disconnected at once, which forgets `conn`.
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

void TIdModBusServer::forgetConnection(QTcpSocket *socket)
{
    if (m_connections.erase(socket) == 0)
        return;
    socket->disconnect(this);
    // Deleted later: this runs inside the socket's own signals.
    socket->deleteLater();
}

TIdModBusServer::Connection *TIdModBusServer::findConnection(const QPointer<QTcpSocket> &socket)
{
    if (!socket)
        return nullptr;
    const auto it = m_connections.find(socket.data());
    return it == m_connections.end() ? nullptr : &it->second;
}

// The queue is always worked from a queued call of its own, never from inside
// a socket's signal: a handler's nested event loop can then close or delete
// any socket, this one included, without pulling the stack from under it.
void TIdModBusServer::scheduleDispatch()
{
    if (m_dispatching || m_dispatchScheduled || m_pause)
        return;
    m_dispatchScheduled = true;
    QMetaObject::invokeMethod(this, &TIdModBusServer::dispatch, Qt::QueuedConnection);
}

void TIdModBusServer::dispatch()
{
    m_dispatchScheduled = false;
    // A request that arrives while one is being processed waits in the queue;
    // this loop picks it up after the current one has been answered.
    if (m_dispatching)
        return;
    const QPointer<TIdModBusServer> alive(this);
    m_dispatching = true;
    while (!m_pause && !m_queue.empty()) {
        PendingRequest next = std::move(m_queue.front());
        m_queue.pop_front();
        Connection *conn = findConnection(next.socket);
        if (!conn)
            continue; // the client left before its turn: nobody to answer
        const TIdContext context = conn->context;
        const QByteArray reply = process(context, next.adu);
        if (!alive)
            return; // a handler destroyed the server
        conn = findConnection(next.socket);
        if (!conn)
            continue; // the client left, or the server was deactivated, during the handler
        QTcpSocket *socket = conn->socket;
        socket->write(reply);
        // Hand the reply to the system now rather than on the next pass of
        // the event loop, which may be busy with other clients' requests. A
        // failed write ends the connection from inside flush(), so look it up
        // again afterwards.
        socket->flush();
        conn = findConnection(next.socket);
        if (!conn)
            continue;
        conn->requestTaken = false;
        takeNextRequest(*conn);
    }
    m_dispatching = false;
}

// Runs the handler for one complete request and returns the reply. Nothing
// of the server is touched after a handler has run: the handler may have
// destroyed it.
QByteArray TIdModBusServer::process(const TIdContext &context, const QByteArray &adu)
{
    const tcp::MbapHeader header = tcp::readMbap(adu);
    const QByteArrayView pdu = QByteArrayView(adu).sliced(tcp::kMbapHeaderSize);
    const tcp::RequestCheck check = tcp::checkRequest(pdu);
    const tcp::RegisterRequest &request = check.request;
    if (check.exception != exNone)
        return tcp::frameReply(header, tcp::exceptionReply(request.function, check.exception));

    const TModBusRequestBuffer raw = makeRequestBuffer(header, pdu);
    const int regNr = request.address + 1;
    TModRegisterData data{};
    std::uint8_t errorCode = 0;
    try {
        if (request.function == fcReadHoldingRegisters) {
            // A copy: the handler may destroy the server and with it the event.
            const TModBusRegisterReadEvent handler = OnReadHoldingRegisters;
            if (handler)
                handler(context, regNr, request.count, data, raw, errorCode);
            else
                errorCode = exIllegalFunction; // nobody serves reads
        } else {
            data = request.values;
            const TModBusRegisterWriteEvent handler = OnWriteRegisters;
            if (handler)
                handler(context, regNr, request.count, data, raw, errorCode);
            else
                errorCode = exIllegalFunction; // nobody serves writes
        }
    } catch (const std::exception &e) {
        qCWarning(lcTcpSlave) << "request handler failed:" << e.what();
        errorCode = exServerDeviceFailure;
    } catch (...) {
        qCWarning(lcTcpSlave) << "request handler failed";
        errorCode = exServerDeviceFailure;
    }

    if (errorCode != 0)
        return tcp::frameReply(header, tcp::exceptionReply(request.function, errorCode));
    if (request.function == fcReadHoldingRegisters)
        return tcp::frameReply(header, tcp::readRegistersReply(request, data));
    return tcp::frameReply(header, tcp::writeRegistersReply(request));
}

} // namespace modbus
