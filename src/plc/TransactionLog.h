#pragma once
// The transaction log of the PLC link: a running text record of the serial
// frames, the TCP requests and replies, the request errors of both slaves, the
// link's status lines and the failures of calculations that a PLC write
// started. It is shown in a view, the memo (in the window program the
// read-only log view on the "Transactions Log" page of the link settings
// window; without a window there is none), and, while file logging is on,
// appended to TransactionLog.txt in the files folder.
//
// Line shapes:
//  - LogString with a text:   "[hh:nn:ss.zzz] text"      memo, and file while file logging is on
//  - LogString with no text:  an empty line              memo, and file while file logging is on
//  - MemoSync::Add:           "[hh:nn:ss.zzz] RX: text"  memo, and file while file logging is on
// So with file logging on the file holds every line, the TCP requests and
// replies included, whether or not a memo is attached (the service has none).
//
// The file is UTF-16 little-endian without a byte-order mark, each line ended
// by CR LF; it is opened for each line, appended to and closed again. A line
// break inside a text becomes CR LF in the file as well.
//
// The memo keeps the latest kMaxScreenLines lines (the oldest go first; a
// text with line breaks takes one line per piece); the file keeps everything.
// Lines reach the memo in batches: a line waits, in order, until the event
// loop's next turn (a posted call), or until the memo is shown, read through
// FlushMemo, cleared or given kMaxPendingLines lines; then all waiting lines
// go in at once, so the memo moves its scroll bars and asks for a repaint
// once per batch, not once per line. The file gets each line at once.
//
// A file that cannot be written never stops a line reaching the screen: the
// operator gets one error message (SetErrorHandler) and one log line saying so, later lines retry
// quietly, and the first line that reaches the file again is followed by a
// notice saying how many lines the file misses.
//
// Everything but MemoSync::Add runs on the user-interface thread (the thread
// the log lives on).
#include "calc/TransactionLogSink.h"
#include "modbus/ModbusTypes.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QFile;

// Kind of a line added from another thread, and its prefix.
enum TLogType : std::uint8_t {
    ltRecv = 0, // "RX:"
    ltSent = 1, // "TX:"
    ltExcp = 2, // "ER:"
};

// The local time as "hh:nn:ss.zzz": 24-hour clock, two digits each for hours,
// minutes and seconds, three for the milliseconds.
QString LogTimeStamp();

// The prefix of a line kind: "RX:", "TX:" or "ER:".
QString LogTypePrefix(TLogType logType);

// The text of a serial frame line: "RX: " (or "TX: " when sent), then each
// byte as two uppercase hexadecimal digits and one space, or "<empty>".
QString FrameText(const QByteArray &data, bool sent);

// The word of an item kind in the request-error lines, indexed by the item
// kind (0 coil, 1 discrete input, 2 holding register, 3 input register).
QString ItemKindWord(int itemKind);

// Where the log's lines are shown. The view keeps at most the number of
// lines it is given and drops the oldest first.
class ITransactionLogView
{
  public:
    virtual ~ITransactionLogView() = default;
    virtual void AppendLines(const QStringList &lines) = 0;
    virtual void Clear() = 0;
    // The lines held, oldest first, and the same joined by line feeds.
    virtual QStringList Lines() const = 0;
    virtual QString Text() const = 0;
};

class TTransactionLog : public QObject, public ITransactionLogSink
{
    Q_OBJECT
  public:
    static constexpr int kMaxScreenLines = 100000;
    // How many lines may wait for the memo before they go in at once.
    static constexpr int kMaxPendingLines = 4096;

    explicit TTransactionLog(QObject *parent = nullptr);
    // Wakes every thread still waiting in MemoSync::Add for this log.
    ~TTransactionLog() override;

    // The memo: where the lines are shown from now on (object is the same
    // view as a QObject: the log follows its lifetime and puts the waiting
    // lines in when it is about to be shown). Not owned; null: none.
    void SetMemo(ITransactionLogView *memo, QObject *object);
    template <class View> void SetMemo(View *view) { SetMemo(view, view); }
    ITransactionLogView *Memo() const { return FMemoObject ? FMemo : nullptr; }
    // Where the one message about a log file that cannot be written goes (an
    // error box in the window program); called from the event loop, never
    // inside the call that logged. Unset: the log line alone tells.
    void SetErrorHandler(std::function<void(const QString &text)> handler)
    {
        m_showError = std::move(handler);
    }
    // The lines the memo holds, oldest first, and the same joined by line
    // feeds (empty when there are none). Lines still waiting for the memo
    // are not among them: call FlushMemo first.
    QStringList ScreenLines() const;
    QString ScreenText() const;

    // Puts the lines that wait for the memo into it now, in order.
    void FlushMemo();
    // Lines waiting for the memo.
    int PendingLines() const { return static_cast<int>(m_pending.size()); }

    // File logging: while on, LogString's lines also go to TransactionLog.txt.
    bool LogTransactionsToFile() const { return fLogTransactionsToFile; }
    void SetLogTransactionsToFile(bool on) { fLogTransactionsToFile = on; }

    // Turns file logging over, with its notices: when it was on, an empty line,
    // "*** Transactions are now being logged to screen only." and an empty line
    // (these still reach the file); then the flag is inverted and saveSettings
    // runs (it stores the flag in config.ini and may raise; the flag stays
    // inverted then and the notice below is not logged); when it is now on, an
    // empty line, "*** Transactions are now being logged to both screen and
    // file." and an empty line (the first lines that reach the file).
    void ToggleFileLogging(const std::function<void()> &saveSettings);

    // ITransactionLogSink. An empty text adds an empty line.
    void LogString(const QString &S) override;

    // "[Read Request Error] No <kind> found at local server address <addr>."
    void LogServerReadError(int ItemKind, std::uint16_t ItemAddr);
    // For coils and holding registers only, and only for a refused write:
    // "[Write Request Error] No writeable <kind> found at local server address <addr>." or
    // "[Write Request Error] Illegal value (<value>) for <kind> at local server address <addr>."
    void LogServerWriteError(int ItemKind, std::uint16_t ItemAddr, std::uint16_t ItemValue,
                             modbus::TItemWriteStatus Status);
    // A serial frame as read from the line (sent false) or written to it.
    void LogFrame(const QByteArray &Data, bool sent);

    // Empties the memo, lines still waiting for it included; while file
    // logging is on, also cuts the file to length 0 (with file logging off
    // the file stays as it is).
    void ClearLog();

    // The synchronised step of MemoSync: adds "[time] prefix text" to the
    // memo, and to the file while file logging is on; an empty text adds
    // nothing. User-interface thread only.
    void AddSyncLine(TLogType logType, const QString &text);
    // Whether a line of MemoSync goes anywhere (a memo, or the file): without
    // either its text need not be made.
    bool WantsSyncLines() const { return Memo() || fLogTransactionsToFile; }

    // Drops every MemoSync hand-over still waiting and refuses new ones, so
    // no other thread can hold up the user-interface thread while it shuts
    // down. Runs when the application is about to quit and on destruction.
    void StopSync();

    // True while lines are meant for the file but the last write failed.
    bool FileLoggingFailed() const { return m_fileFailed; }
    // MemoSync hand-overs whose line is not in the memo yet.
    int PendingSyncs();

  protected:
    // Flushes the waiting lines when the memo is about to be shown.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    friend class MemoSync;
    struct SyncWait;

    void AddMemoLine(QString line);
    // Writes one line to the file; false (with reason) when it could not.
    bool AppendLogLine(const QString &line, QString &reason);
    bool AcquireLogFile(QString &reason);
    void ReleaseLogFile();
    // Cuts the file to length 0.
    bool TruncateLogFile(QString &reason);
    void WriteToFile(const QString &line);
    void FileWriteFailed(const QString &reason, bool lineMissed);
    void FileWriteSucceeded();
    void FinishSync(const std::shared_ptr<SyncWait> &wait);
    void FinishFlushWaits();

    ITransactionLogView *FMemo = nullptr;
    QPointer<QObject> FMemoObject;
    std::function<void(const QString &)> m_showError;
    // Lines waiting for the memo (a text with line breaks already split),
    // and whether a call to put them in is posted.
    QStringList m_pending;
    bool m_flushPosted = false;
    bool fLogTransactionsToFile = false;

    // The log file, open only while a line is being written.
    std::unique_ptr<QFile> LogFileStream;
    unsigned LogFileUsers = 0;

    // File failures: set after a failed write until one succeeds; lines that
    // missed the file meanwhile.
    bool m_fileFailed = false;
    std::uint64_t m_missedLines = 0;

    // MemoSync hand-overs in flight, guarded by m_syncMutex.
    std::mutex m_syncMutex;
    bool m_syncStopped = false;
    std::vector<std::shared_ptr<SyncWait>> m_syncWaits;
    // Hand-overs whose line waits in m_pending (user-interface thread only).
    std::vector<std::shared_ptr<SyncWait>> m_flushWaits;
};

// Adds a line to the log from any thread. Add blocks the calling thread until
// the line is in the memo (the batch it waits in has gone in); called on the
// log's own (user-interface) thread it runs at once. When the log stops its
// hand-overs (the application is quitting, or the log is destroyed) a waiting
// caller returns without the line, so a shutting-down user-interface thread
// never waits on a caller. The log must not be destroyed while a thread is
// about to call Add on it.
class MemoSync
{
  public:
    MemoSync(TLogType LogType, TTransactionLog *AMemo, const QString &AStr);
    static void Add(TLogType LogType, TTransactionLog *AMemo, const QString &AStr);

  private:
    // Runs on the user-interface thread.
    void DoSynchronize();
    void Synchronize();

    TTransactionLog *FMemo;
    QString FStr;
    TLogType FLogType;
};
