// The program without a window tells what the window shows in a box at start:
// a saturation basis config.ini names wrongly, and the one used instead, on
// its error lines (standard error under systemd, so the journal keeps it).
#include "service/ServiceProgram.h"
#include "settings/FilesFolder.h"

#include <QFile>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(ServiceNotices, AnUnknownBasisIsAnErrorLineAndTheDefaultBasisIsUsed)
{
    QLocale::setDefault(QLocale::c());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    struct Case
    {
        const char *file;
        QStringList errors;
    };
    const Case cases[] = {
        {"[Calc]\nSaturationBasis=NIST2006\n", {}},
        {"[Calc]\nSaturationBasis=NIST06\n",
         {"error: config.ini [Calc] SaturationBasis=NIST06 names no saturation basis (Torvan or NIST2006). "
          "The "
          "calculations use the Torvan basis."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        QStringList errors;
        {
            TServiceProgram service([&](const QString &line) {
                if (line.startsWith(QStringLiteral("error:")))
                    errors << line;
            });
        }
        EXPECT_EQ(errors, c.errors);
    }
    SetProgramFolder(QString());
}

// A config.ini the service can make little of is one error line at start,
// naming the file, which is left as it was: random bytes, all NULs, junk
// with a broken [General header (which used to fall back silently to a
// serial slave on COM1), and a file with no section the program reads.
TEST(ServiceNotices, ADamagedSettingsFileIsOneLineAndKeptAsItIs)
{
    QLocale::setDefault(QLocale::c());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetProgramFolder(dir.path());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    QByteArray random(2048, 0);
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *says; // in the line; empty: no line
    };
    const Case cases[] = {
        {"random bytes", random, "cannot be read in full"},
        {"all NULs", QByteArray(4096, '\0'), "holds no section the program reads"},
        {"a broken [General header", "junk\n[Modbus]\nUsePlcLink=1\n[General\nModbusType=1\n",
         "1 section header(s) without their closing ']' (the first on line 4)"},
        {"only foreign sections", "[Window]\nLeft=10\n", "holds no section the program reads"},
        {"a sound file", "[Torvan]\nModel=tvm_T400\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        QStringList errors;
        {
            TServiceProgram service([&](const QString &line) {
                if (line.startsWith(QStringLiteral("error:")) &&
                    line.contains(QStringLiteral("settings file")))
                    errors << line;
            });
        }
        if (*c.says == 0) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        } else {
            ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
            EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
            EXPECT_TRUE(errors[0].contains(QLatin1String(c.says))) << errors[0].toStdString();
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.bytes) << "the file was changed";
    }
    SetProgramFolder(QString());
}

} // namespace
