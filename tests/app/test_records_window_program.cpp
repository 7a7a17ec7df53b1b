// The whole program: the main window's Records button opens the Records
// window on TorvanRecords.db in the files folder, and a range can be handed
// to it.
#include "app/TorvanProgram.h"
#include "app/trend/TrendView.h"
#include "common/RecordingMessageBoxes.h"
#include "common/ScriptedFileDialogs.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "ui/RecordsWindow.h"

#include <QDateTimeEdit>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QStringList Texts(const TRecordsWindow &window)
{
    QStringList texts;
    for (const TRecordEvent &e : window.Rows())
        texts << e.text;
    return texts;
}

TEST(RecordsProgram, RecordsButtonOpensTheWindowOnTheFilesFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    RecordingMessageBoxes boxes;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        TRecordStore store;
        ASSERT_TRUE(store.Open(dir.filePath(QStringLiteral("TorvanRecords.db"))));
        store.AddEvent(now - 3600 * 1000, TRecordKind::Program, QStringLiteral("an hour ago"));
        store.AddEvent(now - 10 * 24 * 3600 * 1000LL, TRecordKind::Program, QStringLiteral("long ago"));
        ASSERT_TRUE(store.Flush());
    }
    {
        TTorvanProgram program;
        EXPECT_EQ(program.recordsWindow(), nullptr);
        program.window().btnRecords->click();
        TRecordsWindow *records = program.recordsWindow();
        ASSERT_NE(records, nullptr);
        EXPECT_TRUE(records->isVisible());
        EXPECT_TRUE(records->isWindow());
        EXPECT_EQ(records->parentWidget(), &program.window());
        EXPECT_TRUE(records->Error().isEmpty()) << records->Error().toStdString();
        // Within the last week only (the program records its own start too).
        EXPECT_TRUE(Texts(*records).contains(QStringLiteral("an hour ago")));
        EXPECT_FALSE(Texts(*records).contains(QStringLiteral("long ago")));

        // Closed, the program records on; opened again: the same window, read anew.
        records->close();
        program.records().AddEvent(QDateTime::currentMSecsSinceEpoch(), TRecordKind::Link,
                                   QStringLiteral("while closed"));
        ASSERT_TRUE(program.records().Flush());
        program.window().btnRecords->click();
        EXPECT_EQ(program.recordsWindow(), records);
        EXPECT_TRUE(records->isVisible());
        EXPECT_TRUE(Texts(*records).contains(QStringLiteral("while closed")));

        // Opened on a range: the filter takes it.
        program.OpenRecords(now - 11 * 24 * 3600 * 1000LL, now);
        EXPECT_TRUE(Texts(*records).contains(QStringLiteral("long ago")));
        EXPECT_EQ(records->FromEdit()->dateTime().toMSecsSinceEpoch() / 1000,
                  (now - 11 * 24 * 3600 * 1000LL) / 1000);
        EXPECT_TRUE(boxes.errors.isEmpty());

        // The trend view's Records... button opens the same window.
        records->close();
        program.btnTrendClick();
        program.trendView()->RecordsButton()->click();
        EXPECT_EQ(program.recordsWindow(), records);
        EXPECT_TRUE(records->isVisible());

        // Report... writes the calibration report of the filter's range, with
        // the program's version and files folder.
        ScriptedFileDialogs dialogs;
        dialogs.answer = dir.filePath(QStringLiteral("report.pdf"));
        boxes.inputAnswers.push_back(QStringLiteral("A. Tester")); // no [Report] Operator: asked
        ASSERT_TRUE(records->ReportButton()->isEnabled());
        records->ReportButton()->click();
        EXPECT_EQ(boxes.inputs, QStringList{"Operator's name for the report:"});
        EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();
        ASSERT_EQ(dialogs.suggestions.size(), 1);
        EXPECT_EQ(QFileInfo(dialogs.suggestions[0]).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        QProcess text;
        text.start(QStringLiteral("/usr/bin/pdftotext"),
                   {dir.filePath(QStringLiteral("report.pdf")), QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(60000));
        const QString pdf = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(pdf.contains(QStringLiteral("Torvan calibration report"))) << pdf.toStdString();
        EXPECT_TRUE(pdf.contains(QStringLiteral(TORVAN_PROJECT_VERSION)));
    }
    SetProgramFolder(QString());
}

} // namespace
