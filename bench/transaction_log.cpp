// Benchmark: the transaction log's screen, the cost of a line while the
// screen is nearly empty and once it holds its limit of 100,000 lines, and
// the memory of 100,000 lines. Three screens are measured in the same run:
//
//  - ours:   TTransactionLog with its TLogView (lines in a ring of strings,
//            only the rows painted are laid out);
//  - before: a QPlainTextEdit with a block limit of 100,000, given each batch
//            with one edit at the end of the document, scrolled as the log
//            did before it had its own view;
//  - list:   a QListView (uniform item sizes, no wrapping) over a list model
//            of a ring of strings, the other way to show lines without
//            laying out a document.
//
// Each screen is measured hidden (the link window closed, as it mostly is)
// and shown. Lines come as under PLC load: a few per event loop turn (8 by
// default), each a time-stamped serial-frame line, the screen taking the
// turn's lines at once; every turn runs the event loop (posted calls,
// layouts, painting when shown).
//
// Each screen runs in a child process of its own (this program started again
// with --screen), so the resident memory of one does not hide in another's
// freed heap.
//
// Figures: microseconds per line, wall clock and processor time (the latter
// steadier on a busy machine), over the first 10,000 lines ("empty") and over
// the lines after the first 100,000 ("full"), the ratio full/empty of the
// processor times, and the resident memory once 100,000 lines are in, less
// that before the first line.
//
// Usage: transaction_log [lines after the limit, default 50000] [lines per turn, default 8]
//        [--file: ours also appends every line to TransactionLog.txt]
#include "plc/TransactionLog.h"
#include "settings/FilesFolder.h"
#include "ui/LogView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>

namespace {

constexpr int kLimit = TTransactionLog::kMaxScreenLines;
constexpr int kEmptyLines = 10000;

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QByteArray frame(int i)
{
    QByteArray f = QByteArray::fromHex("0103000000020000");
    f[3] = static_cast<char>(i);
    f[6] = static_cast<char>(i * 7);
    f[7] = static_cast<char>(i >> 8);
    return f;
}

// A line as the log makes it.
QString stamped(const QString &text)
{
    return QStringLiteral("[%1] %2").arg(LogTimeStamp(), text);
}

// A screen under test: lines go in, a turn ends.
struct Screen
{
    virtual ~Screen() = default;
    virtual QWidget *widget() = 0;
    virtual void add(int i) = 0;
    virtual void endTurn() = 0;
    virtual int lines() const = 0;
};

struct OursScreen : Screen
{
    explicit OursScreen(bool file)
    {
        // As the link window shows the log.
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view.SetMaximumLineCount(kLimit);
        log.SetMemo(&view);
        log.SetLogTransactionsToFile(file);
    }
    QWidget *widget() override { return &view; }
    void add(int i) override { log.LogFrame(frame(i), i % 2 != 0); }
    // The log posts its own call for the turn's lines.
    void endTurn() override {}
    int lines() const override { return view.LineCount(); }
    TLogView view;
    TTransactionLog log;
};

// The log's screen as it was: a plain-text memo given each batch with one edit.
struct PlainTextScreen : Screen
{
    PlainTextScreen()
    {
        memo.setReadOnly(true);
        memo.setLineWrapMode(QPlainTextEdit::NoWrap);
        memo.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo.setUndoRedoEnabled(false);
        memo.setMaximumBlockCount(kLimit);
        memo.setCenterOnScroll(false);
    }
    QWidget *widget() override { return &memo; }
    void add(int i) override { pending.append(stamped(FrameText(frame(i), i % 2 != 0))); }
    void endTurn() override
    {
        if (pending.isEmpty())
            return;
        QScrollBar *bar = memo.verticalScrollBar();
        const bool visible = memo.isVisible();
        const bool atBottom = visible && bar->value() == bar->maximum();
        const int oldValue = bar->value();
        QTextDocument *doc = memo.document();
        const int oldBlocks = empty ? 0 : doc->blockCount();
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        if (!empty)
            cursor.insertBlock();
        cursor.insertText(pending.join(QLatin1Char('\n')));
        cursor.endEditBlock();
        const int added = static_cast<int>(pending.size());
        pending.clear();
        empty = false;
        if (atBottom) {
            bar->setValue(bar->maximum());
        } else if (visible) {
            const int dropped = oldBlocks + added - doc->blockCount();
            if (dropped > 0)
                bar->setValue(std::max(0, oldValue - dropped));
        }
    }
    int lines() const override { return memo.blockCount(); }
    QPlainTextEdit memo;
    QStringList pending;
    bool empty = true;
};

class RingModel : public QAbstractListModel
{
  public:
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return QVariant();
        return m_lines[static_cast<std::size_t>(index.row())];
    }
    // Appends the lines and drops the oldest beyond the limit; gives how many went.
    int append(const QStringList &lines)
    {
        const int n = static_cast<int>(m_lines.size());
        beginInsertRows(QModelIndex(), n, n + static_cast<int>(lines.size()) - 1);
        for (const QString &l : lines)
            m_lines.push_back(l);
        endInsertRows();
        const int dropped = std::max(0, static_cast<int>(m_lines.size()) - kLimit);
        if (dropped > 0) {
            beginRemoveRows(QModelIndex(), 0, dropped - 1);
            m_lines.erase(m_lines.begin(), m_lines.begin() + dropped);
            endRemoveRows();
        }
        return dropped;
    }

  private:
    std::deque<QString> m_lines;
};

struct ListScreen : Screen
{
    ListScreen()
    {
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.setWordWrap(false);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    QWidget *widget() override { return &view; }
    void add(int i) override { pending.append(stamped(FrameText(frame(i), i % 2 != 0))); }
    void endTurn() override
    {
        if (pending.isEmpty())
            return;
        QScrollBar *bar = view.verticalScrollBar();
        const bool visible = view.isVisible();
        const bool atBottom = visible && bar->value() == bar->maximum();
        const int oldValue = bar->value();
        const int dropped = model.append(pending);
        pending.clear();
        if (atBottom)
            view.scrollToBottom();
        else if (visible && dropped > 0)
            bar->setValue(std::max(0, oldValue - dropped));
    }
    int lines() const override { return model.rowCount(QModelIndex()); }
    RingModel model;
    QListView view;
    QStringList pending;
};

int run(const QString &kind, bool shown, int after, int perTurn, bool file)
{
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    std::unique_ptr<Screen> screen;
    if (kind == QLatin1String("ours"))
        screen = std::make_unique<OursScreen>(file);
    else if (kind == QLatin1String("before"))
        screen = std::make_unique<PlainTextScreen>();
    else
        screen = std::make_unique<ListScreen>();
    screen->widget()->resize(600, 400);
    if (shown)
        screen->widget()->show();
    QCoreApplication::processEvents();

    const long before = residentKiB();
    long memory = -1;
    struct Span
    {
        double wall = 0, processor = 0;
    };
    Span empty, full;
    QElapsedTimer t;
    std::clock_t cpu = 0;
    const auto start = [&] {
        t.start();
        cpu = std::clock();
    };
    const auto stop = [&](int lines) {
        return Span{static_cast<double>(t.nsecsElapsed()) / 1000.0 / lines,
                    static_cast<double>(std::clock() - cpu) * 1e6 / CLOCKS_PER_SEC / lines};
    };
    const int total = kLimit + after;
    int fullFrom = 0;
    bool emptyTaken = false;
    start();
    for (int i = 0; i < total;) {
        for (int k = 0; k < perTurn && i < total; ++k, ++i)
            screen->add(i);
        screen->endTurn();
        QCoreApplication::processEvents();
        if (!emptyTaken && i >= kEmptyLines) {
            empty = stop(i);
            emptyTaken = true;
        }
        if (memory < 0 && i >= kLimit) {
            memory = residentKiB() - before;
            fullFrom = i;
            start();
        }
    }
    full = stop(std::max(1, total - fullFrom));
    std::printf("%-7s %-6s %9.1f %9.1f %9.1f %9.1f %8.2f %10ld %9d\n", qPrintable(kind),
                shown ? "shown" : "hidden", empty.wall, empty.processor, full.wall, full.processor,
                full.processor / empty.processor, memory, screen->lines());
    std::fflush(stdout);
    SetProgramFolder(QString());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QStringList numbers;
    for (const QString &a : args.mid(1))
        if (!a.startsWith(QLatin1String("--")))
            numbers << a;
    const int after = numbers.size() > 0 && numbers[0].toInt() > 0 ? numbers[0].toInt() : 50000;
    const int perTurn = numbers.size() > 1 && numbers[1].toInt() > 0 ? numbers[1].toInt() : 8;
    const bool file = args.contains(QStringLiteral("--file"));
    const qsizetype screenAt = args.indexOf(QStringLiteral("--screen"));
    if (screenAt > 0 && screenAt + 2 < args.size())
        return run(args[screenAt + 1], args[screenAt + 2] == QLatin1String("shown"), after, perTurn, file);

    std::printf("Transaction log screen: %d lines kept, %d lines per event loop turn, %d lines after the "
                "limit%s\n",
                kLimit, perTurn, after, file ? "; ours also writes TransactionLog.txt" : "");
    std::printf("us per line over the first %d lines (empty) and after the first %d (full); memory at %d "
                "lines\n",
                kEmptyLines, kLimit, kLimit);
    std::printf("%-7s %-6s %9s %9s %9s %9s %8s %10s %9s\n", "screen", "view", "empty", "empty", "full",
                "full", "full/", "memory", "lines");
    std::printf("%-7s %-6s %9s %9s %9s %9s %8s %10s %9s\n", "", "", "wall", "cpu", "wall", "cpu", "empty",
                "KiB", "held");
    std::fflush(stdout);
    for (const char *screen : {"before", "list", "ours"}) {
        for (const char *view : {"hidden", "shown"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            child.setStandardErrorFile(QProcess::nullDevice());
            // The numbers first: they are read by position.
            QStringList childArgs{QString::number(after), QString::number(perTurn),
                                  QStringLiteral("--screen"), QString::fromLatin1(screen),
                                  QString::fromLatin1(view)};
            if (file)
                childArgs << QStringLiteral("--file");
            child.start(QCoreApplication::applicationFilePath(), childArgs);
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                std::printf("%-7s %-6s (failed)\n", screen, view);
        }
    }
    return 0;
}
