// The simulator demo (tools/sim-demo.sh, run by ./run.sh --sim): it starts
// torvan-sim and the program with the demo's own config.ini pointing at the
// simulator's link, and stops the simulator when the program ends or the
// script is stopped.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

const QString kScript = QStringLiteral(TORVAN_SOURCE_DIR "/tools/sim-demo.sh");
const QString kBuild = QStringLiteral(TORVAN_BINARY_DIR);

bool ProcessGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

class SimDemo : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char *program : {"/torvan-sim", "/TorvanCalcMB"})
            ASSERT_TRUE(QFileInfo(kBuild + program).isExecutable()) << "build " << program << " first";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TORVAN_DEMO_DIR"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        script.setProcessEnvironment(env);
    }
    void TearDown() override
    {
        if (script.state() != QProcess::NotRunning) {
            script.terminate();
            script.waitForFinished(30000);
        }
    }
    QString Link() const { return dir.filePath(QStringLiteral("torvan-line")); }
    QString Config() const
    {
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The simulator's pid, from the script's first line.
    qint64 WaitForSimulator()
    {
        QRegularExpressionMatch m;
        const QRegularExpression line(QStringLiteral("torvan-sim \\(pid (\\d+)"));
        const bool done = QTest::qWaitFor(
            [&] {
                out += script.readAllStandardOutput();
                m = line.match(QString::fromLocal8Bit(out));
                return m.hasMatch() || script.state() == QProcess::NotRunning;
            },
            60000);
        return done && m.hasMatch() ? m.captured(1).toLongLong() : 0;
    }
    std::string Transcript()
    {
        out += script.readAllStandardOutput();
        return (QString::fromLocal8Bit(out) + "\n--- stderr:\n" + script.readAllStandardError())
            .toStdString();
    }

    QTemporaryDir dir;
    QProcess script;
    QByteArray out;
};

TEST_F(SimDemo, PointsItsOwnConfigAtTheSimulatorAndStopsBothWhenStopped)
{
    // A demo folder used before: Setup chose address set 1, other keys were written.
    QFile file(dir.filePath(QStringLiteral("config.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Torvan]\nTemp=45\nport = COM3\nAddressID=1\n\n[Modbus]\nUsePlcLink=0\n");
    file.close();

    script.start(QStringLiteral("/bin/bash"), {kScript, kBuild});
    const qint64 simPid = WaitForSimulator();
    ASSERT_GT(simPid, 0) << Transcript();
    EXPECT_TRUE(QFileInfo(Link()).isSymLink());
    EXPECT_TRUE(QFileInfo(Link()).symLinkTarget().startsWith("/dev/pts/"));
    EXPECT_EQ(Config(), "[Torvan]\nTemp=45\nPort=" + Link() + "\nAddressID=1\n\n[Modbus]\nUsePlcLink=0\n");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile log(dir.filePath(QStringLiteral("torvan-sim.log")));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("serving RF 110, DF 111, TC 120");
        },
        30000))
        << Transcript();

    // Stopping the script stops the program and the simulator, which removes its link.
    script.terminate();
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_TRUE(ProcessGone(simPid)) << Transcript();
    EXPECT_FALSE(QFileInfo(Link()).isSymLink());
}

TEST_F(SimDemo, SimulatorStopsWhenTheProgramExits)
{
    // No config.ini yet: the script writes one with the port only. The
    // program refuses an unknown option and exits at once, with status 2.
    script.start(QStringLiteral("/bin/bash"), {kScript, kBuild, QStringLiteral("--no-such-option")});
    const qint64 simPid = WaitForSimulator();
    ASSERT_GT(simPid, 0) << Transcript();
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 2) << Transcript();
    EXPECT_EQ(Config(), "[Torvan]\nPort=" + Link() + "\n");
    EXPECT_TRUE(ProcessGone(simPid)) << Transcript();
    EXPECT_FALSE(QFileInfo(Link()).isSymLink());
}

} // namespace
