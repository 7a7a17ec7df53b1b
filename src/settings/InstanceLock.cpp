#include "InstanceLock.h"

#include <QDir>
#include <QSysInfo>
#include <QThread>

namespace {

// A program writes its process id into the lock file right after creating
// it, so a file that names no holder is either being written this moment or
// was left half made; it is read again this often before the program gives up.
constexpr int kReadAttempts = 20;
constexpr unsigned long kReadPauseMs = 50;

// Why the lock file could not be created, as far as QLockFile tells.
QString CreateFailureReason(QLockFile::LockError error)
{
    if (error == QLockFile::PermissionError)
        return QStringLiteral("permission denied, or the folder is read-only");
    return QStringLiteral("the folder may be gone or the disk full");
}

} // namespace

TInstanceLock::TInstanceLock(const QString &folder) : m_folder(folder), m_lock(FileNameIn(folder))
{
    // Never by age: the holder may have been running for months.
    m_lock.setStaleLockTime(0);
}

TInstanceLock::~TInstanceLock() = default;

QString TInstanceLock::FileNameIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("TorvanCalcMB.lock"));
}

TInstanceLockResult TInstanceLock::TryLock()
{
    TInstanceLockResult result;
    if (m_lock.isLocked()) {
        result.Locked = true;
        return result;
    }
    const QString folder = QDir::toNativeSeparators(m_folder);
    const QString file = QDir::toNativeSeparators(m_lock.fileName());
    for (int attempt = 1;; ++attempt) {
        // A lock file whose holder no longer runs is removed here and taken.
        if (m_lock.tryLock(0)) {
            result.Locked = true;
            return result;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            result.Error =
                QStringLiteral("TorvanCalcMB cannot lock its files folder %1: the lock file %2 cannot "
                               "be created (%3). It does not start without the lock, since two "
                               "programs on one folder would overwrite each other's files.")
                    .arg(folder, file, CreateFailureReason(m_lock.error()));
            return result;
        }
        qint64 pid = 0;
        QString host;
        if (m_lock.getLockInfo(&pid, &host, nullptr)) {
            result.HolderPid = pid;
            if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
                result.HolderHost = host;
                result.Error = QStringLiteral("TorvanCalcMB is already running on %1 (process %2 on %3)")
                                   .arg(folder)
                                   .arg(pid)
                                   .arg(host);
            } else {
                result.Error =
                    QStringLiteral("TorvanCalcMB is already running on %1 (process %2)").arg(folder).arg(pid);
            }
            return result;
        }
        // Being written, just removed by a holder that quit, or half made.
        if (attempt == kReadAttempts) {
            result.Error =
                QStringLiteral("TorvanCalcMB cannot tell whether it is already running on %1: the "
                               "lock file %2 names no process. If no TorvanCalcMB uses this folder, "
                               "delete that file and start again.")
                    .arg(folder, file);
            return result;
        }
        QThread::msleep(kReadPauseMs);
    }
}
