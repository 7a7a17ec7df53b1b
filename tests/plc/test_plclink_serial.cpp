// The serial slave's thirteen handlers answering from a ServerItems.dat
// written byte by byte, against pymodbus and mbpoll as the PLC on a
// pseudo-terminal line (no parity): one item per data address, reads refused
// for a missing item, writes refused for a missing or read-only item (02) or
// a value outside the bounds (03), and a refused write changes nothing.
#include "plclink_support.h"

#include "ptyline/PtyLine.h"
#include "settings/FilesFolder.h"

#include <QRegularExpression>
#include <QtTest/QTest>

using namespace plclinktest;
using testsupport::PeerProcess;

namespace {

// Loads fifteen items of four kinds into the map and opens the serial slave on one end of a
// pseudo-terminal line, while the PLC side talks on the other end. The tests then compare what a
// request leaves behind: its reply, the item values in the map and, in the first test, the log.
// SetUp writes the item file before makeLink, as the map's count is checked right after it, and
// sets the port before Open. Addresses count separately per kind, so C0 and D0 both sit at 0.
class PlcLinkSerial : public PlcLinkFixture
{
  protected:
    void SetUp() override
    {
        PlcLinkFixture::SetUp();
        // Several records sit on an edge. H10 and H12 leave a gap at 11, so a read of three from
        // 10 meets a missing item. MIN10 is loaded with 1, below its own minimum of 10, and keeps
        // it: the bounds hold for writes. RO comes right after MIN10, so a two-register write at
        // 20 runs into a read-only item.
        writeItems({
            Record("C0", 0, ikCoil, Short(1), Int(0), Int(1), true, false),
            Record("C1", 1, ikCoil, Int(0), Int(0), Int(1), true, false),
            Record("C2", 2, ikCoil, Short(1), Int(0), Int(1), false, false),
            Record("D0", 0, ikDiscreteInput, Int(1), Int(0), Int(1), false, false),
            Record("D1", 1, ikDiscreteInput, Int(0), Int(0), Int(1), false, false),
            Record("D2", 2, ikDiscreteInput, Dbl(0.5), Int(0), Int(1), false, false),
            Record("H10", 10, ikHoldingRegister, Word(100), Int(0), Int(65535), true, false),
            Record("H12", 12, ikHoldingRegister, Word(120), Int(0), Int(65535), true, false),
            Record("MIN10", 20, ikHoldingRegister, Word(1), Int(10), Int(200), true, false),
            Record("RO", 21, ikHoldingRegister, Word(2), Int(0), Int(65535), false, false),
            Record("CONC", 22, ikHoldingRegister, Dbl(40.51), Int(0), Int(65535), true, true),
            Record("HUGE", 23, ikHoldingRegister, Dbl(1e10), Int(0), Int(65535), false, false),
            Record("I5", 5, ikInputRegister, Dbl(40.51), Int(0), Int(65535), false, false),
            Record("I6", 6, ikInputRegister, Dbl(40.5), Int(0), Int(65535), false, false),
            Record("I7", 7, ikInputRegister, Int(-1), Int(-1), Int(65535), false, false),
        });
        makeLink();
        // A record lost in loading would otherwise only show later, as a missing-item exception in
        // some reply.
        ASSERT_EQ(map.Count(), 15);
        ASSERT_TRUE(line.open(nullptr));
        connection.setPort(line.serverPath());
        connection.setBaudRate(modbus::br115200);
        server.setAddress(1);
        // Has to be on before the first request, since the first test ends by looking for the
        // frames in the log file.
        log.SetLogTransactionsToFile(true);
        connection.Open();
    }

    ptyline::PtyLine line;
};

QJsonValue list(std::initializer_list<int> v)
{
    QJsonArray a;
    for (int x : v)
        a.append(x);
    return a;
}
// Coils and discrete inputs are compared as JSON true and false, which are not equal to the
// numbers 1 and 0.
QJsonValue bits(std::initializer_list<bool> v)
{
    QJsonArray a;
    for (bool x : v)
        a.append(x);
    return a;
}
// A refusal is an object such as {"exception": 2} and not a list, so it cannot be taken for a
// register that holds 2.
QJsonValue exc(int code)
{
    return QJsonObject{{"exception", code}};
}

TEST_F(PlcLinkSerial, AnswersFromTheItemMapAndRefusedWritesChangeNothing)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    // The requests run in this order on one map. The write of 50 and 60 at 20 shows that a refusal
    // is whole: 50 fits item 20, but item 21 is read-only, so the reply is 02 and item 20 keeps
    // its 1.
    const QByteArray ops = R"([["r", 10, 3], ["r", 12, 1], ["ri", 5, 3], ["rc", 0, 3], ["rd", 0, 3],
        ["w", 10, 70], ["w", 20, 5], ["w", 21, 5], ["w", 30, 5], ["wm", 20, [50, 60]],
        ["wc", 1, true], ["wc", 0, false], ["wc", 2, true], ["w", 22, 7], ["r", 23, 1],
        ["ri", 10, 1], ["rd", 5, 1], ["rc", 9, 1], ["wm", 12, [4000]]])";
    const QJsonArray got = runPlc(QStringLiteral("rtu"), line.clientPath(), ops);
    // One reply per request, in the same order. The input registers 40.51, 40.5 and -1 read as 41,
    // 40 (a tie goes to the even number) and 65535 (the low 16 bits). The discrete input of 0.5 is
    // on, as it is not zero. The 1e10 at 23 does not fit and gives 04.
    const std::vector<QJsonValue> expected = {
        exc(2),
        list({120}),
        list({41, 40, 65535}),
        bits({true, false, true}),
        bits({true, false, true}),
        "ok",
        exc(3),
        exc(2),
        exc(2),
        exc(2),
        "ok",
        "ok",
        exc(2),
        "ok",
        exc(4),
        exc(2),
        exc(2),
        exc(2),
        "ok",
    };
    // The loop below indexes both lists with the same k, so a short answer has to end the test
    // here.
    ASSERT_EQ(got.size(), qsizetype(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(got[qsizetype(k)], expected[k]) << "request " << k;

    EXPECT_EQ(item(10)->Value, TVariant::Word(70));
    EXPECT_EQ(item(12)->Value, TVariant::Word(4000));
    EXPECT_EQ(item(20)->Value, TVariant::Word(1));
    EXPECT_EQ(item(21)->Value, TVariant::Word(2));
    EXPECT_EQ(item(22)->Value, TVariant::Word(7)); // a float item takes the 16-bit value here
    EXPECT_EQ(item(0, ikCoil)->Value, TVariant::ShortInt(0));
    EXPECT_EQ(item(1, ikCoil)->Value, TVariant::ShortInt(1));
    EXPECT_EQ(item(2, ikCoil)->Value, TVariant::ShortInt(1));
    EXPECT_TRUE(applies.empty()); // a serial write has no effect on the main window

    const QStringList lines = logLines();
    qsizetype from = 0;
    for (const QString &expectedLine : {
             QStringLiteral("Opening Modbus connection on %1...").arg(line.serverPath()),
             QStringLiteral("Modbus connection has been successfully opened."),
             QStringLiteral("RX: 01 03 00 0A 00 03 25 C9 "),
             QStringLiteral("[Read Request Error] No holding register found at local server address 11."),
             QStringLiteral("TX: 01 83 02 C0 F1 "),
             QStringLiteral("[Write Request Error] Illegal value (5) for holding register at local server "
                            "address 20."),
             QStringLiteral(
                 "[Write Request Error] No writeable holding register found at local server address 21."),
             QStringLiteral(
                 "[Write Request Error] No writeable holding register found at local server address 30."),
             QStringLiteral(
                 "[Write Request Error] No writeable holding register found at local server address 21."),
             QStringLiteral("[Write Request Error] No writeable coil found at local server address 2."),
             QStringLiteral("[Read Request Error] No input register found at local server address 10."),
             QStringLiteral("[Read Request Error] No discrete input found at local server address 5."),
             QStringLiteral("[Read Request Error] No coil found at local server address 9."),
         }) {
        // The search starts after the previous hit, which checks the order too and makes the two
        // equal lines for address 21 stand for two separate refusals. The read of 23, answered
        // with 04, has no line here: ten requests are refused, but nine lines say "Request Error".
        const qsizetype at = lines.indexOf(expectedLine, from);
        EXPECT_GE(at, 0) << expectedLine.toStdString() << "\n" << lines.join('\n').toStdString();
        // A line that is not found leaves the position alone, so the lines after it are still
        // checked.
        from = at < 0 ? from : at + 1;
    }
    // Accepted writes leave no error line: one line per refusal only.
    EXPECT_EQ(lines.filter(QStringLiteral("Request Error")).size(), 9);

    // The frame lines reach TransactionLog.txt, UTF-16 LE with CR LF.
    QFile file(TransactionLogFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Two bytes make one UTF-16 unit, hence the size halved. The bytes from readAll live until the
    // end of this statement, by which time fromUtf16 has copied them.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(file.readAll().constData()), file.size() / 2);
    EXPECT_TRUE(text.contains(QStringLiteral("RX: 01 03 00 0A 00 03 25 C9 \r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("TX: 01 83 02 C0 F1 \r\n")));
}

TEST_F(PlcLinkSerial, MbpollReadsAndWrites)
{
    if (!PeerProcess::haveMbpoll())
        GTEST_SKIP() << "mbpoll is not available";
    // With -0 the references count from 0, so -r 5 is the item at address 5, and -1 polls once
    // instead of repeating. The parity has to be given, as mbpoll's own default is even.
    const QStringList common = {"-m", "rtu", "-b", "115200", "-P", "none", "-a", "1", "-0", "-1", "-o", "5"};
    PeerProcess read;
    read.startMbpoll(common + QStringList{"-t", "3", "-r", "5", "-c", "3", line.clientPath()});
    ASSERT_EQ(read.waitForExit(60000), 0) << read.transcript().toStdString();
    EXPECT_TRUE(read.stdOut().contains(QRegularExpression(R"(\[5\]:\s+41\s+\[6\]:\s+40\s+\[7\]:\s+65535)")))
        << read.transcript().toStdString();

    PeerProcess write;
    write.startMbpoll(common + QStringList{"-t", "4", "-r", "20", line.clientPath(), "150"});
    ASSERT_EQ(write.waitForExit(60000), 0) << write.transcript().toStdString();
    EXPECT_EQ(item(20)->Value, TVariant::Word(150));

    PeerProcess refused;
    // One above the maximum of 200. The exit code is left unchecked; the transcript has to name
    // the exception, and the item has to keep the 150 from the write before.
    refused.startMbpoll(common + QStringList{"-t", "4", "-r", "20", line.clientPath(), "201"});
    refused.waitForExit(60000);
    EXPECT_TRUE(refused.transcript().contains(QStringLiteral("Illegal data value"), Qt::CaseInsensitive))
        << refused.transcript().toStdString();
    EXPECT_EQ(item(20)->Value, TVariant::Word(150));
}

} // namespace
