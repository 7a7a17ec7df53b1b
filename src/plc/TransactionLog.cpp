#include "plc/TransactionLog.h"

#include "settings/FilesFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <utility>

namespace {

// The local time of day of one whole second of the system clock, as
// "hh:nn:ss". Worked out once per second per thread: converting to local time
// re-reads the time zone (Qt calls tzset, which looks at /etc/localtime with
// a system call or two) and goes through the calendar, which every line paid
// twice per PLC request. Daylight saving changes the offset on a whole
// second, so the text of a second is what converting each line would give; a
// new time zone setting shows from the next second on.
struct TSecondText
{
    qint64 second = std::numeric_limits<qint64>::min();
    char16_t text[8] = {};
};

void PutDigits(char16_t *p, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        p[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

// Writes "hh:nn:ss.zzz" (12 characters) at p.
void PutTimeStamp(char16_t *p)
{
    thread_local TSecondText cached;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Whole seconds rounded down, also before 1970.
    const qint64 second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (second != cached.second) {
        const QTime time = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime).time();
        PutDigits(cached.text, time.hour(), 2);
        cached.text[2] = u':';
        PutDigits(cached.text + 3, time.minute(), 2);
        cached.text[5] = u':';
        PutDigits(cached.text + 6, time.second(), 2);
        cached.second = second;
    }
    std::copy_n(cached.text, 8, p);
    p[8] = u'.';
    PutDigits(p + 9, int(ms - second * 1000), 3);
}

constexpr qsizetype kStampSize = 12;

// "[hh:nn:ss.zzz] <prefix><text>", put together in one allocation.
QString StampedLine(QLatin1StringView prefix, QStringView text)
{
    QString line(1 + kStampSize + 2 + prefix.size() + text.size(), Qt::Uninitialized);
    char16_t *p = reinterpret_cast<char16_t *>(line.data());
    *p++ = u'[';
    PutTimeStamp(p);
    p += kStampSize;
    *p++ = u']';
    *p++ = u' ';
    for (const char c : prefix)
        *p++ = char16_t(static_cast<unsigned char>(c));
    std::copy_n(text.utf16(), text.size(), p);
    return line;
}

} // namespace

QString LogTimeStamp()
{
    QString stamp(kStampSize, Qt::Uninitialized);
    PutTimeStamp(reinterpret_cast<char16_t *>(stamp.data()));
    return stamp;
}

QString LogTypePrefix(TLogType logType)
{
    switch (logType) {
    case ltRecv:
        return QStringLiteral("RX:");
    case ltSent:
        return QStringLiteral("TX:");
    case ltExcp:
        return QStringLiteral("ER:");
    }
    return QString();
}

QString FrameText(const QByteArray &data, bool sent)
{
    QString text = sent ? QStringLiteral("TX: ") : QStringLiteral("RX: ");
    if (data.isEmpty())
        return text + QStringLiteral("<empty>");
    static const char digits[] = "0123456789ABCDEF";
    text.reserve(text.size() + data.size() * 3);
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0x0F]);
        text += QLatin1Char(' ');
    }
    return text;
}

QString ItemKindWord(int itemKind)
{
    switch (itemKind) {
    case 0:
        return QStringLiteral("coil");
    case 1:
        return QStringLiteral("discrete input");
    case 2:
        return QStringLiteral("holding register");
    case 3:
        return QStringLiteral("input register");
    default:
        return QStringLiteral("item");
    }
}

namespace {

// A text's line breaks (CR LF, CR or LF) as LF.
QString MemoLineBreaks(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// One line as the file holds it: UTF-16 little-endian, every line break
// inside it and the one after it as CR LF.
QByteArray FileBytes(const QString &line)
{
    const QString text = MemoLineBreaks(line);
    QByteArray bytes;
    bytes.reserve((text.size() + text.count(QLatin1Char('\n')) + 2) * 2);
    auto put = [&bytes](char16_t u) {
        bytes.append(static_cast<char>(u & 0xFF));
        bytes.append(static_cast<char>(u >> 8));
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            put(u'\r');
        put(c.unicode());
    }
    put(u'\r');
    put(u'\n');
    return bytes;
}

} // namespace

struct TTransactionLog::SyncWait
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

TTransactionLog::TTransactionLog(QObject *parent) : QObject(parent)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TTransactionLog::StopSync);
}

TTransactionLog::~TTransactionLog()
{
    FlushMemo();
    if (FMemoObject)
        FMemoObject->removeEventFilter(this);
    StopSync();
}

void TTransactionLog::SetMemo(ITransactionLogView *memo, QObject *object)
{
    FlushMemo();
    if (FMemoObject)
        FMemoObject->removeEventFilter(this);
    FMemo = object ? memo : nullptr;
    FMemoObject = FMemo ? object : nullptr;
    if (FMemoObject)
        FMemoObject->installEventFilter(this);
}

bool TTransactionLog::eventFilter(QObject *watched, QEvent *event)
{
    // Lines that waited while the memo was hidden go in before the memo sees
    // its show event, so it takes them as lines added while hidden (and shows
    // the end).
    if (watched == FMemoObject && event->type() == QEvent::Show)
        FlushMemo();
    return QObject::eventFilter(watched, event);
}

QStringList TTransactionLog::ScreenLines() const
{
    return Memo() ? FMemo->Lines() : QStringList();
}

QString TTransactionLog::ScreenText() const
{
    return Memo() ? FMemo->Text() : QString();
}

void TTransactionLog::AddMemoLine(QString line)
{
    if (!Memo())
        return;
    line = MemoLineBreaks(line);
    if (line.contains(QLatin1Char('\n')))
        m_pending.append(line.split(QLatin1Char('\n')));
    else
        m_pending.append(std::move(line));
    if (m_pending.size() >= kMaxPendingLines) {
        FlushMemo();
    } else if (!m_flushPosted) {
        // A posted call rather than a timer: it runs once the event loop has
        // done what is ready now (every request that came in meanwhile), and
        // it holds up no timer of the program (once any timer has fired, Qt's
        // event loop on glib runs timers only when no socket is ready, until
        // posted events have run).
        m_flushPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushPosted = false;
                FlushMemo();
            },
            Qt::QueuedConnection);
    }
}

void TTransactionLog::FlushMemo()
{
    if (!m_pending.isEmpty() && Memo())
        FMemo->AppendLines(m_pending);
    m_pending.clear();
    FinishFlushWaits();
}

void TTransactionLog::LogString(const QString &S)
{
    const QString line = S.isEmpty() ? QString() : StampedLine(QLatin1StringView(), S);
    AddMemoLine(line);
    if (fLogTransactionsToFile)
        WriteToFile(line);
}

void TTransactionLog::LogServerReadError(int ItemKind, std::uint16_t ItemAddr)
{
    LogString(QStringLiteral("[Read Request Error] No %1 found at local server address %2.")
                  .arg(ItemKindWord(ItemKind))
                  .arg(ItemAddr));
}

void TTransactionLog::LogServerWriteError(int ItemKind, std::uint16_t ItemAddr, std::uint16_t ItemValue,
                                          modbus::TItemWriteStatus Status)
{
    // Only coils and holding registers can be written.
    if (ItemKind != 0 && ItemKind != 2)
        return;
    switch (Status) {
    case modbus::iwsIllegalAddress:
        LogString(QStringLiteral("[Write Request Error] No writeable %1 found at local server address %2.")
                      .arg(ItemKindWord(ItemKind))
                      .arg(ItemAddr));
        break;
    case modbus::iwsIllegalValue:
        LogString(
            QStringLiteral("[Write Request Error] Illegal value (%1) for %2 at local server address %3.")
                .arg(ItemValue)
                .arg(ItemKindWord(ItemKind))
                .arg(ItemAddr));
        break;
    case modbus::iwsAllowWrite:
        break;
    }
}

void TTransactionLog::LogFrame(const QByteArray &Data, bool sent)
{
    LogString(FrameText(Data, sent));
}

void TTransactionLog::ClearLog()
{
    // Lines still waiting for the memo belong to what is cleared.
    m_pending.clear();
    FinishFlushWaits();
    if (Memo())
        FMemo->Clear();
    if (!fLogTransactionsToFile)
        return;
    QString reason;
    if (!TruncateLogFile(reason)) {
        FileWriteFailed(reason, false);
        return;
    }
    // The file is empty now: nothing is missing from it any more.
    m_fileFailed = false;
    m_missedLines = 0;
}

void TTransactionLog::ToggleFileLogging(const std::function<void()> &saveSettings)
{
    if (fLogTransactionsToFile) {
        LogString(QString());
        LogString(QStringLiteral("*** Transactions are now being logged to screen only."));
        LogString(QString());
    }
    fLogTransactionsToFile = !fLogTransactionsToFile;
    if (!fLogTransactionsToFile) {
        // A failure belongs to one spell of file logging; the next starts afresh.
        m_fileFailed = false;
        m_missedLines = 0;
    }
    if (saveSettings)
        saveSettings();
    if (fLogTransactionsToFile) {
        LogString(QString());
        LogString(QStringLiteral("*** Transactions are now being logged to both screen and file."));
        LogString(QString());
    }
}

// --- The file -------------------------------------------------------------

bool TTransactionLog::AcquireLogFile(QString &reason)
{
    if (!LogFileStream) {
        auto file = std::make_unique<QFile>(TransactionLogFileName());
        // Unbuffered: a write that the disk refuses fails here, not at a
        // later flush that nobody checks.
        if (!file->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            reason = file->errorString();
            return false;
        }
        if (!file->isSequential() && !file->seek(file->size())) {
            reason = file->errorString();
            return false;
        }
        LogFileStream = std::move(file);
    }
    ++LogFileUsers;
    return true;
}

void TTransactionLog::ReleaseLogFile()
{
    if (LogFileUsers > 0)
        --LogFileUsers;
    if (LogFileUsers == 0 && LogFileStream) {
        LogFileStream->close();
        LogFileStream.reset();
    }
}

bool TTransactionLog::AppendLogLine(const QString &line, QString &reason)
{
    if (!AcquireLogFile(reason))
        return false;
    const QByteArray bytes = FileBytes(line);
    const qint64 start = LogFileStream->pos();
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = LogFileStream->write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    const bool ok = done == bytes.size();
    if (!ok) {
        reason = LogFileStream->errorString();
        // Take back a part line, so the file holds whole lines only.
        LogFileStream->resize(start);
    }
    ReleaseLogFile();
    return ok;
}

bool TTransactionLog::TruncateLogFile(QString &reason)
{
    if (!AcquireLogFile(reason))
        return false;
    const bool ok = LogFileStream->resize(0);
    if (!ok)
        reason = LogFileStream->errorString();
    ReleaseLogFile();
    return ok;
}

void TTransactionLog::WriteToFile(const QString &line)
{
    QString reason;
    if (AppendLogLine(line, reason)) {
        if (m_fileFailed)
            FileWriteSucceeded();
        return;
    }
    FileWriteFailed(reason, true);
}

void TTransactionLog::FileWriteFailed(const QString &reason, bool lineMissed)
{
    if (lineMissed)
        ++m_missedLines;
    if (m_fileFailed)
        return; // already reported: retry quietly with the next line
    m_fileFailed = true;
    AddMemoLine(
        QStringLiteral("[%1] *** Transactions cannot be logged to file: %2. They are logged to screen "
                       "only until the file can be written again.")
            .arg(LogTimeStamp(), reason));
    const QString text = QStringLiteral("Cannot write to the transaction log file \"%1\". %2\n\nTransactions "
                                        "are logged to screen only until the file can be written again.")
                             .arg(TransactionLogFileName(), reason);
    // Shown once control is back in the event loop: the line that failed may
    // come from a PLC request that is waiting for its reply.
    if (m_showError)
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                if (m_showError)
                    m_showError(text);
            },
            Qt::QueuedConnection);
}

void TTransactionLog::FileWriteSucceeded()
{
    const std::uint64_t missed = m_missedLines;
    m_fileFailed = false;
    m_missedLines = 0;
    LogString(
        QStringLiteral("*** Transactions are being logged to file again; %1 line(s) did not reach the file.")
            .arg(missed));
}

// --- MemoSync -------------------------------------------------------------

void TTransactionLog::AddSyncLine(TLogType logType, const QString &text)
{
    if (text.isEmpty() || !WantsSyncLines())
        return;
    // The kind's prefix and the space after it.
    QLatin1StringView prefix(" ");
    switch (logType) {
    case ltRecv:
        prefix = QLatin1StringView("RX: ");
        break;
    case ltSent:
        prefix = QLatin1StringView("TX: ");
        break;
    case ltExcp:
        prefix = QLatin1StringView("ER: ");
        break;
    }
    const QString line = StampedLine(prefix, text);
    AddMemoLine(line);
    if (fLogTransactionsToFile)
        WriteToFile(line);
}

int TTransactionLog::PendingSyncs()
{
    std::lock_guard lock(m_syncMutex);
    return static_cast<int>(m_syncWaits.size());
}

void TTransactionLog::FinishSync(const std::shared_ptr<SyncWait> &wait)
{
    {
        std::lock_guard lock(m_syncMutex);
        std::erase(m_syncWaits, wait);
    }
    std::lock_guard lock(wait->mutex);
    wait->done = true;
    wait->cv.notify_all();
}

void TTransactionLog::FinishFlushWaits()
{
    std::vector<std::shared_ptr<SyncWait>> waits;
    waits.swap(m_flushWaits);
    for (const auto &wait : waits)
        FinishSync(wait);
}

void TTransactionLog::StopSync()
{
    std::vector<std::shared_ptr<SyncWait>> waits;
    {
        std::lock_guard lock(m_syncMutex);
        m_syncStopped = true;
        waits.swap(m_syncWaits);
    }
    for (const auto &wait : waits) {
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->cv.notify_all();
    }
}

MemoSync::MemoSync(TLogType LogType, TTransactionLog *AMemo, const QString &AStr)
    : FMemo(AMemo), FStr(AStr), FLogType(LogType)
{
}

void MemoSync::Add(TLogType LogType, TTransactionLog *AMemo, const QString &AStr)
{
    MemoSync sync(LogType, AMemo, AStr);
    sync.Synchronize();
}

void MemoSync::DoSynchronize()
{
    FMemo->AddSyncLine(FLogType, FStr);
}

void MemoSync::Synchronize()
{
    if (!FMemo)
        return;
    if (QThread::currentThread() == FMemo->thread()) {
        DoSynchronize();
        return;
    }
    auto wait = std::make_shared<TTransactionLog::SyncWait>();
    {
        std::lock_guard lock(FMemo->m_syncMutex);
        if (FMemo->m_syncStopped)
            return;
        FMemo->m_syncWaits.push_back(wait);
    }
    // The step runs on the log's thread; if the log is destroyed first, the
    // posted call is dropped and the destructor has already released us.
    TTransactionLog *log = FMemo;
    QMetaObject::invokeMethod(
        log,
        [log, wait, step = *this]() mutable {
            bool cancelled;
            {
                std::lock_guard lock(wait->mutex);
                cancelled = wait->done;
            }
            if (!cancelled) {
                try {
                    step.DoSynchronize();
                } catch (...) {
                    // The caller only waits for the line; a failure to show it
                    // must not leave it waiting.
                }
            }
            // A line that waits for the memo releases its caller when it goes in.
            if (!cancelled && log->PendingLines() > 0)
                log->m_flushWaits.push_back(wait);
            else
                log->FinishSync(wait);
        },
        Qt::QueuedConnection);
    std::unique_lock lock(wait->mutex);
    wait->cv.wait(lock, [&wait] { return wait->done; });
}
