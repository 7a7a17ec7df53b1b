// config.ini access: defaults for anything missing or malformed, letter case,
// keeping what the program does not touch, the locale's decimal separator,
// refused and failed saves.
#include "settings/IniFile.h"

#include "common/RecordingMessageBoxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixture for driving TIniFile against real files. GoogleTest builds a new object for each test,
// so a test starts in an empty folder of its own, which goes with the object. Tests put raw bytes
// on disk, work through TIniFile or UseIniFile, and then compare raw bytes again, so encodings,
// line ends and untouched lines are checked without relying on the class's own reader.
class IniFileTest : public ::testing::Test
{
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes to a path
    // made from an invalid folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Only joins the name to the folder and checks nothing, so it also serves for files that do
    // not exist yet and for names with a subfolder, such as "blocker/config.ini".
    QString path(const QString &name = QStringLiteral("config.ini")) const { return m_dir.filePath(name); }

    // Replaces the file with exactly these bytes. A literal passed here turns into a QByteArray
    // that ends at its first NUL, so contents with NUL bytes must come as a QByteArray built with
    // a length. The assertion inside leaves only this helper; the calling test goes on.
    void writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("config.ini")) const
    {
        // Opened without QIODevice::Text, so LF, CR LF and NUL reach the disk as given. WriteOnly
        // cuts off the former contents, and the destructor closes the file before the code under
        // test opens it.
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Gives an empty array for a file that cannot be opened as well as for an empty one, so a test
    // that must tell the two apart has to check existence itself.
    QByteArray readFile(const QString &name = QStringLiteral("config.ini")) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Lists hidden files too, so a leftover temporary file shows up whatever its name. Folders are
    // left out, and the order ignores letter case.
    QStringList folderEntries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

// Goes through three kinds of absence: no file, a file without the section, and a section without
// the key. Each read hands back the default it was given.
TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault)
{
    {
        // This object is built while no config.ini exists; the braces end its life before the
        // check that reading created nothing.
        const TIniFile ini(path());
        EXPECT_FALSE(ini.SectionExists(QStringLiteral("Torvan")));
        EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM0")),
                  QStringLiteral("COM0"));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("Torvan"), QStringLiteral("AddressID"), 7), 7);
        EXPECT_TRUE(ini.ReadBool(QStringLiteral("Torvan"), QStringLiteral("AllowConcInput"), true));
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Torvan"), QStringLiteral("Pbar"), 29.96), 29.96);
    }
    EXPECT_FALSE(QFile::exists(path())) << "reading must not create the file";

    // With one section and one key in the file, the Modbus read misses at the section and the
    // Model read misses at the key.
    writeFile("[Torvan]\nPort=COM3\n");
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Modbus"), QStringLiteral("Port"), QStringLiteral("x")),
              QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Model"), QStringLiteral("d")),
              QStringLiteral("d"));
    // ValueExists is what tells a stored value from a default, which the Read methods alone cannot
    // show.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("Torvan"), QStringLiteral("Port")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Torvan"), QStringLiteral("Model")));
}

TEST_F(IniFileTest, MalformedValuesGiveTheDefault)
{
    // Each key holds one way of being right or wrong for its type. Blanks around a number are
    // allowed, so int6 reads as -12 and f3 as 2.5, while an empty value counts as malformed.
    writeFile("[S]\n"
              "int1=abc\nint2=1.5\nint3=\nint4=0x10\nint5=$1f\nint6= -12 \nint7=99999999999\n"
              "bool1=yes\nbool2=2\nbool3=0\nbool4=-1\n"
              "f1=abc\nf2=1,5\nf3= 2.5 \nf4=6.25E+01\nf5=1e999\nf6=\n"
              "s1=  padded  \ns2=\"COM3\"\ns3='x'\ns4=\"unbalanced\n");
    const TIniFile ini(path());
    const QString S = QStringLiteral("S");
    // The default -5 is no value in the file, so it can only come from a refused text. Both
    // hexadecimal spellings are read: 0x10 is 16 and $1f is 1 * 16 + 15 = 31. 99999999999 does not
    // fit an int and gives the default, not a clamped number.
    const struct
    {
        const char *key;
        int value;
    } ints[] = {{"int1", -5}, {"int2", -5},  {"int3", -5}, {"int4", 16},
                {"int5", 31}, {"int6", -12}, {"int7", -5}};
    for (const auto &c : ints)
        EXPECT_EQ(ini.ReadInteger(S, QLatin1String(c.key), -5), c.value) << c.key;

    // "yes" is no number, so the result has to follow the default; reading it with both defaults
    // proves that.
    EXPECT_TRUE(ini.ReadBool(S, QStringLiteral("bool1"), true));
    EXPECT_FALSE(ini.ReadBool(S, QStringLiteral("bool1"), false));
    // From here the default is the opposite of the expected result, so a fallback to it would
    // fail. Any number other than zero counts as true, 2 and -1 alike.
    EXPECT_TRUE(ini.ReadBool(S, QStringLiteral("bool2"), false));
    EXPECT_FALSE(ini.ReadBool(S, QStringLiteral("bool3"), true));
    EXPECT_TRUE(ini.ReadBool(S, QStringLiteral("bool4"), false));

    // 7.5 marks a refused text. "1,5" is refused because the comma is not the decimal separator of
    // the current locale, and 1e999 because it is beyond the range of a double and must not come
    // back as infinity. 6.25E+01 is 62.5.
    const struct
    {
        const char *key;
        double value;
    } floats[] = {{"f1", 7.5}, {"f2", 7.5}, {"f3", 2.5}, {"f4", 62.5}, {"f5", 7.5}, {"f6", 7.5}};
    for (const auto &c : floats)
        EXPECT_DOUBLE_EQ(ini.ReadFloat(S, QLatin1String(c.key), 7.5), c.value) << c.key;

    // Outer blanks go, and so does one matching pair of double or single quotes. A quote without
    // its partner is part of the value and stays.
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s1"), QString()), QStringLiteral("padded"));
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s2"), QString()), QStringLiteral("COM3"));
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s3"), QString()), QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString(S, QStringLiteral("s4"), QString()), QStringLiteral("\"unbalanced"));
}

// Section and key names are compared without regard to case, for reading and for finding the line
// to replace. The spelling already in the file survives a save.
TEST_F(IniFileTest, NamesMatchInAnyLetterCaseAndWritesReplaceInPlace)
{
    writeFile("[TORVAN]\ntemp=41\nPORT=COM2\n[modbus]\nuseplclink=1\n");
    TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
              QStringLiteral("41"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("torvan"), QStringLiteral("port"), QString()),
              QStringLiteral("COM2"));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Modbus"), QStringLiteral("UsePlcLink"), false));

    // The write is seen by the next read of the same object before UpdateFile has put anything on
    // disk.
    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("42.5"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("TORVAN"), QStringLiteral("TEMP"), QString()),
              QStringLiteral("42.5"));
    ini.UpdateFile();
    const QByteArray saved = readFile();
    EXPECT_TRUE(saved.contains("[TORVAN]\ntemp=42.5\nPORT=COM2\n")) << saved.constData();
    // Searching for "emp=" finds the key with a small or a capital T. A count of one shows that
    // the old line was changed and no second one added.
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
        // Covers the three kinds of write in one save: Temp exists and is changed in place,
        // DilutedOput is a new key in an existing section, and General is a new section.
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
    // Each search starts where the previous line was found, so a line that moved ahead of its
    // predecessor is not found. DilutedOput, for example, has to come after Custom and before
    // [Site], at the end of its own section.
    qsizetype at = 0;
    for (const char *line : kept) {
        const qsizetype found = text.indexOf(QLatin1String(line), at);
        EXPECT_GE(found, at) << "missing or out of order: " << line << "\n" << text.toStdString();
        // A missing line gives -1. The position then stays where it was, so the remaining lines
        // are still checked from a valid place.
        if (found >= 0)
            at = found;
    }
    EXPECT_TRUE(text.contains(QLatin1String("[General]\nModbusType=1")));
    EXPECT_EQ(text.count(QLatin1String("; end of the file")), 1);

    // A second save keeps them all again, without doubling anything.
    {
        // Starts from the file the first save produced, because doubled comments would only show
        // once the program's own output is read and saved again.
        TIniFile ini(path());
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("46"));
        ini.UpdateFile();
    }
    const QString again = QString::fromUtf8(readFile());
    EXPECT_EQ(again.count(QLatin1String("; end of the file")), 1) << again.toStdString();
    EXPECT_EQ(again.count(QLatin1String("; settings of the Torvan calculator")), 1) << again.toStdString();
    EXPECT_TRUE(again.contains(QLatin1String("Temp=46")));
}

// Here the comments belong to no section, so there is no header they could be kept with; they
// still have to appear once and not twice.
TEST_F(IniFileTest, CommentOnlyFileKeepsItsCommentsOnce)
{
    writeFile("; nothing set yet\n; edit by hand\n");
    // UseIniFile opens the file, passes the object to the function and saves once the function has
    // returned, which is why there is no UpdateFile call here.
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM4"));
    });
    const QString text = QString::fromUtf8(readFile());
    EXPECT_EQ(text.count(QLatin1String("; nothing set yet")), 1) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1String("; edit by hand")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("[Torvan]\nPort=COM4")));
}

// A new file starts directly with its section header: no byte order mark and no blank line before
// it. Its lines end in the system's line end, LF here.
TEST_F(IniFileTest, NewFileIsPlainUtf8)
{
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("40"));
        ini.WriteBool(QStringLiteral("Torvan"), QStringLiteral("AllowConcInput"), true);
        // Two characters outside ASCII show the encoding in the bytes: U+00AD becomes C2 AD and
        // U+00B3 becomes C2 B3. A single-byte code page would store one byte for each.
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

// UTF-16LE bytes of an ASCII or Latin-1 text, written out pair by pair.
QByteArray utf16le(const QByteArray &latin1)
{
    // Each input byte becomes the low half of a 16-bit unit with a zero high half. That is right
    // for Latin-1, whose byte values equal the code points: B0 becomes B0 00, which is U+00B0.
    // Text beyond U+00FF cannot be written this way.
    QByteArray out;
    for (char c : latin1)
        out.append(c).append('\0');
    return out;
}

TEST_F(IniFileTest, EveryEncodingIsReadAndKeptByteForByte)
{
    // Each file holds a degree sign in its own encoding; a save adds one line
    // in that encoding and leaves every other byte where it was.
    const QByteArray bom16("\xFF\xFE", 2);
    // The literals below are split before the letter C because a hex escape takes in all hex
    // digits that follow it; unsplit, the C would become part of the escape for the degree sign.
    const struct
    {
        const char *name;
        QByteArray before, after;
    } cases[] = {
        {"utf-8",
         "[Torvan]\nPort=COM5\nNote=\xC2\xB0"
         "C\n[Modbus]\nUsePlcLink=1\n",
         "[Torvan]\nPort=COM5\nNote=\xC2\xB0"
         "C\nTemp=41\n[Modbus]\nUsePlcLink=1\n"},
        {"utf-8 with mark",
         "\xEF\xBB\xBF[Torvan]\nPort=COM5\nNote=\xC2\xB0"
         "C\n[Modbus]\nUsePlcLink=1\n",
         "\xEF\xBB\xBF[Torvan]\nPort=COM5\nNote=\xC2\xB0"
         "C\nTemp=41\n[Modbus]\nUsePlcLink=1\n"},
        {"utf-16le with mark",
         bom16 + utf16le("[Torvan]\r\nPort=COM5\r\nNote=\xB0"
                         "C\r\n[Modbus]\r\nUsePlcLink=1\r\n"),
         bom16 + utf16le("[Torvan]\r\nPort=COM5\r\nNote=\xB0"
                         "C\r\nTemp=41\r\n[Modbus]\r\nUsePlcLink=1\r\n")},
        // Without a mark a save used to cut such a file to a third, losing
        // Model, Port and UsePlcLink.
        {"utf-16le without mark",
         utf16le("[Torvan]\r\nPort=COM5\r\nNote=\xB0"
                 "C\r\n[Modbus]\r\nUsePlcLink=1\r\n"),
         utf16le("[Torvan]\r\nPort=COM5\r\nNote=\xB0"
                 "C\r\nTemp=41\r\n[Modbus]\r\nUsePlcLink=1\r\n")},
        {"8-bit code page",
         "[Torvan]\r\nPort=COM5\r\nNote=\xB0"
         "C\r\n[Modbus]\r\nUsePlcLink=1\r\n",
         "[Torvan]\r\nPort=COM5\r\nNote=\xB0"
         "C\r\nTemp=41\r\n[Modbus]\r\nUsePlcLink=1\r\n"},
    };
    // The three reads prove that the encoding was recognised, since the same degree sign comes
    // from C2 B0, B0 00 or a single B0. The save must then write in the encoding it found, not in
    // the UTF-8 of a new file.
    for (const auto &c : cases) {
        writeFile(c.before);
        {
            TIniFile ini(path());
            EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
                      QStringLiteral("COM5"))
                << c.name;
            EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Note"), QString()),
                      QStringLiteral("\u00B0C"))
                << c.name;
            EXPECT_TRUE(ini.ReadBool(QStringLiteral("Modbus"), QStringLiteral("UsePlcLink"), false))
                << c.name;
            ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
            ini.UpdateFile();
        }
        // Compares the whole file, so marks and line ends count too. The only difference allowed
        // is the line Temp=41 at the end of [Torvan]; in the UTF-16 cases its nine characters, CR
        // LF included, add 18 bytes.
        EXPECT_EQ(readFile(), c.after) << c.name;
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("config.ini")}) << c.name;
    }
}

TEST_F(IniFileTest, NulBytesHideNothing)
{
    // A run of NUL bytes where a crash left them, and one inside a key.
    const QByteArray before = QByteArray("[Torvan]\nModel=tvm_T400X\n") + QByteArray(300, '\0') +
                              QByteArray("[Modbus]\nUsePl\0cLink=1\n[Alarms]\nTempBand=0.7\n", 44);
    // The second literal is given a length because without one the array would end at the NUL
    // inside the key name.
    writeFile(before);
    {
        TIniFile ini(path());
        // NUL bytes are passed over when names are matched: the header is found although 300 of
        // them precede it on its line, and the key matches although one splits its name.
        EXPECT_TRUE(ini.ReadBool(QStringLiteral("Modbus"), QStringLiteral("UsePlcLink"), false));
        EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("Alarms"), QStringLiteral("TempBand"), 0.5), 0.7);
        // The run of NUL bytes follows the line end after Model, so it belongs to the line of
        // [Modbus]. The new key therefore goes in front of the run, as the last line of [Torvan].
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
        ini.UpdateFile();
    }
    // The sections after the run are all still there, the NUL bytes too.
    EXPECT_EQ(readFile(), QByteArray("[Torvan]\nModel=tvm_T400X\nTemp=41\n") + QByteArray(300, '\0') +
                              QByteArray("[Modbus]\nUsePl\0cLink=1\n[Alarms]\nTempBand=0.7\n", 44));
    // NUL bytes alone do not make a file count as unreadable, so no copy is set aside.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("config.ini.unreadable"))));
}

TEST_F(IniFileTest, SaveKeepsLinesWithoutEqualsSign)
{
    // A header without its closing bracket opens no section, so the last Temp line still belongs
    // to [Site]. A line with nothing before its "=" has no key and is only carried along.
    writeFile("[Torvan]\r\n"
              "Temp=40\r\n"
              "calibrated by J. Smith, 3 March\r\n"
              "[Site]\r\n"
              "rack 4, left\r\n"
              "[unterminated section\r\n"
              "=no key\r\n"
              "Temp  =  39 \r\n");
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM2"));
        // Changes the line spelled "Temp  =  39 " inside [Site] and leaves the Temp of [Torvan]
        // alone. The blank after the old value goes with the value.
        ini.WriteString(QStringLiteral("Site"), QStringLiteral("Temp"), QStringLiteral("38"));
    });
    // A new key goes after the section's last line, whether or not it has "=";
    // a changed key keeps its spelling and the blanks before its value.
    EXPECT_EQ(readFile(), QByteArray("[Torvan]\r\n"
                                     "Temp=41\r\n"
                                     "calibrated by J. Smith, 3 March\r\n"
                                     "Port=COM2\r\n"
                                     "[Site]\r\n"
                                     "rack 4, left\r\n"
                                     "[unterminated section\r\n"
                                     "=no key\r\n"
                                     "Temp  =  38\r\n"));
}

TEST_F(IniFileTest, LastLineWithoutLineEndGetsOneBeforeAnAddedLine)
{
    // The first case adds to the section whose last line is open, the second adds a section and
    // sets it off with a blank line, and the third has no line end at all to copy, so the system's
    // LF is used.
    const struct
    {
        const char *before, *section, *after;
    } cases[] = {
        {"[Torvan]\r\nTemp=40", "Torvan", "[Torvan]\r\nTemp=40\r\nPort=COM2\r\n"},
        {"[Torvan]\nTemp=40", "Modbus", "[Torvan]\nTemp=40\n\n[Modbus]\nPort=COM2\n"},
        {"[Torvan]", "Torvan", "[Torvan]\nPort=COM2\n"},
    };
    for (const auto &c : cases) {
        writeFile(c.before);
        UseIniFile(path(), [&](TIniFile &ini) {
            ini.WriteString(QLatin1String(c.section), QStringLiteral("Port"), QStringLiteral("COM2"));
        });
        EXPECT_EQ(readFile(), QByteArray(c.after)) << c.before;
    }
}

TEST_F(IniFileTest, AddedLinesEndAsTheFileDoesNeverInALoneCr)
{
    // A lone CR is what garbage leaves, not the file's line end: an added line
    // (and a last line that gets an end before it) takes the end most lines
    // have, CR LF or LF, and the system's (LF here) when no line has either.
    const struct
    {
        const char *name;
        QByteArray before;
        const char *section;
        QByteArray after;
    } cases[] = {
        {"CR LF after a stray CR", "\r[Torvan]\r\nTemp=40\r\n", "Torvan",
         "\r[Torvan]\r\nTemp=40\r\nPort=COM2\r\n"},
        {"CR LF with a stray CR in a line, new section", "[Torvan]\rjunk\r\nTemp=40\r\n", "Modbus",
         "[Torvan]\rjunk\r\nTemp=40\r\n\r\n[Modbus]\r\nPort=COM2\r\n"},
        {"LF with a stray CR in a line", "[Torvan]\rjunk\nTemp=40\n", "Torvan",
         "[Torvan]\rjunk\nTemp=40\nPort=COM2\n"},
        {"LF after a stray CR, last line without an end", "\r[Torvan]\nTemp=40", "Torvan",
         "\r[Torvan]\nTemp=40\nPort=COM2\n"},
        {"mostly CR LF, one LF first", "[A]\nx=1\r\n[Torvan]\r\nTemp=40\r\n", "Torvan",
         "[A]\nx=1\r\n[Torvan]\r\nTemp=40\r\nPort=COM2\r\n"},
        {"only lone CRs", "[Torvan]\rTemp=40\r", "Torvan", "[Torvan]\rTemp=40\rPort=COM2\n"},
        {"UTF-16LE, CR LF after a stray CR", utf16le("\r[Torvan]\r\nTemp=40\r\n"), "Torvan",
         utf16le("\r[Torvan]\r\nTemp=40\r\nPort=COM2\r\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.before);
        UseIniFile(path(), [&](TIniFile &ini) {
            ini.WriteString(QLatin1String(c.section), QStringLiteral("Port"), QStringLiteral("COM2"));
        });
        EXPECT_EQ(readFile(), c.after);
        // Opened afresh after the save, so the value comes from the disk. It also shows that a
        // stray CR beside the header does not hide the section from a reader.
        const TIniFile ini(path());
        EXPECT_EQ(ini.ReadString(QLatin1String(c.section), QStringLiteral("Port"), QString()),
                  QStringLiteral("COM2"));
    }
}

// Reading and writing have to settle on the same line among duplicates. If a write changed another
// one, the next read would still return the old value.
TEST_F(IniFileTest, FirstDuplicateWinsAndIsTheOnlyOneChanged)
{
    const QByteArray before = "[Torvan]\n"
                              "Temp=40\n"
                              "TEMP=50\n"
                              "[Modbus]\n"
                              "UsePlcLink=0\n"
                              "[torvan]\n"
                              "Temp=60\n"
                              "Port=COM7\n";
    writeFile(before);
    TIniFile ini(path());
    // Three lines compete: 40, then 50 under TEMP in the same section, then 60 in a later section
    // of the same name. The first in the file wins.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
              QStringLiteral("40"));
    // A key only in a later section of the same name is not read, as the
    // Windows profile functions have it.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Torvan"), QStringLiteral("Port")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM0")),
              QStringLiteral("COM0"));

    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
    // Port exists only in the later [torvan], which counts as absent, so the write adds a line to
    // the first section and leaves COM7 where it is.
    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
              QStringLiteral("41"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
              QStringLiteral("COM2"));
    ini.UpdateFile();
    EXPECT_EQ(readFile(), QByteArray("[Torvan]\n"
                                     "Temp=41\n"
                                     "TEMP=50\n"
                                     "Port=COM2\n"
                                     "[Modbus]\n"
                                     "UsePlcLink=0\n"
                                     "[torvan]\n"
                                     "Temp=60\n"
                                     "Port=COM7\n"));
}

// Bytes no text editor writes: a fixed pseudo-random sequence.
QByteArray garbage(int size)
{
    QByteArray out;
    // The fixed start value makes each call return the same sequence, so a failure can be repeated
    // and a shorter block is the beginning of a longer one. It must not be zero, since the shifts
    // and XORs below would then yield zero for ever.
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low eight bits of the state are used, so each step adds one byte and the result
        // has exactly the requested size.
        out.append(char(x & 0xFF));
    }
    return out;
}

TEST_F(IniFileTest, UnreadableFileIsKeptBesideItBeforeTheFirstSave)
{
    QStringList notices;
    // The handler is shared by the whole process and refers to the local list, so it must not
    // outlive this test.
    SetIniFileNotice([&](const QString &text) { notices << text; });
    // Takes the handler off however the test ends, a failed assertion included. It is declared
    // after the list and therefore destroyed before it, so no notice can reach a list that is
    // gone.
    struct Unset
    {
        ~Unset() { SetIniFileNotice(nullptr); }
    } unset;
    const QByteArray before = garbage(4096);
    writeFile(before);
    {
        // Opening and reading an unreadable file gives defaults and nothing more: no copy and no
        // notice. Both wait for a save, because only a save replaces the contents.
        const TIniFile ini(path());
        EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM0")),
                  QStringLiteral("COM0"));
    }
    EXPECT_EQ(readFile(), before) << "reading changes nothing";
    EXPECT_TRUE(notices.isEmpty());

    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
    });
    EXPECT_EQ(readFile(QStringLiteral("config.ini.unreadable")), before);
    EXPECT_EQ(notices.size(), 1);
    EXPECT_TRUE(
        notices.value(0).contains(QDir::toNativeSeparators(path(QStringLiteral("config.ini.unreadable")))))
        << notices.value(0).toStdString();
    // The new file holds what could be read (nothing here) and the write.
    const TIniFile after(path());
    EXPECT_EQ(after.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
              QStringLiteral("41"));
    EXPECT_FALSE(readFile().contains('\x01'));

    // Told once: the next save finds a readable file.
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("42"));
    });
    // Still one notice, and the kept copy still holds the original bytes: the second save neither
    // reports again nor overwrites the copy with the new file.
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(readFile(QStringLiteral("config.ini.unreadable")), before);
    EXPECT_EQ(folderEntries(),
              QStringList({QStringLiteral("config.ini"), QStringLiteral("config.ini.unreadable")}));
}

TEST_F(IniFileTest, PartlyDamagedFileKeepsWhatCanBeRead)
{
    // A block of garbage between good sections; an older kept copy holds
    // other bytes and must not be replaced.
    const QByteArray before = QByteArray("[Torvan]\nPort=COM3\nModel=tvm_T400L\n") + garbage(200) +
                              QByteArray("\n[Modbus]\nUsePlcLink=1\n");
    writeFile(before);
    // Takes the first name for a kept copy, so the save has to choose the next free one,
    // config.ini.unreadable.2, and leave this one untouched.
    writeFile("an older copy", QStringLiteral("config.ini.unreadable"));
    QStringList notices;
    SetIniFileNotice([&](const QString &text) { notices << text; });
    {
        TIniFile ini(path());
        // Sections before and after the garbage are both read, so damage in the middle does not
        // end the reading.
        EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
                  QStringLiteral("COM3"));
        EXPECT_TRUE(ini.ReadBool(QStringLiteral("Modbus"), QStringLiteral("UsePlcLink"), false));
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
        ini.UpdateFile();
    }
    // Taken off before the assertion below can end the test, because the handler refers to the
    // local list.
    SetIniFileNotice(nullptr);
    EXPECT_EQ(readFile(QStringLiteral("config.ini.unreadable")), QByteArray("an older copy"));
    EXPECT_EQ(readFile(QStringLiteral("config.ini.unreadable.2")), before);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.front(),
              QStringLiteral("The settings file %1 could not be read in full. Its former contents "
                             "are kept in %2; settings missing from the file can be copied back "
                             "from there.")
                  .arg(QDir::toNativeSeparators(path()),
                       QDir::toNativeSeparators(path(QStringLiteral("config.ini.unreadable.2")))));
    // Reads the rewritten file itself: the settings around the damage were carried over along with
    // the new Temp, not only set aside in the copy.
    const TIniFile after(path());
    EXPECT_EQ(after.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
              QStringLiteral("COM3"));
    EXPECT_EQ(after.ReadString(QStringLiteral("Torvan"), QStringLiteral("Model"), QString()),
              QStringLiteral("tvm_T400L"));
    EXPECT_TRUE(after.ReadBool(QStringLiteral("Modbus"), QStringLiteral("UsePlcLink"), false));
    EXPECT_EQ(after.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString()),
              QStringLiteral("41"));
}

TEST_F(IniFileTest, SaveRemovesStrayTemporaryFilesOnly)
{
    writeFile("[Torvan]\nTemp=40\n");
    // What a save killed between writing its temporary file and renaming it
    // leaves, beside copies a person made.
    writeFile("[Torvan]\nTemp=39\n", QStringLiteral("config.ini.KoqMAp"));
    // These must survive. backup, Backup, BACKUP and orig01 have six characters like the ending of
    // the stray file above, so length alone must not decide; the last name has the stray's ending
    // but belongs to another file.
    const QStringList own = {QStringLiteral("config.ini.backup"), QStringLiteral("config.ini.Backup"),
                             QStringLiteral("config.ini.BACKUP"), QStringLiteral("config.ini.bak"),
                             QStringLiteral("config.ini.orig01"), QStringLiteral("other.ini.KoqMAp")};
    for (const QString &name : own)
        writeFile("[Torvan]\nTemp=38\n", name);
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
    });
    QStringList expected = own;
    expected << QStringLiteral("config.ini");
    // Both lists are sorted the same way because the folder listing ignores case while
    // QStringList::sort does not, and three of the names differ only in case.
    expected.sort();
    QStringList entries = folderEntries();
    entries.sort();
    EXPECT_EQ(entries, expected);
}

TEST_F(IniFileTest, KilledSavesNeverDamageTheFile)
{
    // A child process saves in a loop and is killed with SIGKILL at whatever
    // point it has reached; the file must then hold a whole old or new
    // version every time.
    const QByteArray head = "; site settings\n[Torvan]\nTemp=",
                     tail = "\nnote without equals sign\n[Modbus]\nUsePlcLink=1\n";
    writeFile(head + "0" + tail);
    // Worked out once before the first fork, so parent and children use the same path.
    const QString file = path();
    const int kKills = 400;
    int damaged = 0;
    // The counter hides the system function of the same name inside the loop, which is why the
    // signal is sent with ::kill.
    for (int kill = 0; kill < kKills; ++kill) {
        // The pipe carries one byte for each finished save, so the parent can time its kill by the
        // child's progress and not by a delay.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            try {
                for (int i = 1;; ++i) {
                    UseIniFile(file, [&](TIniFile &ini) {
                        // The number holds the round and the save, for example 7002 for the second
                        // save of round 7, so a value left in the file can be traced to the save
                        // that wrote it.
                        ini.WriteInteger(QStringLiteral("Torvan"), QStringLiteral("Temp"), kill * 1000 + i);
                    });
                    if (write(fds[1], "s", 1) != 1)
                        _exit(3);
                }
            } catch (...) {
                // _exit ends the child without running destructors or exit handlers. A normal way
                // out would let the child's copy of the fixture delete the temporary folder that
                // the parent is still using.
                _exit(2);
            }
        }
        // The parent must give up its own copy of the write end. Otherwise the pipe would stay
        // open after the child's death, and the read below would not report the end.
        close(fds[1]);
        // Let the child finish one to three saves, then kill it in the next.
        bool alive = true;
        // Waits for one, two or three saves in turn: round 0 for one, round 1 for two, round 2 for
        // three, round 3 for one again.
        for (int saves = 0; alive && saves < 1 + kill % 3; ++saves) {
            pollfd p{fds[0], POLLIN, 0};
            char c;
            // False when nothing arrives within 30 seconds or when the pipe ends because the child
            // has gone; a pipe at its end reads as zero bytes.
            alive = ::poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1;
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        // Collects the child, so none is left as a zombie, and makes sure it has ended before the
        // file is examined. The assertion comes only after this and the close, so a failure leaves
        // neither process nor descriptor behind.
        waitpid(pid, &status, 0);
        close(fds[0]);
        ASSERT_TRUE(alive) << "the saving process stopped on its own at kill " << kill;

        const QByteArray now = readFile();
        // Cuts out what stands between the fixed head and tail, which should be the number alone.
        // Any digits will do, because the kill may fall before or after the new version takes the
        // old one's place.
        const QByteArray middle = now.mid(head.size(), now.size() - head.size() - tail.size());
        bool digits = !middle.isEmpty();
        for (char c : middle)
            digits = digits && c >= '0' && c <= '9';
        if (!now.startsWith(head) || !now.endsWith(tail) || !digits) {
            ++damaged;
            ADD_FAILURE() << "damaged after kill " << kill << ": " << now.constData();
            // Puts a good file back, so one damaged round is counted once and does not make the
            // following rounds fail as well.
            writeFile(head + "0" + tail);
        }
    }
    EXPECT_EQ(damaged, 0);
    // Temporary files a kill left behind go with the next save.
    UseIniFile(file,
               [](TIniFile &ini) { ini.WriteInteger(QStringLiteral("Torvan"), QStringLiteral("Temp"), 1); });
    const QStringList left = folderEntries();
    qsizetype strays = 0;
    for (const QString &name : left)
        if (name != QStringLiteral("config.ini"))
            ++strays;
    // About one stray in sixteen has a name like a person's copy and stays.
    EXPECT_LE(strays, 3) << left.join(QLatin1Char(' ')).toStdString();
}

TEST_F(IniFileTest, DecimalCommaLocaleRoundTrip)
{
    // A default-constructed QLocale is the current default, kept here because setDefault changes
    // it for the whole process.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    UseIniFile(path(), [](TIniFile &ini) {
        ini.WriteFloat(QStringLiteral("Alarms"), QStringLiteral("TempBand"), 0.5);
        ini.WriteFloat(QStringLiteral("Alarms"), QStringLiteral("DFlowBand"), 0.99);
        ini.WriteFloat(QStringLiteral("Alarms"), QStringLiteral("Whole"), 20);
        // Small enough to be written with an exponent, which checks that the comma and the
        // exponent work together: 2,5E-7.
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
    // Restored before the last reads, which need the former locale: the "0,5" on disk is no number
    // there and gives the default 9, while "20" has no separator and reads the same in both.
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
    // The path runs through a regular file, so the system refuses it whatever the permissions, and
    // the test works for root too.
    const QString target = path(QStringLiteral("blocker/config.ini"));
    TIniFile ini(target);
    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("40"));
    // Caught by hand and not with EXPECT_THROW, because the message is compared as well: it has to
    // name the full path in the system's own spelling.
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "the save did not fail";
    } catch (const EIniFileException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(target));
    }
    // Missing folders on the way to the file are not created; the save fails instead.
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

TEST_F(IniFileTest, AFileThatExistsButCannotBeReadSaysWhyAndIsNeverWrittenOver)
{
    // Both refuse root too: a folder where the file should be, and a file
    // whose every read fails with an I/O error (this process's memory at
    // offset 0, which is never mapped).
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.ini")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path(QStringLiteral("io-error.ini"))));
    const struct
    {
        const char *name, *reason;
    } cases[] = {{"folder.ini", "directory"}, {"io-error.ini", "error"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor does not throw for an unreadable file. The reason is kept for ReadError,
        // and the object goes on answering with defaults.
        TIniFile ini(path(QLatin1String(c.name)));
        EXPECT_TRUE(ini.ReadError().contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << ini.ReadError().toStdString();
        EXPECT_EQ(ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM0")),
                  QStringLiteral("COM0"));
        // The write is accepted in memory and the refusal comes from UpdateFile. Saving here would
        // replace contents that were never seen.
        ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Port"), QStringLiteral("COM2"));
        EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    }
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder.ini"))).isDir());
    EXPECT_TRUE(QDir(path(QStringLiteral("folder.ini"))).isEmpty());
    // A save that renamed a new file over the path would have left a regular file here, so a link
    // with its old target shows that nothing was replaced.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("io-error.ini"))).symLinkTarget(),
              QStringLiteral("/proc/self/mem"));

    // A missing file, and one that could be read only in part, are no read error.
    EXPECT_TRUE(TIniFile(path(QStringLiteral("missing.ini"))).ReadError().isEmpty());
    // Control bytes in a line are damage to the contents, not a failure to read the file.
    // ReadError stays empty, and Port before the damaged line is still found.
    writeFile("[Torvan]\nPort=COM3\n\x01\x02garbage\n", QStringLiteral("damaged.ini"));
    const TIniFile damaged(path(QStringLiteral("damaged.ini")));
    EXPECT_TRUE(damaged.ReadError().isEmpty());
    EXPECT_EQ(damaged.ReadString(QStringLiteral("Torvan"), QStringLiteral("Port"), QString()),
              QStringLiteral("COM3"));
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFile)
{
    const QByteArray old = "[Torvan]\nTemp=40\nPort=COM1\n";
    writeFile(old);
    TIniFile ini(path());
    // 4000 characters make the new file larger than the 1024 bytes allowed below, while the old
    // file is far smaller.
    ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Note"), QString(4000, QLatin1Char('x')));

    // Let the file system refuse the write half-way: a file size limit makes
    // the write fail with EFBIG (as a full disk would), for root too.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. While it is ignored, the write that goes over the limit
    // returns an error that the save can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool refused = false;
    // The outcome is only noted here and checked later, because an assertion that left the test at
    // this point would keep the limit and the ignored signal for the tests that follow.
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
    // The same object saves again without repeating the write. Note goes to the end of the only
    // section, so the whole old text must be the beginning of the new file.
    ini.UpdateFile();
    EXPECT_TRUE(readFile().startsWith(old));
    EXPECT_TRUE(readFile().contains("Note=xxxx"));
}

TEST_F(IniFileTest, SaveKeepsEditsMadeMeanwhileByHand)
{
    writeFile("[Torvan]\nTemp=40\n");
    TIniFile ini(path());
    // Pending in memory while the file is rewritten below. The save has to apply this one change
    // to what is on disk by then; writing out the state read at the start would lose Port and the
    // Modbus section.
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
        // Written as it stands, this value would open a [Modbus] section and switch on a setting
        // there. Each line break character becomes one blank, so LF leaves one and CR LF leaves
        // two.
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
    // A type of the test's own, so the check passes only if this very exception comes through
    // UseIniFile and is not swallowed or replaced by another.
    struct Failure
    {
    };
    EXPECT_THROW(UseIniFile(path(),
                            [](TIniFile &ini) {
                                ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"),
                                                QStringLiteral("99"));
                                // Thrown after the write, when the object already holds 99 as a
                                // pending change that must not reach the disk.
                                throw Failure{};
                            }),
                 Failure);
    EXPECT_EQ(readFile(), QByteArray("[Torvan]\nTemp=40\n"));

    QString seen;
    // A second call starts from the file again. It sees 40, and its save adds AddressID only, so
    // nothing of the abandoned write has lived on between the calls.
    UseIniFile(path(), [&](TIniFile &ini) {
        seen = ini.ReadString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QString());
        ini.WriteInteger(QStringLiteral("Torvan"), QStringLiteral("AddressID"), 1);
    });
    EXPECT_EQ(seen, QStringLiteral("40"));
    EXPECT_EQ(readFile(), QByteArray("[Torvan]\nTemp=40\nAddressID=1\n"));
}

} // namespace
