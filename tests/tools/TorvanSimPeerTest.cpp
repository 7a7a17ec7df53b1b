// The simulated Torvan on a pseudo-terminal, answering independent masters:
// pymodbus 3.0 and mbpoll. In-process (the simulator lives on this thread, the
// peer waits keep its event loop running) and as the program build/torvan-sim.
#include "common/PeerProcess.h"
#include "torvan-sim/TorvanSim.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

using namespace torvansim;
using testsupport::PeerProcess;

namespace {

// Covers a peer's whole run, from the start of its process through all its requests, including
// those that wait in vain for an answer.
constexpr int kPeerTimeoutMs = 60000;

SimConfig quietConfig()
{
    SimConfig config;
    config.noise = false;
    return config;
}

// Runs the pymodbus master with the given ops (see the script) and returns its
// results, one JSON object per op.
QJsonArray pymodbus(const QString &port, const QStringList &ops)
{
    // The port is the first argument and each op one more. In the tests below an op reads
    // kind:address:register, with a count or the value to write behind it where needed:
    // "w:10:34:400" writes 400 to register 34 at address 10.
    PeerProcess peer;
    peer.startPython(QStringLiteral("pymodbus_sim_master.py"), QStringList{port} + ops);
    const int rc = peer.waitForExit(kPeerTimeoutMs);
    // These are EXPECTs because ASSERT cannot be used in a function that returns a value. After a
    // failure the array still goes back, perhaps empty or short, so callers check its size before
    // they index it.
    EXPECT_EQ(rc, 0) << peer.transcript().toStdString();
    const QJsonDocument doc = QJsonDocument::fromJson(peer.stdOut().toUtf8());
    EXPECT_TRUE(doc.isArray()) << peer.transcript().toStdString();
    EXPECT_EQ(doc.array().size(), ops.size()) << peer.transcript().toStdString();
    return doc.array();
}

QString show(const QJsonValue &v)
{
    // A result that is not a JSON object prints as {}.
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

// A result without "registers" gives an empty array and so fails against the expected values.
void expectRegisters(const QJsonValue &result, std::initializer_list<int> values)
{
    QJsonArray expected;
    for (int v : values)
        expected.append(v);
    EXPECT_EQ(result.toObject().value(QStringLiteral("registers")).toArray(), expected)
        << show(result).toStdString();
}

void expectFloat(const QJsonValue &result, double value)
{
    // The key is checked first because a missing one would convert to 0.0, and 0.0 is a value that
    // a test expects for the pressure.
    ASSERT_TRUE(result.toObject().contains(QStringLiteral("float"))) << show(result).toStdString();
    // Both sides are narrowed to float: the registers carry 32 bits, and JSON hands the number
    // back as a double.
    EXPECT_FLOAT_EQ(float(result.toObject().value(QStringLiteral("float")).toDouble()), float(value));
}

void expectWritten(const QJsonValue &result, int reg, int value)
{
    EXPECT_EQ(result.toObject().value(QStringLiteral("written")).toArray(), (QJsonArray{reg, value}))
        << show(result).toStdString();
}

void expectException(const QJsonValue &result, int code)
{
    // A result without an exception becomes -1, which matches no expected code.
    EXPECT_EQ(result.toObject().value(QStringLiteral("exception")).toInt(-1), code)
        << show(result).toStdString();
}

// Silence and a bad check code look the same here; TorvanSimClientTest.cpp tells the two apart.
void expectNoValidReply(const QJsonValue &result)
{
    EXPECT_TRUE(result.toObject().contains(QStringLiteral("error"))) << show(result).toStdString();
}

// mbpoll prints one "[reference]: value" line per value read.
std::map<int, QString> mbpollValues(const QString &out)
{
    std::map<int, QString> values;
    // The multiline option lets ^ match at the start of each line. "[32]: 9600" gives key 32 and
    // text "9600", and the value ends at the first blank.
    static const QRegularExpression line(QStringLiteral(R"(^\[(\d+)\]:\s*(\S+))"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        values[m.captured(1).toInt()] = m.captured(2);
    }
    // Looking up a reference that was not printed yields an empty string, so the caller's
    // comparison fails.
    return values;
}

// The port comes last, after the extra options. For a write the caller appends the value behind
// it, so the command ends in "-r 34 <port> 400".
QStringList mbpollArgs(const QString &port, int address, QStringList extra)
{
    // -0: zero-based references, as on the wire; -1: poll once; no parity on a pty.
    return QStringList{QStringLiteral("-m"),   QStringLiteral("rtu"),    QStringLiteral("-P"),
                       QStringLiteral("none"), QStringLiteral("-b"),     QStringLiteral("9600"),
                       QStringLiteral("-a"),   QString::number(address), QStringLiteral("-0"),
                       QStringLiteral("-1"),   QStringLiteral("-o"),     QStringLiteral("2")} +
           extra + QStringList{port};
}

class TorvanSimOnPty : public ::testing::Test
{
  protected:
    // A skip in SetUp keeps the test body from running. It applies to each test of this fixture,
    // the mbpoll one included.
    void SetUp() override
    {
        if (!PeerProcess::havePymodbus())
            GTEST_SKIP() << "/usr/bin/python3 with pymodbus is not installed";
    }

    void start(const SimConfig &config)
    {
        m_sim = std::make_unique<TorvanSim>(config);
        QString error;
        ASSERT_TRUE(m_sim->startOnPty(&error)) << error.toStdString();
        // Checked before a peer is launched, so that a simulator that is not up shows here and not
        // as a peer's time-out.
        ASSERT_TRUE(m_sim->running());
        ASSERT_TRUE(QFileInfo::exists(m_sim->clientPath()));
    }

    std::unique_ptr<TorvanSim> m_sim;
};

} // namespace

TEST_F(TorvanSimOnPty, PymodbusReadsTheReadBackAndWritesSetPoints)
{
    start(quietConfig());
    // One master process runs the ops in this order, and r[i] is the answer to op i. An op put in
    // or taken out shifts the indices of those after it, as well as the 24 below.
    const QJsonArray r = pymodbus(
        m_sim->clientPath(),
        {
            "f:10:33128",    "h:10:47:1",   "f:11:33128",   "h:11:47:1", // full scales and units
            "h:20:148:1",    "h:20:150:1",                               // temperature limits
            "w:10:34:400",   "h:10:33:1",   "w:11:34:400",  "h:11:33:1",  "h:20:127:1", // read-back
            "w:10:33:12800", "h:10:33:1",                                               // a new RF set-point
            "w:20:768:5",    "w:20:5376:0", "w:20:127:455", "w:20:768:6", "w:20:5632:0",
            "h:20:127:1",    "g:150:8",     "h:10:32:1",    "h:20:28:1", // pressure and measured values
            "h:10:48:1",     "i:10:32:1",                                // refused: address, function
        });
    ASSERT_EQ(r.size(), 24);
    expectFloat(r[0], 20.0);
    expectRegisters(r[1], {5});
    expectFloat(r[2], 20.0);
    expectRegisters(r[3], {7});
    expectRegisters(r[4], {605});
    expectRegisters(r[5], {305});
    expectWritten(r[6], 34, 400);
    // The register read here is 33, not the 34 just written: the write of 400 leaves 9600 in it.
    expectRegisters(r[7], {9600});
    expectWritten(r[8], 34, 400);
    expectRegisters(r[9], {16000});
    expectRegisters(r[10], {400});
    expectWritten(r[11], 33, 12800);
    expectRegisters(r[12], {12800});
    expectWritten(r[13], 768, 5);
    expectWritten(r[14], 5376, 0);
    expectWritten(r[15], 127, 455);
    expectWritten(r[16], 768, 6);
    expectWritten(r[17], 5632, 0);
    expectRegisters(r[18], {455});
    expectFloat(r[19], 0.0); // the gauge pressure: 0 bar g unless told otherwise
    // The measured flow moves from 9600 toward 12800 and never past it.
    const int flow = r[20].toObject().value(QStringLiteral("registers")).toArray().at(0).toInt(-1);
    // A missing value reads as -1 and fails this lower bound, with the op's result in the message.
    // The bounds are inclusive, as the flow may not have moved yet or may have arrived.
    EXPECT_GE(flow, 9600) << show(r[20]).toStdString();
    EXPECT_LE(flow, 12800) << show(r[20]).toStdString();
    const int temp = r[21].toObject().value(QStringLiteral("registers")).toArray().at(0).toInt(-1);
    EXPECT_GE(temp, 400) << show(r[21]).toStdString();
    EXPECT_LE(temp, 455) << show(r[21]).toStdString();
    // Modbus exception 2 is an illegal data address, for holding register 48; 1 is an illegal
    // function, for reading input registers at address 10.
    expectException(r[22], 2);
    expectException(r[23], 1);
}

TEST_F(TorvanSimOnPty, AddressSetOneAndInjectedFaults)
{
    SimConfig config = quietConfig();
    // In this set RF, DF and the temperature controller answer at 110, 111 and 120, while the
    // pressure stays at 150 as in the other set.
    config.addressSet = 1;
    config.faults.silent[int(Instrument::RF)] = true;
    config.faults.exception[int(Instrument::DF)] = true;
    config.faults.badCrc[int(Instrument::PT)] = true;
    config.faults.noAck768 = true;
    start(config);
    const QJsonArray r = pymodbus(m_sim->clientPath(), {
                                                           "h:110:47:1",   // silent
                                                           "h:111:47:1",   // exception 04
                                                           "g:150:8",      // bad check code
                                                           "w:120:768:5",  // never acknowledged
                                                           "w:120:5376:0", // acknowledged
                                                           "h:120:148:1", // the temperature controller at 120
                                                           "h:20:148:1",  // nobody at 20 in this set
                                                       });
    ASSERT_EQ(r.size(), 7);
    expectNoValidReply(r[0]);
    expectException(r[1], 4);
    expectNoValidReply(r[2]);
    expectNoValidReply(r[3]);
    // Follows the unanswered write to the same controller, so this also shows that the line
    // recovers after a request without a reply.
    expectWritten(r[4], 5376, 0);
    expectRegisters(r[5], {605});
    // The same read got 605 at address 120 just before, so it is the address that goes unanswered
    // and not the register.
    expectNoValidReply(r[6]);
}

TEST_F(TorvanSimOnPty, MbpollReadsAndWrites)
{
    if (!PeerProcess::haveMbpoll())
        GTEST_SKIP() << "mbpoll not installed";
    SimConfig config = quietConfig();
    config.pressure = 0.35f; // bar g
    start(config);
    const QString port = m_sim->clientPath();

    PeerProcess write;
    write.startMbpoll(mbpollArgs(port, 10, {"-r", "34"}) + QStringList{"400"});
    ASSERT_EQ(write.waitForExit(kPeerTimeoutMs), 0) << write.transcript().toStdString();

    PeerProcess read;
    // Reads registers 32 to 34 in one request, so the value just written to 34 comes back beside
    // its neighbours.
    read.startMbpoll(mbpollArgs(port, 10, {"-r", "32", "-c", "3"}));
    ASSERT_EQ(read.waitForExit(kPeerTimeoutMs), 0) << read.transcript().toStdString();
    auto values = mbpollValues(read.stdOut());
    // An exact match works for the measured flow because no new set-point was written to register
    // 33 and the noise is off.
    EXPECT_EQ(values[32], QStringLiteral("9600")) << read.transcript().toStdString();
    EXPECT_EQ(values[33], QStringLiteral("9600"));
    EXPECT_EQ(values[34], QStringLiteral("400"));

    PeerProcess setPoint;
    setPoint.startMbpoll(mbpollArgs(port, 20, {"-r", "127"}) + QStringList{"455"});
    ASSERT_EQ(setPoint.waitForExit(kPeerTimeoutMs), 0) << setPoint.transcript().toStdString();
    // Each mbpoll run is a process of its own that opens the line anew, and it starts after the
    // one before has exited, so two masters do not share the line.
    PeerProcess readBack;
    readBack.startMbpoll(mbpollArgs(port, 20, {"-r", "127"}));
    ASSERT_EQ(readBack.waitForExit(kPeerTimeoutMs), 0) << readBack.transcript().toStdString();
    EXPECT_EQ(mbpollValues(readBack.stdOut())[127], QStringLiteral("455"))
        << readBack.transcript().toStdString();

    // Full scale and pressure as floats, high word first (-B).
    PeerProcess fullScale;
    // Type 4 is holding registers and type 3, used for the pressure below, input registers. A
    // float spans two registers, and its value is printed under the first, here 33128.
    fullScale.startMbpoll(mbpollArgs(port, 11, {"-r", "33128", "-t", "4:float", "-B"}));
    ASSERT_EQ(fullScale.waitForExit(kPeerTimeoutMs), 0) << fullScale.transcript().toStdString();
    EXPECT_FLOAT_EQ(mbpollValues(fullScale.stdOut())[33128].toFloat(), 20.0f)
        << fullScale.transcript().toStdString();
    PeerProcess pressure;
    pressure.startMbpoll(mbpollArgs(port, 150, {"-r", "8", "-t", "3:float", "-B"}));
    ASSERT_EQ(pressure.waitForExit(kPeerTimeoutMs), 0) << pressure.transcript().toStdString();
    // The value passed through mbpoll's decimal text, so it is compared with a tolerance.
    EXPECT_NEAR(mbpollValues(pressure.stdOut())[8].toDouble(), 0.35, 1e-5)
        << pressure.transcript().toStdString();
}

// --- the program -----------------------------------------------------------

namespace {

// The macro must expand to a string literal, as it is joined with the file name at compile time.
const QString kProgram = QStringLiteral(TORVAN_BINARY_DIR "/torvan-sim");

// Runs torvan-sim with bad arguments and returns (exit code, stderr).
std::pair<int, QString> runProgram(const QStringList &args)
{
    QProcess p;
    p.start(kProgram, args);
    // Also false when the program could not be started, so that case returns -1 too. A program
    // that accepts its arguments and keeps running is killed after 30 s, and the second wait
    // collects it.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, QStringLiteral("did not end")};
    }
    // The exit code means nothing after a crash, so a crash is reported as -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace

class TorvanSimProgram : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A missing program is a failure and not a skip; a fatal failure in SetUp keeps the test
        // body from running.
        if (!QFileInfo(kProgram).isExecutable())
            FAIL() << "build the torvan-sim target first: " << kProgram.toStdString();
    }
};

TEST_F(TorvanSimProgram, PtyWithLinkAnswersPymodbusAndCleansUp)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "/usr/bin/python3 with pymodbus is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("torvan"));

    QProcess sim;
    // The full scale of 50 is given for DF alone, so RF must still report 20 below.
    sim.start(kProgram, {"--pty", "--link", link, "--no-noise", "--df-full-scale", "50"});
    ASSERT_TRUE(sim.waitForStarted(30000));
    // The first line on stdout is the path of the master's end.
    QByteArray out;
    // The line may arrive in pieces. The loop also ends when nothing comes for 30 s or the program
    // exits, and the check of the path then fails with the transcript.
    while (!out.contains('\n') && sim.waitForReadyRead(30000))
        out += sim.readAllStandardOutput();
    const QString path = QString::fromLocal8Bit(out).trimmed();
    // Calling this empties the output buffers. It stands only behind << in assertions, where it is
    // evaluated just on failure; otherwise the stderr text checked at the end would already be
    // gone.
    auto transcript = [&sim, &out] {
        return (QString::fromLocal8Bit(out + sim.readAllStandardOutput()) +
                QStringLiteral("\n--- stderr:\n") + QString::fromLocal8Bit(sim.readAllStandardError()))
            .toStdString();
    };
    ASSERT_TRUE(path.startsWith(QStringLiteral("/dev/pts/"))) << transcript();
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), path);

    // The master opens the link, not the /dev/pts path, so the link is shown to work as a port
    // name.
    const QJsonArray r =
        pymodbus(link, {"f:10:33128", "f:11:33128", "h:11:47:1", "w:11:33:6400", "h:11:33:1"});
    ASSERT_EQ(r.size(), 5);
    expectFloat(r[0], 20.0);
    expectFloat(r[1], 50.0);
    expectRegisters(r[2], {7});
    expectWritten(r[3], 33, 6400);
    expectRegisters(r[4], {6400});

    // A second master on the same line after the first closed its end.
    expectRegisters(pymodbus(link, {"h:20:127:1"}).at(0), {400});

    // SIGTERM: the program ends normally and takes its link away.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(30000)) << transcript();
    // A SIGTERM left to its default action would show up as CrashExit.
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
    // The write to register 33 at address 11 is logged under the instrument's name.
    EXPECT_TRUE(err.contains(QStringLiteral("DF register 33 := 6400"))) << err.toStdString();
    // isSymLink() is also true for a dangling link, so this shows that the link itself is gone and
    // not merely its target.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST_F(TorvanSimProgram, RefusesBadArgumentsAndForeignFiles)
{
    {
        // Exit code 2 stands for bad arguments, 1 for a port or link that cannot be used, and 0
        // for help.
        const auto [rc, err] = runProgram({"--pty", "--address-set", "5"});
        EXPECT_EQ(rc, 2);
        EXPECT_TRUE(err.contains(QStringLiteral("--address-set must be 0 or 1"))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("--help"))) << err.toStdString();
    }
    {
        const auto [rc, err] = runProgram({"--help"});
        EXPECT_EQ(rc, 0) << err.toStdString();
    }
    {
        const auto [rc, err] = runProgram({"/dev/no-such-serial-port"});
        EXPECT_EQ(rc, 1);
        EXPECT_TRUE(err.contains(QStringLiteral("Could not open serial port"))) << err.toStdString();
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("precious"));
    {
        // The inner scope closes the file, which flushes the data to disk before the program runs.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    const auto [rc, err] = runProgram({"--pty", "--link", file});
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("not a symbolic link"))) << err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The refusal must leave the file as it was, not replace it with a link.
    EXPECT_EQ(f.readAll(), QByteArray("data"));
}
