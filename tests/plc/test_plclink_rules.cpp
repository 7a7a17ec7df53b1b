// The rules both slaves share, as one table run against each: the serial
// slave at data address N, the TCP slave at N - 1, from the same
// ServerItems.dat, with pymodbus as the PLC. Then the saves of
// ServerItems.dat per request, counted from outside.
#include "plclink_support.h"

#include "common/SaveCounter.h"
#include "ptyline/PtyLine.h"
#include "settings/FilesFolder.h"

using namespace plclinktest;
using testsupport::PeerProcess;

namespace {

QJsonValue exc(int code)
{
    return QJsonObject{{"exception", code}};
}

class PlcLinkBothSlaves : public PlcLinkFixture
{
  protected:
    void SetUp() override
    {
        PlcLinkFixture::SetUp();
        writeMap();
        makeLink();
        ASSERT_TRUE(line.open(nullptr));
        connection.setPort(line.serverPath());
        connection.setBaudRate(modbus::br115200);
        server.setAddress(1);
        connection.Open();
        tcp.setActive(true);
    }

    void writeMap()
    {
        writeItems({
            Record("C1", 1, ikCoil, Short(0), Int(0), Int(0), true, false),
            Record("C2", 2, ikCoil, Short(1), Int(0), Int(65535), false, false),
            Record("I3", 3, ikInputRegister, Int(-1), Int(0), Int(65535), false, false),
            Record("D4", 4, ikDiscreteInput, Dbl(0.25), Int(0), Int(65535), false, false),
            Record("H10", 10, ikHoldingRegister, Word(100), Int(0), Int(65535), true, false),
            Record("H11", 11, ikHoldingRegister, Word(5), Int(10), Int(200), true, false),
            Record("H12", 12, ikHoldingRegister, Int(7), Int(0), Int(65535), false, false),
            Record("H14", 14, ikHoldingRegister, Dbl(40.5), Int(0), Int(65535), false, false),
            Record("H15", 15, ikHoldingRegister, Dbl(1e10), Int(0), Int(65535), false, false),
        });
    }

    // Runs the requests against one slave, each address shifted by `shift`.
    QJsonArray run(bool serial, const QStringList &ops)
    {
        const int shift = serial ? 0 : -1;
        QStringList shifted;
        for (const QString &op : ops) {
            QJsonArray a = QJsonDocument::fromJson(op.toUtf8()).array();
            a[1] = a[1].toInt() + shift;
            shifted << QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
        }
        const QByteArray all = "[" + shifted.join(',').toUtf8() + "]";
        return serial
                   ? runPlc(QStringLiteral("rtu"), line.clientPath(), all)
                   : runPlc(QStringLiteral("tcp"), QStringLiteral("127.0.0.1:%1").arg(tcp.BoundPort()), all);
    }

    ptyline::PtyLine line;
};

struct RuleCase
{
    const char *what;
    const char *op; // the request at the item address
    QJsonValue reply;
};

TEST_F(PlcLinkBothSlaves, BothSlavesAnswerByTheSameRules)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    const std::vector<RuleCase> cases = {
        {"read registers", R"(["r", 10, 3])", QJsonArray{100, 5, 7}},
        {"a read covering an address without an item", R"(["r", 12, 2])", exc(2)},
        {"a register is its value rounded, ties to even", R"(["r", 14, 1])", QJsonArray{40}},
        {"a value beyond 32 bits cannot be sent", R"(["r", 15, 1])", exc(4)},
        {"the low 16 bits of an input register", R"(["ri", 3, 1])", QJsonArray{65535}},
        {"any non-zero value is on", R"(["rd", 4, 1])", QJsonArray{true}},
        {"kinds are apart", R"(["ri", 4, 1])", exc(2)},
        {"write within the bounds", R"(["w", 10, 70])", "ok"},
        {"below the minimum", R"(["w", 11, 5])", exc(3)},
        {"above the maximum", R"(["w", 11, 201])", exc(3)},
        {"a read-only register", R"(["w", 12, 1])", exc(2)},
        {"a register without an item", R"(["w", 13, 1])", exc(2)},
        {"one value out of bounds refuses all", R"(["wm", 10, [1, 300]])", exc(3)},
        {"one read-only register refuses all", R"(["wm", 10, [1, 20, 3]])", exc(2)},
        {"a coil is not range-checked", R"(["wc", 1, true])", "ok"},
        {"a read-only coil", R"(["wc", 2, false])", exc(2)},
        {"coils after the writes", R"(["rc", 1, 2])", QJsonArray{true, true}},
        {"registers after the writes", R"(["r", 10, 2])", QJsonArray{70, 5}},
    };
    QStringList ops;
    for (const RuleCase &c : cases)
        ops << QString::fromUtf8(c.op);
    for (const bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial slave" : "TCP slave");
        // Each slave starts from the same file (the first one's writes saved theirs).
        writeMap();
        map.LoadServerItems(ServerItemsFileName());
        const QJsonArray got = run(serial, ops);
        ASSERT_EQ(got.size(), qsizetype(cases.size()));
        for (size_t k = 0; k < cases.size(); ++k)
            EXPECT_EQ(got[qsizetype(k)], cases[k].reply)
                << cases[k].what << ": "
                << QJsonDocument(QJsonArray{got[qsizetype(k)]}).toJson().toStdString();
        EXPECT_EQ(item(10)->Value, TVariant::Word(70));
        EXPECT_EQ(item(11)->Value, TVariant::Word(5));
        EXPECT_EQ(item(1, ikCoil)->Value, TVariant::ShortInt(1));
        EXPECT_EQ(item(2, ikCoil)->Value, TVariant::ShortInt(1));
    }
    EXPECT_TRUE(applies.empty());
}

// Each request that changes the map saves it once, before its reply, the
// Apply a TCP write runs (five values published) included; a request that
// changes no byte, and a refused one, save nothing.
TEST_F(PlcLinkBothSlaves, OneSavePerRequestThatChangesTheMap)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    // H10 runs Apply here, which publishes five values as one batch, as the
    // composition root does.
    onApply = [&](const ApplySeen &) {
        TServerItemMap::TBatch batch(&map);
        for (double v : {1.0, 2.0, 3.0, 4.0, 5.0})
            map.UpdateHoldingRegisterValue(12, TVariant::Double(v), QStringLiteral("H12"), itMaxVal);
        batch.End();
    };
    struct Case
    {
        const char *what;
        bool serial;
        const char *op;
        long saves;
    };
    const Case cases[] = {
        {"a serial read", true, R"([["r", 10, 1]])", 0},
        {"a serial write", true, R"([["wm", 10, [71, 72]]])", 1},
        {"the same values again", true, R"([["wm", 10, [71, 72]]])", 0},
        {"a refused serial write", true, R"([["w", 11, 1]])", 0},
        {"a TCP read", false, R"([["r", 9, 1]])", 0},
        {"a TCP coil write", false, R"([["wc", 0, true]])", 1},
        {"a refused TCP write", false, R"([["w", 11, 1]])", 0},
        {"a TCP write of a tag outside the four", false, R"([["w", 10, 33]])", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bench::SaveCounter saves(ServerItemsFileName());
        const QJsonArray got = c.serial ? runPlc(QStringLiteral("rtu"), line.clientPath(), c.op)
                                        : runPlc(QStringLiteral("tcp"),
                                                 QStringLiteral("127.0.0.1:%1").arg(tcp.BoundPort()), c.op);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(saves.Saves(), c.saves);
    }
    // What was saved is what the map holds.
    TServerItemMap saved;
    saved.LoadServerItems(ServerItemsFileName());
    EXPECT_EQ(saved.FindServerItemByAddress(10, ikHoldingRegister)->Value, TVariant::Word(71));
    EXPECT_EQ(saved.FindServerItemByAddress(11, ikHoldingRegister)->Value, TVariant::Word(33));
    EXPECT_EQ(saved.FindServerItemByAddress(1, ikCoil)->Value, TVariant::ShortInt(1));

    // A TCP write that runs Apply: the value and the five published with it, one save.
    map.FindServerItemByAddress(10, ikHoldingRegister)->TagName = QStringLiteral("RT");
    bench::SaveCounter saves(ServerItemsFileName());
    const QJsonArray got = runPlc(QStringLiteral("tcp"), QStringLiteral("127.0.0.1:%1").arg(tcp.BoundPort()),
                                  R"([["w", 9, 35]])");
    EXPECT_EQ(got, QJsonArray{"ok"});
    EXPECT_EQ(applies, (std::vector<ApplySeen>{{"RT", 35.0}}));
    EXPECT_EQ(saves.Saves(), 1);
    saved.LoadServerItems(ServerItemsFileName());
    EXPECT_EQ(saved.FindServerItemByAddress(12, ikHoldingRegister)->MaxValue, TVariant::Double(5.0));
    EXPECT_EQ(saved.FindServerItemByAddress(10, ikHoldingRegister)->Value, TVariant::Word(35));
}

} // namespace
