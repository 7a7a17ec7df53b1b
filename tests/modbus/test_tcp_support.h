#pragma once
// Helpers shared by the TCP slave tests: request builders and a raw client
// that speaks bytes, so tests can send exactly what a hostile or broken peer
// would. Everything waits by running the event loop (the slave under test
// serves its sockets on this thread) and gives up after a generous time-out.
#include "modbus/IdModBusServer.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace tcptest {

constexpr int kWaitMs = 10000;

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

inline QByteArray be16(int v)
{
    return bytes({(v >> 8) & 0xFF, v & 0xFF});
}

// A request ADU with a correct MBAP header around `pdu`.
inline QByteArray adu(int transaction, int unit, const QByteArray &pdu)
{
    return be16(transaction) + be16(0) + be16(int(pdu.size()) + 1) + bytes({unit}) + pdu;
}

inline QByteArray readPdu(int address, int count)
{
    return bytes({0x03}) + be16(address) + be16(count);
}

inline QByteArray writeSinglePdu(int address, int value)
{
    return bytes({0x06}) + be16(address) + be16(value);
}

inline QByteArray writeMultiplePdu(int address, std::initializer_list<int> values)
{
    QByteArray pdu =
        bytes({0x10}) + be16(address) + be16(int(values.size())) + bytes({int(2 * values.size())});
    for (int v : values)
        pdu += be16(v);
    return pdu;
}

inline int word(const QByteArray &b, int at)
{
    return (static_cast<std::uint8_t>(b.at(at)) << 8) | static_cast<std::uint8_t>(b.at(at + 1));
}

struct Reply
{
    bool received = false;
    int transaction = -1;
    int protocol = -1;
    int unit = -1;
    QByteArray pdu;

    int function() const { return pdu.isEmpty() ? -1 : static_cast<std::uint8_t>(pdu.at(0)); }
    // The exception code of an exception reply, else 0.
    int exception() const
    {
        return pdu.size() == 2 && (function() & 0x80) ? static_cast<std::uint8_t>(pdu.at(1)) : 0;
    }
    int registerAt(int i) const { return word(pdu, 2 + 2 * i); }
};

class RawClient
{
  public:
    explicit RawClient(quint16 port, const QHostAddress &host = QHostAddress(QHostAddress::LocalHost))
    {
        m_socket.connectToHost(host, port);
        (void)QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                              kWaitMs);
    }

    // Takes over a socket descriptor that is already connected.
    struct Adopt
    {
        qintptr descriptor;
    };
    explicit RawClient(Adopt connected) { m_socket.setSocketDescriptor(connected.descriptor); }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

    void send(const QByteArray &data)
    {
        m_socket.write(data);
        m_socket.flush();
    }

    // Waits for one whole reply ADU.
    Reply reply(int timeoutMs = kWaitMs)
    {
        Reply r;
        const bool complete = QTest::qWaitFor(
            [this] {
                if (m_socket.bytesAvailable() < 7)
                    return false;
                const QByteArray head = m_socket.peek(7);
                return m_socket.bytesAvailable() >= 6 + word(head, 4);
            },
            timeoutMs);
        if (!complete)
            return r;
        const QByteArray head = m_socket.read(7);
        r.received = true;
        r.transaction = word(head, 0);
        r.protocol = word(head, 2);
        r.unit = static_cast<std::uint8_t>(head.at(6));
        r.pdu = m_socket.read(word(head, 4) - 1);
        return r;
    }

    Reply request(const QByteArray &adu)
    {
        send(adu);
        return reply();
    }

    // Waits for the slave to close the connection.
    bool waitClosed(int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                               timeoutMs);
    }

  private:
    QTcpSocket m_socket;
};

// Collects the slave's log lines (category torvan.modbus.tcp) while it exists.
class SlaveLog
{
  public:
    SlaveLog() : m_previous(qInstallMessageHandler(&SlaveLog::handler)) { s_current = this; }
    ~SlaveLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    const QStringList &lines() const { return m_lines; }
    QStringList linesContaining(const QString &text) const { return m_lines.filter(text); }

  private:
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && context.category && std::strcmp(context.category, "torvan.modbus.tcp") == 0)
            s_current->m_lines.append(message);
    }

    QtMessageHandler m_previous;
    QStringList m_lines;
    static inline SlaveLog *s_current = nullptr;
};

} // namespace tcptest
