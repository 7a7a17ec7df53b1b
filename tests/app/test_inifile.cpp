// config.ini access: defaults for anything missing or malformed, letter case,
// keeping what the program does not touch, the locale's decimal separator,
// refused and failed saves.
#include "app/core/IniFile.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

class IniFileTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name = QStringLiteral("config.ini")) const { return m_dir.filePath(name); }

    void writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("config.ini")) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray readFile(const QString &name = QStringLiteral("config.ini")) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList folderEntries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault)
{
    {
        const TIniFile ini(path());
        EXPECT_FALSE(ini.SectionExists(QStringLiteral("Torvan")));
        EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM0")),
                  QStringLiteral("COM0"));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("Torvan"), QStringLiteral("AddressID"), 7), 7);
        EXPECT_TRUE(ini.ReadBool(QStringLiteral("Torvan"), QStringLiteral("AllowConcInput"), true));
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Torvan"), QStringLiteral("Pbar"), 29.96), 29.96);
    }
    EXPECT_FALSE(QFile::exists(path())) << "reading must not create the file";

    writeFile("[Torvan]\nPort=COM3\n");
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Modbus"), QStringLiteral("Port"), QStringLiteral("x")),
              QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Model"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Torvan"), QStringLiteral("Port")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Torvan"), QStringLiteral("Model")));
}

TEST_F(IniFileTest, MalformedValuesGiveTheDefault)
{
    writeFile("[S]\n"
              "int1=abc\nint2=1.5\nint3=\nint4=0x10\nint5=$1f\nint6= -12 \nint7=99999999999\n"
              "bool1=yes\nbool2=2\nbool3=0\nbool4=-1\n"
              "f1=abc\nf2=1,5\nf3= 2.5 \nf4=6.25E+01\nf5=1e999\nf6=\n"
              "s1=  padded  \ns2=\"COM3\"\ns3='x'\ns4=\"unbalanced\n");
    const TIniFile ini(path());
    const QString S = QStringLiteral("S");
    const struct
    {
        const char *key;
        int value;
    } ints[] = {{"int1", -5}, {"int2", -5},  {"int3", -5}, {"int4", 16},
                {"int5", 31}, {"int6", -12}, {"int7", -5}};
    for (const auto &c : ints)
        EXPECT_EQ(ini.ReadInteger(S, QLatin1String(c.key), -5), c.value) << c.key;

    EXPECT_TRUE(ini.ReadBool(S, QStringLiteral("bool1"), true));
    EXPECT_FALSE(ini.ReadBool(S, QStringLiteral("bool1"), false));
    EXPECT_TRUE(ini.ReadBool(S, QStringLiteral("bool2"), false));
    EXPECT_FALSE(ini.ReadBool(S, QStringLiteral("bool3"), true));
    EXPECT_TRUE(ini.ReadBool(S, QStringLiteral("bool4"), false));

    const struct
    {
        const char *key;
        double value;
    } floats[] = {{"f1", 7.5}, {"f2", 7.5}, {"f3", 2.5}, {"f4", 62.5}, {"f5", 7.5}, {"f6", 7.5}};
    for (const auto &c : floats)
        EXPECT_DOUBLE_EQ(ini.ReadFloat(S, QLatin1String(c.key), 7.5), c.value) << c.key;

    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s1"), QString()), QStringLiteral("padded"));
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s2"), QString()), QStringLiteral("COM3"));
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s3"), QString()), QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s4"), QString()), QStringLiteral("\"unbalanced"));
}

TEST_F(IniFileTest, NamesMatchInAnyLetterCaseAndWritesReplaceInPlace)
{
    writeFile("[TORVAN]\ntemp=41\nPORT=COM2\n[modbus]\nuseplclink=1\n");
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
              QStringLiteral("41"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("torvan"), QStringLiteral("port"), QString()),
              QStringLiteral("COM2"));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Modbus"), QStringLiteral("UsePlcLink"), false));

    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("42.5"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("TORVAN"), QStringLiteral("TEMP"), QString()),
              QStringLiteral("42.5"));
    ini.UpdateFile();
    const QByteArray saved = readFile();
    EXPECT_TRUE(saved.contains("[TORVAN]\ntemp=42.5\nPORT=COM2\n")) << saved.constData();
    EXPECT_EQ(saved.count("emp="), 1) << saved.constData();
    EXPECT_FALSE(saved.contains("[Torvan]"));
}

TEST_F(IniFileTest, KeepsWhatTheProgramDoesNotTouch)
{
    writeFile("; settings of the Torvan calculator\n"
              "\n"
              "[Torvan]\n"
              "; the last applied temperature\n"
              "Temp=40\n"
              "Custom=keep me\n"
              "[Site]\n"
              "# written by the plant's tools\n"
              "Operator=J. Smith\n"
              "[Alarms]\n"
              "TempBand=0.5\n"
              "\n"
              "; end of the file\n");
    {
        TIniFile ini(path());
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("45"));
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("DilutedOput"), QStringLiteral("40.02"));
        ini.WriteInteger(QStringLiteral("General"), QStringLiteral("ModbusType"), 1);
        ini.UpdateFile();
    }
    const QString text = QString::fromUtf8(readFile());
    // Every untouched line is still there, in its order.
    const char *const kept[] = {"; settings of the Torvan calculator",
                                "[Torvan]",
                                "; the last applied temperature",
                                "Temp=45",
                                "Custom=keep me",
                                "DilutedOput=40.02",
                                "[Site]",
                                "# written by the plant's tools",
                                "Operator=J. Smith",
                                "[Alarms]",
                                "TempBand=0.5",
                                "; end of the file"};
    qsizetype at = 0;
    for (const char *line : kept) {
        const qsizetype found = text.indexOf(QLatin1String(line), at);
        EXPECT_GE(found, at) << "missing or out of order: " << line << "\n" << text.toStdString();
        if (found >= 0)
            at = found;
    }
    EXPECT_TRUE(text.contains(QLatin1String("[General]\nModbusType=1")));
    EXPECT_EQ(text.count(QLatin1String("; end of the file")), 1);

    // A second save keeps them all again, without doubling anything.
    {
        TIniFile ini(path());
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("46"));
        ini.UpdateFile();
    }
    const QString again = QString::fromUtf8(readFile());
    EXPECT_EQ(again.count(QLatin1String("; end of the file")), 1) << again.toStdString();
    EXPECT_EQ(again.count(QLatin1String("; settings of the Torvan calculator")), 1) << again.toStdString();
    EXPECT_TRUE(again.contains(QLatin1String("Temp=46")));
}

TEST_F(IniFileTest, CommentOnlyFileKeepsItsCommentsOnce)
{
    writeFile("; nothing set yet\n; edit by hand\n");
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM4"));
    });
    const QString text = QString::fromUtf8(readFile());
    EXPECT_EQ(text.count(QLatin1String("; nothing set yet")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1String("; edit by hand")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("[Torvan]\nPort=COM4")));
}

TEST_F(IniFileTest, NewFileIsPlainUtf8)
{
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("40"));
        ini.WriteBool(QStringLiteral("Torvan"), QStringLiteral("AllowConcInput"), true);
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Label"),
                        QStringLiteral("(ng m\u00AD\u00B3)"));
    });
    const QByteArray bytes = readFile();
    EXPECT_EQ(bytes, QByteArray("[Torvan]\nTemp=40\nAllowConcInput=1\nLabel=(ng m\xC2\xAD\xC2\xB3)\n"));
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Label"), QString()),
              QStringLiteral("(ng m\u00AD\u00B3)"));
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("config.ini")}) << "no temporary file left";
}

TEST_F(IniFileTest, ForeignEncodingsAndLineEndsAreKept)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QByteArray expectPrefix;
    };
    const QString utf16Text = QStringLiteral("[Torvan]\r\nPort=COM5\r\nNote=\u00B0C\r\n");
    QByteArray utf16le("\xFF\xFE", 2);
    for (QChar c : utf16Text)
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    const Case cases[] = {
        {"utf-16le crlf", utf16le, QByteArray("\xFF\xFE", 2)},
        {"utf-8 bom",
         QByteArray("\xEF\xBB\xBF[Torvan]\nPort=COM5\nNote=\xC2\xB0"
                    "C\n"),
         QByteArray("\xEF\xBB\xBF")},
        {"ansi crlf",
         QByteArray("[Torvan]\r\nPort=COM5\r\nNote=\xB0"
                    "C\r\n"),
         QByteArray("[Torvan]\r\n")},
    };
    for (const Case &c : cases) {
        writeFile(c.bytes);
        {
            TIniFile ini(path());
            EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
                      QStringLiteral("COM5"))
                << c.name;
            EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Note"), QString()),
                      QStringLiteral("\u00B0C"))
                << c.name;
            ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
            ini.UpdateFile();
        }
        const QByteArray saved = readFile();
        EXPECT_TRUE(saved.startsWith(c.expectPrefix)) << c.name;
        const TIniFile ini(path());
        EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Note"), QString()),
                  QStringLiteral("\u00B0C"))
            << c.name;
        EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
                  QStringLiteral("41"))
            << c.name;
    }
    // The 8-bit file keeps its bytes and its CR LF line ends.
    EXPECT_TRUE(readFile().contains("Note=\xB0"
                                    "C\r\nTemp=41\r\n"))
        << readFile().constData();
}

TEST_F(IniFileTest, DecimalCommaLocaleRoundTrip)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteFloat(QStringLiteral("Alarms"), QStringLiteral("TempBand"), 0.5);
        ini.WriteFloat(QStringLiteral("Alarms"), QStringLiteral("DFlowBand"), 0.99);
        ini.WriteFloat(QStringLiteral("Alarms"), QStringLiteral("Whole"), 20);
        ini.WriteFloat(QStringLiteral("Alarms"), QStringLiteral("Tiny"), 2.5e-7);
    });
    EXPECT_TRUE(readFile().contains("TempBand=0,5\nDFlowBand=0,99\nWhole=20\nTiny=2,5E-7\n"))
        << readFile().constData();
    {
        const TIniFile ini(path());
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Alarms"), QStringLiteral("TempBand"), 9), 0.5);
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Alarms"), QStringLiteral("DFlowBand"), 9), 0.99);
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Alarms"), QStringLiteral("Tiny"), 9), 2.5e-7);
    }
    QLocale::setDefault(saved);
    // With a decimal point the comma is not a number: the default.
    const TIniFile ini(path());
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Alarms"), QStringLiteral("TempBand"), 9), 9);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Alarms"), QStringLiteral("Whole"), 9), 20);
}

TEST_F(IniFileTest, RefusedWriteNamesTheFile)
{
    // A folder that is a regular file cannot hold the file, whoever we are.
    writeFile("not a folder", QStringLiteral("blocker"));
    const QString target = path(QStringLiteral("blocker/config.ini"));
    TIniFile ini(target);
    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("40"));
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "the save did not fail";
    } catch (const EIniFileException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(target));
    }
    EXPECT_THROW(UseIniFile(path(QStringLiteral("missing/folder/config.ini")),
                            [](TIniFile &i) { i.WriteBool(QStringLiteral("A"), QStringLiteral("B"), true); }),
                 EIniFileException);
    // Nothing written means nothing to save, so no error.
    EXPECT_NO_THROW(UseIniFile(target, [](TIniFile &) {}));
    // A folder where the file should be is not overwritten.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("config.ini")));
    EXPECT_THROW(
        UseIniFile(path(), [](TIniFile &i) { i.WriteInteger(QStringLiteral("A"), QStringLiteral("B"), 1); }),
        EIniFileException);
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFile)
{
    const QByteArray old = "[Torvan]\nTemp=40\nPort=COM1\n";
    writeFile(old);
    TIniFile ini(path());
    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Note"), QString(4000, QLatin1Char('x')));

    // Let the file system refuse the write half-way: a file size limit makes
    // the write fail with EFBIG (as a full disk would), for root too.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool refused = false;
    try {
        ini.UpdateFile();
    } catch (const EIniFileException &) {
        refused = true;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(refused);
    EXPECT_EQ(readFile(), old);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("config.ini")}) << "no temporary file left";
    // The writes are still pending and go through once the file system allows.
    EXPECT_TRUE(ini.Modified());
    ini.UpdateFile();
    EXPECT_TRUE(readFile().startsWith(old));
    EXPECT_TRUE(readFile().contains("Note=xxxx"));
}

TEST_F(IniFileTest, SaveKeepsEditsMadeMeanwhileByHand)
{
    writeFile("[Torvan]\nTemp=40\n");
    TIniFile ini(path());
    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
    writeFile("[Torvan]\nTemp=40\nPort=COM9\n[Modbus]\nUsePlcLink=1\n");
    ini.UpdateFile();
    const TIniFile after(path());
    EXPECT_EQ(after.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
              QStringLiteral("41"));
    EXPECT_EQ(after.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
              QStringLiteral("COM9"));
    EXPECT_TRUE(after.ReadBool(QStringLiteral("Modbus"), QStringLiteral("UsePlcLink"), false));
}

TEST_F(IniFileTest, ValueWithLineBreakStaysOnItsLine)
{
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Port"),
                        QStringLiteral("COM1\n[Modbus]\r\nUsePlcLink=1"));
    });
    const TIniFile ini(path());
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Modbus")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
              QStringLiteral("COM1 [Modbus]  UsePlcLink=1"));
}

TEST_F(IniFileTest, UseIniFileDiscardsWritesWhenTheMethodRaises)
{
    writeFile("[Torvan]\nTemp=40\n");
    struct Failure
    {
    };
    EXPECT_THROW(UseIniFile(path(),
                            [](TIniFile &ini) {
                                ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"),
                                                QStringLiteral("99"));
                                throw Failure{};
                            }),
                 Failure);
    EXPECT_EQ(readFile(), QByteArray("[Torvan]\nTemp=40\n"));

    QString seen;
    UseIniFile(path(), [&](TIniFile &ini) {
        seen = ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString());
        ini.WriteInteger(QStringLiteral("Torvan"), QStringLiteral("AddressID"), 1);
    });
    EXPECT_EQ(seen, QStringLiteral("40"));
    EXPECT_EQ(readFile(), QByteArray("[Torvan]\nTemp=40\nAddressID=1\n"));
}

} // namespace
