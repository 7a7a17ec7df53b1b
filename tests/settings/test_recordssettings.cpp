// Section [Records] of config.ini: how long the readings are kept, and a
// value the program cannot use (its default instead, and a message).
#include "settings/RecordsSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Writes a small config.ini for each case into a temporary folder, reads it back through
// ReadRecordsSettings, and checks the returned days together with the message. The first test
// covers RetentionDays, the second EventRetentionDays, where 0 in the result means no limit.
TEST(RecordsSettings, RetentionDaysDefaultAndRefusedValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // The limits are tried from both sides: 36500 passes, 0 and 36501 do not. A missing key gives
    // 400 silently, but a key with an empty value gives 400 with a message.
    const struct
    {
        const char *ini;
        int days;
        bool refused;
    } cases[] = {
        {"", 400, false},
        {"[Records]\nRetentionDays=30\n", 30, false},
        {"[records]\nretentiondays= 36500 \n", 36500, false},
        {"[Records]\nRetentionDays=0\n", 400, true},
        {"[Records]\nRetentionDays=36501\n", 400, true},
        {"[Records]\nRetentionDays=2.5\n", 400, true},
        {"[Records]\nRetentionDays=\n", 400, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini);
        // Closing flushes the text to disk before the reader opens the file by its path.
        file.close();
        // Starts non-empty to show that a good read clears the caller's string.
        QString message = QStringLiteral("left over");
        EXPECT_EQ(ReadRecordsSettings(path, &message).RetentionDays, c.days);
        if (!c.refused) {
            EXPECT_EQ(message.toStdString(), "");
            continue;
        }
        EXPECT_TRUE(message.startsWith(QStringLiteral("Section [Records] of %1:\nRetentionDays=").arg(path)))
            << message.toStdString();
        EXPECT_TRUE(
            message.endsWith(QStringLiteral(" is not a whole number from 1 to 36500; 400 is used instead.")))
            << message.toStdString();
    }
}

// Events are kept for ever without the key; a number of days sets a limit,
// and a value the program cannot use keeps them for ever, with a message.
TEST(RecordsSettings, EventRetentionDaysDefaultsToForEver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    const struct
    {
        const char *ini;
        // 0 is the result for "for ever", yet EventRetentionDays=0 in the file is refused: it
        // gives the same 0, plus a message.
        int days;
        const char *message;
    } cases[] = {
        {"[Records]\nRetentionDays=30\n", 0, ""},
        {"[Records]\nEventRetentionDays=3650\n", 3650, ""},
        {"[Records]\nEventRetentionDays=0\n", 0,
         "EventRetentionDays=0 is not a whole number from 1 to 36500; for ever is used instead."},
        {"[Records]\nEventRetentionDays=x\nRetentionDays=0\n", 0,
         "RetentionDays=0 is not a whole number from 1 to 36500; 400 is used instead."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini);
        file.close();
        QString message;
        EXPECT_EQ(ReadRecordsSettings(path, &message).EventRetentionDays, c.days);
        // An empty expected text is contained in every string, so for those cases only the next
        // check proves that no message came.
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
        EXPECT_EQ(message.isEmpty(), *c.message == 0) << message.toStdString();
    }
}

} // namespace
