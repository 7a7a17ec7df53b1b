// One program per files folder: the folder's lock, taken and refused on
// values. The lock files below are written as QLockFile writes them: process
// id, program name, host name, machine id and boot id, one a line.
#include "settings/InstanceLock.h"

#include "common/QtPrinters.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The process id the lock file names, 0 when it names none.
qint64 NamedPid(const QString &lockFile)
{
    qint64 pid = 0;
    return QLockFile(lockFile).getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

QByteArray FileBytes(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool SetModified(const QString &name, const QDateTime &when)
{
    QFile file(name);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

QByteArray LockFileText(qint64 pid, const QString &program, const QString &host, const QByteArray &bootId)
{
    return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + host.toUtf8() + '\n' +
           QSysInfo::machineUniqueId() + '\n' + bootId + '\n';
}

// The id of a process that has ended and been reaped.
qint64 EndedProcessId()
{
    QProcess p;
    p.start(QStringLiteral("/bin/true"), {});
    if (!p.waitForStarted(10000))
        return 0;
    const qint64 pid = p.processId();
    p.waitForFinished(10000);
    return pid;
}

class InstanceLockTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString LockFile() const { return TInstanceLock::FileNameIn(dir.path()); }

    QTemporaryDir dir;
};

TEST_F(InstanceLockTest, SecondLockOnAFolderIsRefusedWithTheHoldersProcessUntilTheFirstIsReleased)
{
    EXPECT_EQ(LockFile(), dir.path() + QStringLiteral("/TorvanCalcMB.lock"));
    const qint64 self = QCoreApplication::applicationPid();
    auto first = std::make_unique<TInstanceLock>(dir.path());
    const TInstanceLockResult taken = first->TryLock();
    ASSERT_TRUE(taken.ok()) << taken.Error.toStdString();
    EXPECT_TRUE(taken.Error.isEmpty());
    EXPECT_EQ(NamedPid(LockFile()), self);
    EXPECT_TRUE(first->TryLock().ok()) << "asking again while holding it";

    TInstanceLock second(dir.path());
    const QByteArray before = FileBytes(LockFile());
    const TInstanceLockResult refused = second.TryLock();
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(second.IsLocked());
    EXPECT_EQ(refused.HolderPid, self);
    EXPECT_TRUE(refused.HolderHost.isEmpty());
    EXPECT_EQ(refused.Error, QStringLiteral("TorvanCalcMB is already running on %1 (process %2)")
                                 .arg(Native(dir.path()))
                                 .arg(self));
    EXPECT_TRUE(first->IsLocked());
    EXPECT_EQ(FileBytes(LockFile()), before) << "the refused one leaves the holder's file alone";

    // Released by the holder going away: the file goes, and the folder is free.
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(LockFile()));
    const TInstanceLockResult later = second.TryLock();
    ASSERT_TRUE(later.ok()) << later.Error.toStdString();
    EXPECT_EQ(NamedPid(LockFile()), self);
    second.Unlock();
    EXPECT_FALSE(QFileInfo::exists(LockFile()));
}

// A lock file whose holder no longer runs is taken over without a question.
TEST_F(InstanceLockTest, LockFileOfAProgramThatNoLongerRunsIsTakenOver)
{
    const qint64 self = QCoreApplication::applicationPid();
    const QString selfName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString host = QSysInfo::machineHostName();
    const qint64 ended = EndedProcessId();
    ASSERT_GT(ended, 0);
    const struct
    {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"killed (its process is gone)",
         LockFileText(ended, QStringLiteral("TorvanCalcMB"), host, QSysInfo::bootUniqueId())},
        {"its process id now another program's",
         LockFileText(self, QStringLiteral("TorvanCalcMB"), host, QSysInfo::bootUniqueId())},
        {"written before the computer restarted",
         LockFileText(self, selfName, host, "00000000-0000-0000-0000-000000000000")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(LockFile(), c.text));
        TInstanceLock lock(dir.path());
        const TInstanceLockResult result = lock.TryLock();
        EXPECT_TRUE(result.ok()) << result.Error.toStdString();
        EXPECT_NE(FileBytes(LockFile()), c.text);
        EXPECT_EQ(NamedPid(LockFile()), self);
    }
}

// Lock files that cannot be shown stale: the program refuses to start and
// leaves the file as it is.
TEST_F(InstanceLockTest, LockFileOfAnotherComputerOrNamingNoHolderIsRefusedAndKept)
{
    const QString folder = Native(dir.path());
    const struct
    {
        const char *name;
        QByteArray text;
        qint64 pid;
        QString host, error;
    } cases[] = {
        // A folder on a share: whether that program runs cannot be seen from here.
        {"another computer", "4242\nTorvanCalcMB\nplant-pc-2\n", 4242, QStringLiteral("plant-pc-2"),
         QStringLiteral("TorvanCalcMB is already running on %1 (process 4242 on plant-pc-2)").arg(folder)},
        {"an empty file", QByteArray(), 0, QString(),
         QStringLiteral("TorvanCalcMB cannot tell whether it is already running on %1: the lock file %2 "
                        "names no process. If no TorvanCalcMB uses this folder, delete that file and start "
                        "again.")
             .arg(folder, Native(LockFile()))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(LockFile(), c.text));
        // A day old: a lock is never given up for its age.
        ASSERT_TRUE(SetModified(LockFile(), QDateTime::currentDateTime().addDays(-1)));
        TInstanceLock lock(dir.path());
        const TInstanceLockResult result = lock.TryLock();
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_EQ(result.HolderPid, c.pid);
        EXPECT_EQ(result.HolderHost, c.host);
        EXPECT_EQ(result.Error, c.error);
        EXPECT_EQ(FileBytes(LockFile()), c.text);
    }
}

// The folder was found writable at start-up, but the lock file still cannot
// be made: the program says so rather than run unguarded. Both refuse root.
TEST_F(InstanceLockTest, LockFileThatCannotBeCreatedIsAClearRefusal)
{
    const struct
    {
        QString folder, reason;
    } cases[] = {
        {QStringLiteral("/sys"), QStringLiteral("permission denied, or the folder is read-only")},
        {dir.filePath(QStringLiteral("gone")), QStringLiteral("the folder may be gone or the disk full")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        TInstanceLock lock(c.folder);
        const TInstanceLockResult result = lock.TryLock();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.HolderPid, 0);
        EXPECT_EQ(
            result.Error,
            QStringLiteral("TorvanCalcMB cannot lock its files folder %1: the lock file %2 cannot be "
                           "created (%3). It does not start without the lock, since two programs on one "
                           "folder would overwrite each other's files.")
                .arg(Native(c.folder), Native(TInstanceLock::FileNameIn(c.folder)), c.reason));
    }
}

} // namespace
