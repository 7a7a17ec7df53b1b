// The program's command line: the files folder.
#include "service/ProgramOptions.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// ParseProgramOptions takes the whole argument list, program name first, and returns a result
// whose ok() and Error tell if the line was accepted and whose FilesFolder holds the cleaned
// absolute path.
TEST(ProgramOptions, FilesFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prog = QStringLiteral("TorvanCalcMB");

    // No option: the executable's folder (left empty for SetProgramFolder).
    ProgramOptions o = ParseProgramOptions({prog});
    EXPECT_TRUE(o.ok());
    EXPECT_TRUE(o.FilesFolder.isEmpty());

    // Both spellings must give the same folder. The second also ends in a slash, which has to be
    // gone from the result, as the expected value comes from cleanPath.
    for (const QStringList &args :
         {QStringList{prog, "--files", dir.path()}, QStringList{prog, "--files=" + dir.path() + "/"}}) {
        o = ParseProgramOptions(args);
        EXPECT_TRUE(o.ok()) << o.Error.toStdString();
        EXPECT_EQ(o.FilesFolder, QDir::cleanPath(dir.path()));
    }

    // A relative folder is taken from the current directory.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir(dir.path()).mkdir("demo"));
    QDir::setCurrent(dir.path());
    o = ParseProgramOptions({prog, "--files", "demo"});
    // The current directory belongs to the whole process, so it is put back right after the parse,
    // before the temporary folder is deleted.
    QDir::setCurrent(before);
    EXPECT_TRUE(o.ok()) << o.Error.toStdString();
    EXPECT_EQ(o.FilesFolder, QDir::cleanPath(dir.path()) + "/demo");
}

TEST(ProgramOptions, BadCommandLinesAreRefusedWithAClearMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // filePath only builds the name; nothing creates this folder.
    const QString missing = dir.filePath("nowhere");
    struct Case
    {
        QStringList args;
        QString error;
    };
    const Case cases[] = {
        {{"TorvanCalcMB", "--files", missing}, "The files folder \"" + missing + "\" does not exist."},
        {{"TorvanCalcMB", "--files", dir.filePath("")}, QString()}, // the folder itself, with a slash
        {{"TorvanCalcMB", "--files"}, "Missing value after '--files'."},
        {{"TorvanCalcMB", "--port", "x"}, "Unknown option 'port'."},
        {{"TorvanCalcMB", "extra"}, "Unexpected argument \"extra\"."},
    };
    // The whole text is compared, so rewording a message means changing the table too; an empty
    // text stands for an accepted line.
    for (const Case &c : cases)
        EXPECT_EQ(ParseProgramOptions(c.args).Error, c.error) << c.args.join(' ').toStdString();

    EXPECT_TRUE(ParseProgramOptions({"TorvanCalcMB", "--help"}).Help);
    EXPECT_TRUE(ProgramUsageText().contains("--files <DIR>"));
}

} // namespace
