// The Records window, driven offscreen, on a real TorvanRecords.db written by
// the store in a temporary folder: the filter, the details of a row, the CSV
// export, the report request and a database that cannot be read.
#include "common/RecordingMessageBoxes.h"
#include "common/ScriptedFileDialogs.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "ui/CalibrationReport.h"
#include "ui/RecordsWindow.h"
#include "widgets/FileDialogs.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// 2025-06-03 10:00:00 local time: the window shows local times.
qint64 Base()
{
    return QDateTime(QDate(2025, 6, 3), QTime(10, 0, 0)).toMSecsSinceEpoch();
}
constexpr qint64 kSecond = 1000, kHour = 3600 * kSecond;

TRecordApply SomeApply()
{
    TRecordApply a;
    a.origin = QStringLiteral("operator");
    a.setPoints = {{QStringLiteral("Temperature"), QStringLiteral("40"), QStringLiteral("41"),
                    QStringLiteral("taken"), QString()},
                   {QStringLiteral("Reservoir flow"), QStringLiteral("6"), QStringLiteral("5"),
                    QStringLiteral("refused"), QStringLiteral("exception 04 Slave Device Failure")}};
    return a;
}

TRecordStretch SomeStretch()
{
    TRecordStretch s;
    s.startMs = Base() + 5 * kSecond;
    s.endMs = Base() + 65 * kSecond;
    s.stat[tcTemperature] = {60, 40.01, 0.02, 39.98, 40.04};
    s.stat[tcReservoirFlow] = {60, 5.002, 0.004, 4.99, 5.01};
    s.stat[tcDilutionFlow] = {60, 6.01, 0.01, 5.99, 6.03};
    s.delivered = 12.34;
    s.deliveredU = 0.8;
    s.unit = QStringLiteral("ug/m3");
    s.basis = QStringLiteral("Torvan");
    s.model = QStringLiteral("T400");
    s.budget = {{QStringLiteral("Temperature"), 40.01, QStringLiteral("\u00B0C"), 0.05, QStringLiteral("K"),
                 0.5, 0.025}};
    return s;
}

class RecordsWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
        path = dir.filePath(RecordsFileName());
        ASSERT_TRUE(store.Open(path));
        // One event of each kind within the first minute, and a late one.
        store.AddEvent(Base(), TRecordKind::Program, QStringLiteral("program started"));
        store.AddEvent(Base() + 1 * kSecond, TRecordKind::Link, QStringLiteral("device port ttyUSB0 opened"));
        store.AddEvent(Base() + 2 * kSecond, TRecordKind::Setup,
                       QStringLiteral("Setup: port ttyUSB0, model T400, address 1"));
        // Not on a whole second: a range that ends at 10:00:03 holds it.
        store.AddApply(Base() + 3400, SomeApply());
        store.AddAlarm(Base() + 4 * kSecond, TRecordAlarm{0x0000, 0x0011});
        store.AddStretch(SomeStretch());
        store.AddEvent(Base() + 2 * kHour, TRecordKind::Program, QStringLiteral("program stopped"));
        ASSERT_TRUE(store.Flush());
    }
    void TearDown() override
    {
        window.reset();
        SetProgramFolder(QString());
    }

    TRecordsWindow &Open()
    {
        window = std::make_unique<TRecordsWindow>(path);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    // Sets the filter through its controls and presses Refresh.
    void Filter(qint64 fromMs, qint64 toMs, const std::vector<TRecordKind> &kinds, const QString &text)
    {
        window->FromEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(fromMs));
        window->ToEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(toMs));
        for (int k = 0; k < kRecordKindCount; ++k) {
            QCheckBox *box = window->KindBox(TRecordKind(k));
            const bool wanted = std::find(kinds.begin(), kinds.end(), TRecordKind(k)) != kinds.end();
            if (box->isChecked() != wanted)
                QTest::mouseClick(box, Qt::LeftButton);
            ASSERT_EQ(box->isChecked(), wanted);
        }
        window->TextEdit()->clear();
        QTest::keyClicks(window->TextEdit(), text);
        QTest::mouseClick(window->RefreshButton(), Qt::LeftButton);
    }
    // A cell of the table as it shows it.
    QString Cell(int row, int column) const
    {
        const QAbstractItemModel *m = window->Table()->model();
        return m->data(m->index(row, column)).toString();
    }
    // The Kind column, top to bottom.
    QStringList Kinds() const
    {
        QStringList kinds;
        for (int r = 0; r < window->Table()->model()->rowCount(); ++r)
            kinds << Cell(r, 1);
        return kinds;
    }
    // Clicks the row whose Kind column says kind (the first one).
    void ClickRow(const QString &kind)
    {
        const QStringList kinds = Kinds();
        const int row = int(kinds.indexOf(kind));
        ASSERT_GE(row, 0) << kind.toStdString();
        QTableView *t = window->Table();
        t->scrollTo(t->model()->index(row, 0));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {},
                          t->visualRect(t->model()->index(row, 2)).center());
    }

    QTemporaryDir dir;
    QString path;
    RecordingMessageBoxes boxes;
    TRecordStore store;
    std::unique_ptr<TRecordsWindow> window;
};

const std::vector<TRecordKind> kAllKinds = {TRecordKind::Program, TRecordKind::Link,  TRecordKind::Setup,
                                            TRecordKind::Apply,   TRecordKind::Alarm, TRecordKind::Stable};

TEST_F(RecordsWindowTest, FilterByKindTextAndRange)
{
    Open();
    struct Case
    {
        const char *what;
        qint64 fromMs, toMs;
        std::vector<TRecordKind> kinds;
        QString text;
        QStringList shown; // the Kind column
    };
    const Case cases[] = {
        {"the first hour, every kind",
         Base(),
         Base() + kHour,
         kAllKinds,
         {},
         {"Program", "Link", "Setup", "Apply", "Alarm", "Stable"}},
        {"two kinds",
         Base(),
         Base() + kHour,
         {TRecordKind::Apply, TRecordKind::Alarm},
         {},
         {"Apply", "Alarm"}},
        {"text in another letter case", Base(), Base() + 3 * kHour, kAllKinds, "TTYUSB0", {"Link", "Setup"}},
        {"text and kind", Base(), Base() + 3 * kHour, {TRecordKind::Setup}, "ttyusb0", {"Setup"}},
        {"the whole second the end shows",
         Base() + 3 * kSecond,
         Base() + 3 * kSecond,
         kAllKinds,
         {},
         {"Apply"}},
        {"the late event only", Base() + kHour, Base() + 3 * kHour, kAllKinds, {}, {"Program"}},
        {"no kind ticked", Base(), Base() + 3 * kHour, {}, {}, {}},
        {"text no row holds", Base(), Base() + 3 * kHour, kAllKinds, "no such text", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Filter(c.fromMs, c.toMs, c.kinds, c.text);
        EXPECT_EQ(Kinds(), c.shown);
        EXPECT_EQ(int(window->Rows().size()), int(c.shown.size()));
    }
    EXPECT_TRUE(window->Error().isEmpty());
    EXPECT_TRUE(boxes.errors.isEmpty());

    // Times in local time, oldest first; the text as the store wrote it.
    Filter(Base(), Base() + 3 * kHour, kAllKinds, {});
    EXPECT_EQ(Cell(0, 0), QStringLiteral("2025-06-03 10:00:00"));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("program started"));
    EXPECT_EQ(Cell(3, 0), QStringLiteral("2025-06-03 10:00:03"));
    EXPECT_EQ(Cell(6, 0), QStringLiteral("2025-06-03 12:00:00"));
    EXPECT_EQ(Cell(6, 2), QStringLiteral("program stopped"));
    EXPECT_EQ(window->Table()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Time"));
}

// The range starts at the last seven days up to now, and its end follows the
// present time at each refresh until it is set by hand.
TEST_F(RecordsWindowTest, DefaultRangeIsTheLastWeekUpToNow)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    store.AddEvent(now - 8 * 24 * kHour, TRecordKind::Program, QStringLiteral("eight days ago"));
    store.AddEvent(now - kHour, TRecordKind::Program, QStringLiteral("an hour ago"));
    ASSERT_TRUE(store.Flush());
    TRecordsWindow &w = Open();
    ASSERT_EQ(w.Rows().size(), 1u);
    EXPECT_EQ(w.Rows()[0].text, QStringLiteral("an hour ago"));

    // An event after the second the window opened in shows at the next refresh.
    QTest::qWait(1100);
    store.AddEvent(QDateTime::currentMSecsSinceEpoch(), TRecordKind::Link, QStringLiteral("just now"));
    ASSERT_TRUE(store.Flush());
    w.Refresh();
    ASSERT_EQ(w.Rows().size(), 2u);
    EXPECT_EQ(w.Rows()[1].text, QStringLiteral("just now"));

    // A range set by hand stays.
    w.SetRange(Base(), Base() + kHour);
    w.Refresh();
    EXPECT_EQ(w.ToEdit()->dateTime().toMSecsSinceEpoch(), Base() + kHour);
    EXPECT_EQ(w.Rows().size(), 6u);
}

// Many rows: the table shows the newest at the bottom, in sight.
TEST_F(RecordsWindowTest, ScrolledToTheNewest)
{
    for (int i = 0; i < 500; ++i)
        store.AddEvent(Base() + kHour + i * kSecond, TRecordKind::Link, QStringLiteral("line %1").arg(i));
    ASSERT_TRUE(store.Flush());
    TRecordsWindow &w = Open();
    w.SetRange(Base(), Base() + 3 * kHour);
    ASSERT_EQ(w.Rows().size(), 507u);
    QCoreApplication::processEvents();
    const QScrollBar *bar = w.Table()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(RecordsWindowTest, SelectingARowShowsItsDetails)
{
    Open();
    Filter(Base(), Base() + 3 * kHour, kAllKinds, {});
    EXPECT_TRUE(window->Details()->toPlainText().isEmpty());
    struct Case
    {
        QString kind;
        QStringList lines; // each a line of the details
    };
    const Case cases[] = {
        {"Apply",
         {"Origin: operator", "  Temperature: 40 \u2192 41, taken",
          "  Reservoir flow: 6 \u2192 5, refused (exception 04 Slave Device Failure)"}},
        {"Alarm",
         {"Alarm word before: 0x0000", "Alarm word after: 0x0011",
          "Set: device port closed, no temperature reading", "Cleared: none"}},
        {"Stable",
         {"Start: 2025-06-03 10:00:05", "End: 2025-06-03 10:01:05", "Duration: 1 min 0 s",
          "  Temperature: mean 40.01, sd 0.02, min 39.98, max 40.04 (n = 60)",
          "  Reservoir flow: mean 5.002, sd 0.004, min 4.99, max 5.01 (n = 60)", "  Pressure: no readings",
          "Delivered concentration: 12.34 \u00B1 0.8 ug/m3 (k = 2)", "Unit: ug/m3", "Basis: Torvan",
          "Model: T400",
          "  Temperature: 40.01 \u00B0C, u = 0.05 K, sensitivity 0.5, contribution 0.025 ug/m3"}},
        {"Setup", {"Setup: port ttyUSB0, model T400, address 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        ClickRow(c.kind);
        const QStringList shown = window->Details()->toPlainText().split(QLatin1Char('\n'));
        for (const QString &line : c.lines)
            EXPECT_TRUE(shown.contains(line)) << line.toStdString() << "\nin:\n"
                                              << shown.join(QLatin1Char('\n')).toStdString();
    }

    // A refresh keeps the selected row and its details, and shows what the
    // store committed since.
    ClickRow(QStringLiteral("Apply"));
    const QString applyDetails = window->Details()->toPlainText();
    store.AddEvent(Base() + 10 * kSecond, TRecordKind::Link, QStringLiteral("device port ttyUSB0 lost"));
    ASSERT_TRUE(store.Flush());
    QTest::mouseClick(window->RefreshButton(), Qt::LeftButton);
    EXPECT_EQ(window->Rows().size(), 8u);
    EXPECT_EQ(window->Details()->toPlainText(), applyDetails);
    const QModelIndexList selected = window->Table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(Cell(selected[0].row(), 1), QStringLiteral("Apply"));
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(RecordsWindowTest, ExportWritesTheRowsShown)
{
    ScriptedFileDialogs dialogs;
    // Something there before is replaced whole.
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    {
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
    }
    Open();
    Filter(Base(), Base() + 3 * kHour, {TRecordKind::Apply, TRecordKind::Alarm, TRecordKind::Program}, {});
    ASSERT_EQ(Kinds(), QStringList({"Program", "Apply", "Alarm", "Program"}));
    dialogs.answer = out;
    QTest::mouseClick(window->ExportButton(), Qt::LeftButton);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();

    // The dialog opens in the files folder on a name with today's date.
    ASSERT_EQ(dialogs.suggestions.size(), 1);
    EXPECT_EQ(QFileInfo(dialogs.suggestions[0]).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(dialogs.suggestions[0]).fileName(),
              QStringLiteral("TorvanRecords-%1.csv").arg(QDate::currentDate().toString("yyyyMMdd")));

    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    EXPECT_EQ(csv, RecordEventsCsv(window->Rows()));
    QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 6); // header, four rows, and nothing after the last line's end
    EXPECT_EQ(lines[0], QByteArray("Time (UTC),Kind,Text\r"));
    EXPECT_TRUE(lines[1].contains(",Program,program started")) << lines[1].constData();
    EXPECT_TRUE(lines[2].contains(",Apply,")) << lines[2].constData();
    EXPECT_TRUE(lines[3].contains(",Alarm,")) << lines[3].constData();
    EXPECT_TRUE(lines[4].contains(",Program,program stopped")) << lines[4].constData();
    EXPECT_TRUE(lines[5].isEmpty());

    // Cancelled: nothing written, no box.
    dialogs.answer.reset();
    window->ExportClick();
    EXPECT_TRUE(boxes.errors.isEmpty());
}

// A file that cannot be written is one error box with the reason, and leaves
// nothing behind, neither the file nor a temporary one beside it.
TEST_F(RecordsWindowTest, FailingExportGivesAnErrorBoxAndNoFile)
{
    ScriptedFileDialogs dialogs;
    QFile plain(dir.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    Open();
    Filter(Base(), Base() + 3 * kHour, kAllKinds, {});
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString targets[] = {
        QStringLiteral("/proc/self/records.csv"),            // a folder even root cannot write
        dir.filePath(QStringLiteral("missing/records.csv")), // no such folder
        dir.filePath(QStringLiteral("a-file/records.csv")),  // a file where the folder should be
    };
    for (const QString &target : targets) {
        SCOPED_TRACE(target.toStdString());
        boxes.errors.clear();
        dialogs.answer = target;
        QTest::mouseClick(window->ExportButton(), Qt::LeftButton);
        ASSERT_EQ(boxes.errors.size(), 1);
        const QString lead = QStringLiteral("Cannot create file \"%1\". ").arg(target);
        EXPECT_TRUE(boxes.errors[0].startsWith(lead)) << boxes.errors[0].toStdString();
        EXPECT_GT(boxes.errors[0].size(), lead.size()); // and the reason
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

TEST_F(RecordsWindowTest, ReportPassesTheSelectedStretchOrTheRange)
{
    Open();
    EXPECT_FALSE(window->ReportButton()->isEnabled());
    std::vector<TRecordReportRequest> requests;
    window->SetReportHandler([&](const TRecordReportRequest &r) { requests.push_back(r); });
    ASSERT_TRUE(window->ReportButton()->isEnabled());
    Filter(Base(), Base() + 3 * kHour, kAllKinds, {});

    // No row selected: the range, its end's whole second included.
    QTest::mouseClick(window->ReportButton(), Qt::LeftButton);
    // A stable stretch: its own start and end, and its event.
    ClickRow(QStringLiteral("Stable"));
    const qint64 stretchId = window->Rows()[std::size_t(window->Table()->currentIndex().row())].id;
    ASSERT_NE(stretchId, 0);
    QTest::mouseClick(window->ReportButton(), Qt::LeftButton);
    // Another kind of row (an Apply): the range again, but only once the
    // operator has been told what the report will cover and agreed.
    ClickRow(QStringLiteral("Apply"));
    boxes.answers = {false};
    QTest::mouseClick(window->ReportButton(), Qt::LeftButton);
    ASSERT_EQ(boxes.questions.size(), 1);
    EXPECT_EQ(boxes.questions[0], ReportCoverageQuestion(Base(), Base() + 3 * kHour + 999));
    EXPECT_TRUE(boxes.questions[0].startsWith(QStringLiteral(
        "The selected row is not a stable stretch. The report will cover the time range from ")));
    EXPECT_TRUE(boxes.questions[0].contains(QStringLiteral("(3 h 0 min)")))
        << boxes.questions[0].toStdString();
    EXPECT_EQ(requests.size(), 2u); // declined: nothing written
    boxes.answers = {true};
    QTest::mouseClick(window->ReportButton(), Qt::LeftButton);

    const TRecordReportRequest range{Base(), Base() + 3 * kHour + 999, std::nullopt};
    const TRecordReportRequest stretch{Base() + 5 * kSecond, Base() + 65 * kSecond, stretchId};
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], range);
    EXPECT_EQ(requests[1], stretch);
    EXPECT_EQ(requests[2], range);

    // From after To: a box, and nothing asked of the handler.
    window->Table()->clearSelection();
    window->FromEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(Base() + kHour));
    window->ToEdit()->setDateTime(QDateTime::fromMSecsSinceEpoch(Base()));
    QTest::mouseClick(window->ReportButton(), Qt::LeftButton);
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(boxes.errors, QStringList{"The range's start (From) is after its end (To)."});

    window->SetReportHandler({});
    EXPECT_FALSE(window->ReportButton()->isEnabled());
}

// A database that does not exist yet, or is no database, shows the reader's
// reason in the window: no box, no rows, and the window does not create it.
TEST_F(RecordsWindowTest, UnreadableDatabaseShowsTheReadersError)
{
    const QString missing = dir.filePath(QStringLiteral("none.db"));
    const QString garbage = dir.filePath(QStringLiteral("garbage.db"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    }
    for (const QString &p : {missing, garbage}) {
        SCOPED_TRACE(p.toStdString());
        const QString expected = TRecordReader(p).Error();
        ASSERT_FALSE(expected.isEmpty());
        TRecordsWindow w(p);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(w.Error(), expected);
        EXPECT_TRUE(w.ErrorLabel()->isVisible());
        EXPECT_EQ(w.ErrorLabel()->text(), expected);
        EXPECT_EQ(w.Table()->model()->rowCount(), 0);
        // Refresh and a click on the empty table: still no box.
        QTest::mouseClick(w.RefreshButton(), Qt::LeftButton);
        QTest::mouseClick(w.Table()->viewport(), Qt::LeftButton);
        EXPECT_EQ(w.Error(), expected);
        EXPECT_TRUE(boxes.errors.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(missing));

    // Once the database is there, a refresh shows its rows and the reason goes.
    TRecordsWindow w(missing);
    TRecordStore later;
    ASSERT_TRUE(later.Open(missing));
    later.AddEvent(QDateTime::currentMSecsSinceEpoch() - kHour, TRecordKind::Program,
                   QStringLiteral("started"));
    ASSERT_TRUE(later.Flush());
    w.Refresh();
    EXPECT_TRUE(w.Error().isEmpty());
    EXPECT_TRUE(w.ErrorLabel()->isHidden());
    EXPECT_EQ(w.Rows().size(), 1u);
}

} // namespace
