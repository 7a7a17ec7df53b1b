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
        store.AddEvent(now - 3600 * 1000, TRecordKind::Program, QStringLiteral("program started"));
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
        ASSERT_EQ(records->Rows().size(), 1u);
        EXPECT_EQ(records->Rows()[0].text, QStringLiteral("program started"));

        // Closed and opened again: the same window, read anew.
        records->close();
        program.window().btnRecords->click();
        EXPECT_EQ(program.recordsWindow(), records);
        EXPECT_TRUE(records->isVisible());

        // Opened on a range: the filter takes it.
        program.OpenRecords(now - 11 * 24 * 3600 * 1000LL, now);
        EXPECT_EQ(records->Rows().size(), 2u);
        EXPECT_EQ(records->FromEdit()->dateTime().toMSecsSinceEpoch() / 1000,
                  (now - 11 * 24 * 3600 * 1000LL) / 1000);
        EXPECT_TRUE(boxes.errors.isEmpty());
    }
    SetProgramFolder(QString());
}

} // namespace
