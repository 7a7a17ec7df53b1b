// Section [Records] of config.ini: how long the readings are kept, and a
// value the program cannot use (its default instead, and a message).
#include "settings/RecordsSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(RecordsSettings, RetentionDaysDefaultAndRefusedValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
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
        file.close();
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

} // namespace
