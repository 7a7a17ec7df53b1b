#pragma once
// TIdModBusServer: the Modbus TCP slave of the PLC link.
//
// It listens on every local address (IPv4, and IPv6 where the system has it),
// answers any unit identifier and serves holding registers only: function 3
// reaches OnReadHoldingRegisters, functions 6 and 16 reach OnWriteRegisters,
// every other function gets exception 01.
//
// Threads: the sockets are served on the event loop of the thread that owns
// the server (the user-interface thread in the program), and requests from
// all connections go through one queue, processed one at a time. A request
// that arrives while a handler runs (even when the handler spins a nested
// event loop, as Delay does) waits its turn; it never runs nested inside the
// first.
#include "TcpPdu.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;

namespace modbus {

// Register values of one request, index 0 to 125. Reads: cleared to zeros
// before the handler fills them. Writes: the values written, in host order,
// zeros beyond the request.
using TModRegisterData = tcp::RegisterBlock;

struct TModBusHeader
{
    std::uint16_t TransactionID = 0;
    std::uint16_t ProtocolID = 0;
    std::uint16_t RecLength = 0;
    std::uint8_t UnitID = 0;
};

// The raw request as received: header, function code and the request data
// (bytes after the function code, zeros beyond the request).
struct TModBusRequestBuffer
{
    TModBusHeader Header;
    std::uint8_t FunctionCode = 0;
    std::array<std::uint8_t, 260> MBPData{};
};

// The client connection a request came from. Valid for the duration of the
// event only.
struct TIdContext
{
    QHostAddress PeerAddress;
    quint16 PeerPort = 0;
};

// RegNr is the request's data address plus 1. Setting ErrorCode to a
// non-zero value makes the server reply with that exception code. A handler
// that throws gets exception 04 (server device failure) sent for it. With no
// handler assigned, the function gets exception 01 (illegal function).
using TModBusRegisterReadEvent =
    std::function<void(const TIdContext &Sender, int RegNr, int Count, TModRegisterData &Data,
                       const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)>;
using TModBusRegisterWriteEvent =
    std::function<void(const TIdContext &Sender, int RegNr, int Count, const TModRegisterData &Data,
                       const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)>;

class TIdModBusServer : public QObject
{
    Q_OBJECT
  public:
    static constexpr quint16 kModbusTcpPort = 502;

    explicit TIdModBusServer(QObject *parent = nullptr);
    ~TIdModBusServer() override;

    // Setting Active true starts listening on DefaultPort on every local
    // address; a port that cannot be bound throws std::runtime_error with a
    // readable message and leaves the server inactive. Setting it false
    // closes every connection and drops the requests still waiting.
    bool Active() const;
    void setActive(bool active);

    // Port used by the next activation; 502 unless set. 0 lets the system
    // choose a free port, which BoundPort() then reports.
    quint16 DefaultPort() const { return m_defaultPort; }
    void setDefaultPort(quint16 port) { m_defaultPort = port; }
    quint16 BoundPort() const;

    // While paused, no request is processed: requests that arrive are held
    // (one per connection) and processed in arrival order once the pause is
    // lifted. Connections stay open.
    bool Pause() const { return m_pause; }
    void setPause(bool pause);

    int ConnectionCount() const { return static_cast<int>(m_connections.size()); }
    // Requests received and waiting for their turn (not counting the one
    // being processed).
    int PendingRequestCount() const { return static_cast<int>(m_queue.size()); }

    TModBusRegisterReadEvent OnReadHoldingRegisters;
    TModBusRegisterWriteEvent OnWriteRegisters;

  private:
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        TIdContext context;
        bool requestTaken = false; // one request of this connection is queued or being processed
        bool closing = false;      // bad header seen: nothing more is read
    };
    struct PendingRequest
    {
        QPointer<QTcpSocket> socket;
        QByteArray adu;
    };

    void acceptConnections();
    void takeNextRequest(Connection &conn);
    void closeConnection(Connection &conn);
    void forgetConnection(QTcpSocket *socket);
    Connection *findConnection(const QPointer<QTcpSocket> &socket);
    void scheduleDispatch();
    void dispatch();
    QByteArray process(const TIdContext &context, const QByteArray &adu);

    QTcpServer *m_listener = nullptr;
    quint16 m_defaultPort = kModbusTcpPort;
    bool m_pause = false;
    bool m_dispatching = false;
    bool m_dispatchScheduled = false;
    std::unordered_map<QTcpSocket *, Connection> m_connections;
    std::deque<PendingRequest> m_queue;
};

} // namespace modbus
