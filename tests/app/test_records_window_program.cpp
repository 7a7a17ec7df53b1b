// The whole program: the main window's Records button opens the Records
// window on TorvanRecords.db in the files folder, and a range can be handed
// to it.
#include "app/TorvanProgram.h"
#include "common/RecordingMessageBoxes.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "ui/RecordsWindow.h"

#include <QDateTimeEdit>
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
    }
    SetProgramFolder(QString());
}

} // namespace
