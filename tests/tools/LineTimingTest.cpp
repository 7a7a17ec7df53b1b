// torvan-sim --line-timing: replies paced at the real line's character time
// (9600 baud, 11 bits a character). The pacing is checked on a fixed clock;
// the program is checked to answer a real master with it on.
#include "common/PeerProcess.h"
#include "torvan-sim/LinePacer.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

using namespace torvansim;
using namespace std::chrono;
using testsupport::PeerProcess;

namespace {

// A slave that gives one fixed reply to address 10 and is silent to address 11.
class FixedReply : public modbus::ISlaveResponder
{
  public:
    explicit FixedReply(QByteArray pdu) : m_pdu(std::move(pdu)) {}
    bool answersAddress(std::uint8_t address) const override { return address == 10 || address == 11; }
    modbus::SlaveReply respond(std::uint8_t address, const QByteArray &) override
    {
        if (address == 11)
            return {};
        return {modbus::SlaveReply::Reply, m_pdu};
    }

  private:
    QByteArray m_pdu;
};

TEST(LinePacer, CharacterTimeAt9600Baud8E1)
{
    // 11 bits / 9600 bit/s = 1.1458333 ms a character.
    EXPECT_EQ(LinePacer::lineTime(1), nanoseconds(1145833));
    EXPECT_EQ(LinePacer::lineTime(96), milliseconds(110));
    EXPECT_EQ(LinePacer::lineTime(0), nanoseconds(0));
}

TEST(LinePacer, ReplyWaitsForRequestAndReplyCharacters)
{
    const LinePacer::Clock::time_point t0{seconds(1000)};
    std::vector<LinePacer::Clock::time_point> sleeps;
    auto pace = [&](const QByteArray &replyPdu, std::uint8_t address, const QByteArray &request, bool on) {
        FixedReply inner(replyPdu);
        LinePacer pacer(
            inner, [&] { return t0; }, [&](LinePacer::Clock::time_point t) { sleeps.push_back(t); });
        pacer.setEnabled(on);
        sleeps.clear();
        return pacer.respond(address, request);
    };
    const QByteArray read1 = QByteArray::fromHex("0300220001"); // read 1 holding register at 34

    struct Case
    {
        const char *what;
        QByteArray request, reply;
        std::uint8_t address;
        int characters; // request frame + reply frame
    };
    const Case cases[] = {
        // 8-byte request, reply 03 02 hi lo in a 7-byte frame.
        {"read one register", read1, QByteArray::fromHex("03020190"), 10, 8 + 7},
        // 8-byte request, reply 03 04 and 4 bytes in a 9-byte frame.
        {"read a float", QByteArray::fromHex("0381280002"),
         QByteArray::fromHex("0304"
                             "41a00000"),
         10, 8 + 9},
        // 8-byte write, its 8-byte echo.
        {"write one register", QByteArray::fromHex("0600210190"), QByteArray::fromHex("0600210190"), 10, 16},
        // An exception reply is a 5-byte frame.
        {"exception", read1, QByteArray::fromHex("8304"), 10, 8 + 5},
    };
    for (const Case &c : cases) {
        const modbus::SlaveReply r = pace(c.reply, c.address, c.request, true);
        EXPECT_EQ(r.kind, modbus::SlaveReply::Reply) << c.what;
        EXPECT_EQ(r.pdu, c.reply) << c.what;
        ASSERT_EQ(sleeps.size(), 1u) << c.what;
        EXPECT_EQ(sleeps[0] - t0, LinePacer::lineTime(c.characters)) << c.what;
    }
    // 15 characters: 17.1875 ms, worked out as 15 x 11 / 9600 s.
    EXPECT_EQ(LinePacer::lineTime(15), nanoseconds(17187500));

    // Nothing to pace: pacing off, a silent slave, a broadcast.
    EXPECT_EQ(pace(QByteArray::fromHex("03020190"), 10, read1, false).kind, modbus::SlaveReply::Reply);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(pace(QByteArray::fromHex("03020190"), 11, read1, true).kind, modbus::SlaveReply::NoReply);
    EXPECT_TRUE(sleeps.empty());
    pace(QByteArray::fromHex("0600210190"), 0, QByteArray::fromHex("0600210190"), true);
    EXPECT_TRUE(sleeps.empty());
}

TEST(LinePacer, ProgramAnswersAMasterWithLineTiming)
{
    const QString program = QStringLiteral(TORVAN_BINARY_DIR "/torvan-sim");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the torvan-sim target first";
    if (!PeerProcess::haveMbpoll())
        GTEST_SKIP() << "mbpoll not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("torvan"));

    QProcess sim;
    sim.start(program, {"--pty", "--link", link, "--no-noise", "--line-timing"});
    ASSERT_TRUE(sim.waitForStarted(30000));
    QByteArray out;
    while (!out.contains('\n') && sim.waitForReadyRead(30000))
        out += sim.readAllStandardOutput();
    ASSERT_TRUE(QFileInfo(link).isSymLink()) << out.toStdString();

    // The temperature set-point (40.0 degC = 400) over the paced line.
    PeerProcess read;
    read.startMbpoll({"-m", "rtu", "-P", "none", "-b", "9600", "-a", "20", "-0", "-1", "-r", "127", "-c", "1",
                      "-o", "2", link});
    EXPECT_EQ(read.waitForExit(60000), 0) << read.transcript().toStdString();
    EXPECT_TRUE(read.stdOut().contains(QRegularExpression(QStringLiteral("\\[127\\]:\\s+400"))))
        << read.transcript().toStdString();

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("with 9600-baud line timing"))) << err.toStdString();
}

} // namespace
