// The folder of the program's files and the names built from it.
#include "settings/FilesFolder.h"

#include "common/QtPrinters.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Points the program folder at two temporary folders in turn and then at an empty string, checking
// after each change that the file names follow.
TEST(FileNames, FollowTheInjectedFolderAndDefaultToTheExecutables)
{
    QTemporaryDir a, b;
    ASSERT_TRUE(a.isValid() && b.isValid());
    SetProgramFolder(a.path());
    // The folder is given without a closing slash here and with one below; the names hold a single
    // slash either way.
    EXPECT_EQ(ProgramFolder(), a.path() + QLatin1Char('/'));
    EXPECT_EQ(ConfigFileName(), a.path() + QStringLiteral("/config.ini"));
    EXPECT_EQ(ServerItemsFileName(), a.path() + QStringLiteral("/ServerItems.dat"));
    EXPECT_EQ(TransactionLogFileName(), a.path() + QStringLiteral("/TransactionLog.txt"));
    // Setting another folder drops the cached names.
    SetProgramFolder(b.path() + QLatin1Char('/'));
    EXPECT_EQ(ConfigFileName(), b.path() + QStringLiteral("/config.ini"));
    EXPECT_EQ(ServerItemsFileName(), b.path() + QStringLiteral("/ServerItems.dat"));
    EXPECT_EQ(TransactionLogFileName(), b.path() + QStringLiteral("/TransactionLog.txt"));
    // An empty folder selects the executable's directory, so no temporary path stays set for later
    // tests.
    SetProgramFolder(QString());
    EXPECT_EQ(ConfigFileName(), QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini"));
}

} // namespace
