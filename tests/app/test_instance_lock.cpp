// One program per files folder, with the real program: a second start on a
// folder in use is refused while the first runs on, and the lock of a killed
// program does not stop the next start.
#include "common/RecordingMessageBoxes.h"
#include "service/FilesLocation.h"
#include "settings/InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kProgram = QStringLiteral(TORVAN_BINARY_DIR "/TorvanCalcMB");

// The process id the lock file names, 0 when there is none.
qint64 NamedPid(const QString &lockFile)
{
    qint64 pid = 0;
    return QLockFile(lockFile).getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

class ProgramOnFolder
{
  public:
    explicit ProgramOnFolder(const QString &folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(kProgram, {QStringLiteral("--files"), folder});
    }
    // Waits until the process has started; false when it did not.
    bool started()
    {
        if (m_pid == 0 && process.waitForStarted(30000))
            m_pid = process.processId(); // QProcess forgets it once the process has ended
        return m_pid != 0;
    }
    ~ProgramOnFolder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    bool running() const { return process.state() == QProcess::Running; }
    qint64 pid() const { return m_pid; }
    std::string transcript()
    {
        return ("--- stdout:\n" + process.readAllStandardOutput() + "--- stderr:\n" +
                process.readAllStandardError())
            .toStdString();
    }

    QProcess process;

  private:
    qint64 m_pid = 0;
};

class InstanceLockProgram : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFileInfo(kProgram).isExecutable()) << "build TorvanCalcMB first";
    }
    QString LockFile() const { return TInstanceLock::FileNameIn(dir.path()); }
    // Waits until the program holds the folder's lock, so has passed the check.
    bool HoldsTheFolder(ProgramOnFolder &program)
    {
        return program.started() &&
               QTest::qWaitFor([&] { return !program.running() || NamedPid(LockFile()) == program.pid(); },
                               60000) &&
               program.running();
    }

    QTemporaryDir dir;
};

TEST_F(InstanceLockProgram, SecondStartIsRefusedAndAStartAfterAKillRuns)
{
    ProgramOnFolder first(dir.path());
    ASSERT_TRUE(HoldsTheFolder(first)) << first.transcript();

    // The second start stops before its window: it ends by itself, with 1.
    ProgramOnFolder second(dir.path());
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.process.waitForFinished(60000)) << second.transcript();
    const QString err = QString::fromLocal8Bit(second.process.readAllStandardError());
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("TorvanCalcMB is already running on %1 (process %2)\n")
                                 .arg(QDir::toNativeSeparators(dir.path()))
                                 .arg(first.pid())))
        << err.toStdString();
    EXPECT_TRUE(first.running()) << first.transcript();
    EXPECT_EQ(NamedPid(LockFile()), first.pid());

    // A killed program leaves its lock file behind; the next start takes it over.
    first.process.kill();
    ASSERT_TRUE(first.process.waitForFinished(30000));
    ASSERT_EQ(NamedPid(LockFile()), first.pid());
    ProgramOnFolder third(dir.path());
    ASSERT_TRUE(HoldsTheFolder(third)) << third.transcript();
    // Well past the moment a refused start has ended, it runs on.
    QTest::qWait(3000);
    EXPECT_TRUE(third.running()) << third.transcript();
    third.process.terminate();
    EXPECT_TRUE(third.process.waitForFinished(30000));
}

// Two starts at the same moment, on a free folder and on one whose lock a
// killed program left: exactly one runs, the other is refused.
TEST_F(InstanceLockProgram, TwoStartsAtTheSameMomentLeaveOneRunning)
{
    for (const char *round : {"a free folder", "a killed program's lock left"}) {
        SCOPED_TRACE(round);
        ProgramOnFolder a(dir.path());
        ProgramOnFolder b(dir.path());
        ASSERT_TRUE(a.started() && b.started());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !a.running() || !b.running(); }, 60000))
            << a.transcript() << b.transcript();
        ProgramOnFolder &loser = a.running() ? b : a;
        ProgramOnFolder &winner = a.running() ? a : b;
        const QString err = QString::fromLocal8Bit(loser.process.readAllStandardError());
        EXPECT_EQ(loser.process.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("TorvanCalcMB is already running on %1 (process ")
                                     .arg(QDir::toNativeSeparators(dir.path()))))
            << err.toStdString();
        EXPECT_TRUE(HoldsTheFolder(winner)) << winner.transcript();
        // Killed, it leaves its lock for the next round.
        winner.process.kill();
        ASSERT_TRUE(winner.process.waitForFinished(30000));
        ASSERT_EQ(NamedPid(LockFile()), winner.pid());
    }
}

// What the window program shows in its error box when the folder is in use.
void ShowInBox(const QString &why)
{
    MessageBoxes().Error(nullptr, why);
}

TEST(ClaimFilesFolder, RefusalGoesToTheErrorBoxNamingTheHolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RecordingMessageBoxes boxes;
    TInstanceLock first(dir.path());
    TInstanceLock second(dir.path());
    EXPECT_TRUE(ClaimFilesFolder(first, ShowInBox));
    EXPECT_TRUE(boxes.errors.isEmpty());
    EXPECT_FALSE(ClaimFilesFolder(second, ShowInBox));
    EXPECT_EQ(boxes.errors, QStringList{QStringLiteral("TorvanCalcMB is already running on %1 (process %2)")
                                            .arg(QDir::toNativeSeparators(dir.path()))
                                            .arg(QCoreApplication::applicationPid())});
    EXPECT_TRUE(first.IsLocked());
    EXPECT_FALSE(second.IsLocked());
}

} // namespace
