#pragma once
// Small helpers shared by the serial Modbus tests.
#include "modbus/ModbusClient.h"
#include "modbus/ModbusConnection.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <functional>
#include <vector>

namespace rtutest {

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Waits until another thread has brought the condition about, without
// running this thread's event loop: for states this thread must not move
// meanwhile (a request waiting for this thread to answer it).
inline bool waitWithoutEvents(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

// What the client events reported, in the order they came.
struct ClientEvent
{
    enum Kind { HoldingRead, InputRead, SingleWrite, Processed };
    Kind kind;
    modbus::TModbusClient *client;
    modbus::TServerReply reply;
    int exceptionCode;
    int first; // first register (reads), register (write), function code (processed)
    int countOrValue;
    QList<quint16> values;
    Qt::HANDLE thread;
};

class ClientRecorder
{
  public:
    void watch(modbus::TModbusClient &client)
    {
        using namespace modbus;
        QObject::connect(&client, &TModbusClient::OnHoldingRegistersRead, &client,
                         [this](TModbusClient *c, const TTransactionInfo &info, quint16 first, quint16 count,
                                const QList<quint16> &values) {
                             add({ClientEvent::HoldingRead, c, info.Reply, info.ExceptionCode, first, count,
                                  values, QThread::currentThreadId()});
                         });
        QObject::connect(&client, &TModbusClient::OnInputRegistersRead, &client,
                         [this](TModbusClient *c, const TTransactionInfo &info, quint16 first, quint16 count,
                                const QList<quint16> &values) {
                             add({ClientEvent::InputRead, c, info.Reply, info.ExceptionCode, first, count,
                                  values, QThread::currentThreadId()});
                         });
        QObject::connect(&client, &TModbusClient::OnSingleRegisterWrite, &client,
                         [this](TModbusClient *c, const TTransactionInfo &info, quint16 reg, quint16 value) {
                             add({ClientEvent::SingleWrite,
                                  c,
                                  info.Reply,
                                  info.ExceptionCode,
                                  reg,
                                  value,
                                  {},
                                  QThread::currentThreadId()});
                         });
        QObject::connect(&client, &TModbusClient::OnTransactionProcessed, &client,
                         [this](TModbusClient *c, const TTransactionInfo &info, quint8 function, bool) {
                             add({ClientEvent::Processed,
                                  c,
                                  info.Reply,
                                  info.ExceptionCode,
                                  function,
                                  0,
                                  {},
                                  QThread::currentThreadId()});
                         });
    }

    // Number of finished transactions (processed events) so far.
    int processed() const
    {
        int n = 0;
        for (const ClientEvent &e : events)
            n += e.kind == ClientEvent::Processed;
        return n;
    }
    bool waitProcessed(int count, int timeoutMs = 8000)
    {
        return QTest::qWaitFor([&] { return processed() >= count; }, timeoutMs);
    }
    // The specific (non-processed) events only.
    std::vector<ClientEvent> specific() const
    {
        std::vector<ClientEvent> out;
        for (const ClientEvent &e : events)
            if (e.kind != ClientEvent::Processed)
                out.push_back(e);
        return out;
    }

    std::vector<ClientEvent> events;

  private:
    void add(ClientEvent e) { events.push_back(std::move(e)); }
};

// Frames reported by a connection's frame events.
struct FrameLog
{
    void watch(modbus::TModbusConnection &connection)
    {
        using namespace modbus;
        QObject::connect(&connection, &TModbusConnection::OnFrameReceive, &connection,
                         [this](TModbusConnection *, const QByteArray &data) {
                             frames.push_back({false, data});
                         });
        QObject::connect(&connection, &TModbusConnection::OnFrameSend, &connection,
                         [this](TModbusConnection *, const QByteArray &data) {
                             frames.push_back({true, data});
                         });
    }
    std::vector<std::pair<bool, QByteArray>> frames; // (sent, bytes)
};

} // namespace rtutest
