#pragma once
// Test equipment for the PLC link: a ServerItems.dat written byte by byte,
// the link's parts (the serial connection and slave, the TCP slave, the item
// map, the transaction log shown in a plain list of lines), a recording
// Apply and error list, and an independent pymodbus master as the PLC.
#include "common/PeerProcess.h"
#include "modbus/IdModBusServer.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "plc/PlcLink.h"
#include "plc/ServerItemMap.h"
#include "plc/TransactionLog.h"
#include "settings/FilesFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace plclinktest {

// One variant slot of a record: type code, 6 reserved bytes, the value.
struct Slot
{
    std::uint16_t vtype;
    double d = 0;       // for code 5
    std::int64_t i = 0; // for the integer codes
};
inline Slot Word(std::uint16_t v)
{
    return {18, 0, v};
}
inline Slot Int(std::int32_t v)
{
    return {3, 0, v};
}
inline Slot Dbl(double v)
{
    return {5, v, 0};
}
inline Slot Short(std::int8_t v)
{
    return {16, 0, v};
}

// The 64 bytes of one record, laid out by hand.
inline QByteArray Record(const char *tag, std::uint16_t addr, int kind, Slot value, Slot min, Slot max,
                         bool writeable, bool floatFormat)
{
    QByteArray r(64, '\0');
    const int len = int(std::strlen(tag));
    r[0] = char(len);
    for (int k = 0; k < len; ++k)
        r[1 + k] = tag[k];
    r[11] = char(addr & 0xFF);
    r[12] = char(addr >> 8);
    r[13] = char(kind);
    int at = 14;
    for (const Slot &s : {value, min, max}) {
        r[at] = char(s.vtype & 0xFF);
        r[at + 1] = char(s.vtype >> 8);
        std::uint64_t bits = 0;
        if (s.vtype == 5)
            std::memcpy(&bits, &s.d, 8);
        else
            bits = std::uint32_t(std::int32_t(s.i));
        const int width = s.vtype == 5 ? 8 : 4;
        for (int b = 0; b < width; ++b)
            r[at + 8 + b] = char((bits >> (8 * b)) & 0xFF);
        at += 16;
    }
    r[62] = writeable ? 1 : 0;
    r[63] = floatFormat ? 1 : 0;
    return r;
}

// A TCP port free on the loopback interface at the moment of asking.
inline quint16 FreeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The registers of an IEEE single, high-order word first.
inline QJsonArray FloatRegisters(float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, 4);
    return QJsonArray{int(bits >> 16), int(bits & 0xFFFF)};
}

// The IEEE single in two registers, high-order word first.
inline float FloatOf(const QJsonValue &registers)
{
    const QJsonArray r = registers.toArray();
    const quint32 bits = quint32(r.at(0).toInt()) << 16 | quint32(r.at(1).toInt());
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// What Apply saw when it ran.
// A write the link handed on to Apply: the item's tag and the value written.
struct ApplySeen
{
    QString tag;
    double value;
    bool operator==(const ApplySeen &) const = default;
};
inline void PrintTo(const ApplySeen &a, std::ostream *os)
{
    *os << a.tag.toStdString() << " = " << a.value;
}

// Shows the transaction log as a list of lines, as the log window's view
// would hold them.
class LinesView : public QObject, public ITransactionLogView
{
  public:
    void AppendLines(const QStringList &lines) override { held += lines; }
    void Clear() override { held.clear(); }
    QStringList Lines() const override { return held; }
    QString Text() const override { return held.join(QLatin1Char('\n')); }
    QStringList held;
};

class PlcLinkFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
        connection.setConnectionMode(modbus::cmServer);
        server.setConnection(&connection);
        log.SetMemo(&view);
        tcp.setDefaultPort(0);
        host.ShowError = [this](const QString &text) { errors << text; };
        host.OutputConc = [] { return 12.5; };
        host.ApplyPlcWrites = [this](const std::vector<TPlcWrite> &writes) {
            ++applyCalls;
            for (const TPlcWrite &w : writes) {
                applies.push_back({w.tag, w.value});
                if (onApply)
                    onApply(applies.back());
            }
        };
    }
    void TearDown() override
    {
        link.reset();
        tcp.setActive(false);
        connection.Close();
        SetProgramFolder(QString());
    }

    void writeItems(const std::vector<QByteArray> &records)
    {
        QFile f(ServerItemsFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (const QByteArray &r : records)
            f.write(r);
    }
    // Loads the file into the map and builds the link.
    void makeLink()
    {
        map.LoadServerItems(ServerItemsFileName());
        link = std::make_unique<TPlcLink>(parts(), host);
    }
    TPlcLinkParts parts() { return {&connection, &server, &tcp, &map, &log}; }

    // The log's lines without their time stamps.
    QStringList logLines() const
    {
        log.FlushMemo();
        QStringList lines = log.ScreenText().split(QLatin1Char('\n'));
        for (QString &l : lines) {
            const int end = l.startsWith(QLatin1Char('[')) ? l.indexOf(QStringLiteral("] ")) : -1;
            if (end > 0)
                l = l.mid(end + 2);
        }
        return lines;
    }

    PServerItem item(std::uint16_t addr, TItemKind kind = ikHoldingRegister)
    {
        return map.FindServerItemByAddress(addr, kind);
    }

    // Runs the pymodbus PLC with the requests; gives what each one got.
    QJsonArray runPlc(const QString &mode, const QString &target, const QByteArray &ops, int unit = 1)
    {
        testsupport::PeerProcess plc;
        plc.startPython(QStringLiteral("pymodbus_plc_master.py"),
                        {mode, target, QString::number(unit), QString::fromUtf8(ops)});
        const int rc = plc.waitForExit(120000);
        EXPECT_EQ(rc, 0) << plc.transcript().toStdString();
        const QJsonDocument doc = QJsonDocument::fromJson(plc.stdOut().toUtf8());
        EXPECT_TRUE(doc.isArray()) << plc.transcript().toStdString();
        return doc.array();
    }

    QTemporaryDir dir;
    modbus::TModbusConnection connection;
    modbus::TModbusServer server;
    modbus::TIdModBusServer tcp;
    TServerItemMap map;
    LinesView view;
    mutable TTransactionLog log;
    // What the link gave its host's ShowError.
    QStringList errors;
    TPlcLinkHost host;
    std::vector<ApplySeen> applies;
    // How many Applies ran (a request's writes go to one).
    int applyCalls = 0;
    std::function<void(const ApplySeen &)> onApply;
    std::unique_ptr<TPlcLink> link;
};

} // namespace plclinktest
