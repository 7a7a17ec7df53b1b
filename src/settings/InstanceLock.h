#pragma once
// One program per files folder. Two programs on one folder would overwrite
// each other's config.ini and ServerItems.dat, append to one
// TransactionLog.txt and fight over the same serial ports and TCP port, so a
// program takes the folder's lock file (TorvanCalcMB.lock) once the folder is
// settled, before anything reads its files or opens a port, and holds it for
// its whole life. QtCore only, so the window program and a program without
// a display use it alike.
//
// The lock is a QLockFile that is never taken over by age: a program may run
// for months. A lock file left behind by a program that no longer runs (killed,
// crashed, or the computer restarted since) is taken over without a question;
// its process id, program name and boot tell. Two programs starting at the
// same moment cannot both win: the file is created exclusively, and a stale
// one is removed under a lock of its own.
#include <QLockFile>
#include <QString>

struct TInstanceLockResult
{
    bool Locked = false;
    // When another program holds the folder: its process id, and its computer
    // when that is not this one (a folder on a network share); else 0 and empty.
    qint64 HolderPid = 0;
    QString HolderHost;
    // Why the program may not start, as the operator reads it; empty when locked.
    QString Error;
    bool ok() const { return Locked; }
};

class TInstanceLock
{
  public:
    // folder: the files folder, as settled at start-up.
    explicit TInstanceLock(const QString &folder);
    ~TInstanceLock(); // releases the lock
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // Takes the folder's lock unless another program holds it; never waits for
    // that program. Besides a lock held by another program, a lock file that
    // cannot be created (a read-only or full folder) or that names no holder
    // is a refusal: the program must not run unguarded. A lock file that is
    // being written at this moment is read again for up to about a second.
    TInstanceLockResult TryLock();
    bool IsLocked() const { return m_lock.isLocked(); }
    // Releases the lock and removes its file; nothing when not held.
    void Unlock() { m_lock.unlock(); }

    QString FileName() const { return m_lock.fileName(); }
    // <folder>/TorvanCalcMB.lock
    static QString FileNameIn(const QString &folder);

  private:
    QString m_folder;
    QLockFile m_lock;
};
