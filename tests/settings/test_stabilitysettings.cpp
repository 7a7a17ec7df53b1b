// Section [Stability] of config.ini: the keys, their defaults, and a value
// the program cannot use (its default instead, and one message for all).
#include "settings/StabilitySettings.h"

#include "common/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *ini;
    TStabilitySettings expected;
    // Lines the message must hold; none: no message.
    std::vector<const char *> refused;
};

TEST(StabilitySettings, KeysDefaultsAndRefusedValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    const std::vector<Case> cases = {
        {"", {0.1, 1, 10}, {}},
        {"[Torvan]\nTemp=40\n", {0.1, 1, 10}, {}},
        {"[Stability]\nTempBandK=0.25\nFlowBandPercent=2.5\nHoldMinutes=0.05\n", {0.25, 2.5, 0.05}, {}},
        // Letter case of the section and keys does not count; zero is allowed.
        {"[stability]\ntempbandk=0\nholdminutes=0\n", {0, 1, 0}, {}},
        {"[Stability]\nTempBandK=abc\nFlowBandPercent=-1\nHoldMinutes=1441\n",
         {0.1, 1, 10},
         {"TempBandK=abc is not a number from 0 to 100; 0.1 is used instead.",
          "FlowBandPercent=-1 is not a number from 0 to 100; 1 is used instead.",
          "HoldMinutes=1441 is not a number from 0 to 1440; 10 is used instead."}},
        // An empty value is no number either; the good keys keep their values.
        {"[Stability]\nTempBandK=\nHoldMinutes=5\n",
         {0.1, 1, 5},
         {"TempBandK= is not a number from 0 to 100; 0.1 is used instead."}},
        // The moving window of the means: 30 s unless told, 0 to 3600 s.
        {"[Stability]\nAverageSeconds=12.5\n", {0.1, 1, 10, 12.5}, {}},
        {"[Stability]\nAverageSeconds=0\n", {0.1, 1, 10, 0}, {}},
        {"[Stability]\nAverageSeconds=3601\n",
         {0.1, 1, 10, 30},
         {"AverageSeconds=3601 is not a number from 0 to 3600; 30 is used instead."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini);
        file.close();
        QString message = QStringLiteral("left over");
        const TStabilitySettings s = ReadStabilitySettings(path, &message);
        EXPECT_EQ(s.TempBandK, c.expected.TempBandK);
        EXPECT_EQ(s.FlowBandPercent, c.expected.FlowBandPercent);
        EXPECT_EQ(s.HoldMinutes, c.expected.HoldMinutes);
        EXPECT_EQ(s.AverageSeconds, c.expected.AverageSeconds);
        if (c.refused.empty()) {
            EXPECT_EQ(message, QString());
            continue;
        }
        // One message: the section and the file first, then a line per key.
        const QStringList lines = message.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), qsizetype(c.refused.size() + 1)) << message.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Section [Stability] of %1:").arg(path));
        for (std::size_t i = 0; i < c.refused.size(); ++i)
            EXPECT_EQ(lines[qsizetype(i) + 1], QString::fromLatin1(c.refused[i]));
    }
    TStabilitySettings s;
    s.HoldMinutes = 0.05;
    EXPECT_EQ(s.HoldMs(), 3000);
    s.AverageSeconds = 2.5;
    EXPECT_EQ(s.AverageMs(), 2500);
}

} // namespace
