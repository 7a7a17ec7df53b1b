// Where the program keeps its files: beside the executable when that folder
// can be written, else in the user's configuration folder, --files always;
// and what the About box says about it.
#include "app/TorvanProgram.h"
#include "common/RecordingMessageBoxes.h"
#include "records/RecordStore.h"
#include "service/FilesLocation.h"
#include "service/ProgramOptions.h"
#include "settings/FilesFolder.h"
#include "ui/SelectCom.h"
#include "ui/TorvanCalcWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

class FilesLocationTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("exe")));
        ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("files")));
        QFile plain(tmp.filePath(QStringLiteral("plain-file")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    void TearDown() override { UseFilesLocation(TFilesLocation{}); }

    QString path(const char *name) const { return tmp.filePath(QLatin1String(name)); }
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir tmp;
};

// Tests run as root here, where permission bits stop no write: the folders
// that refuse a file are ones that refuse it to root as well.
TEST_F(FilesLocationTest, WritableProgramFolderKeepsTheFilesBesideTheExecutable)
{
    const TFilesLocation location = ResolveFilesLocation(QString(), path("exe"), path("config/TorvanCalcMB"));
    ASSERT_TRUE(location.ok()) << location.Error.toStdString();
    EXPECT_EQ(location.Folder, path("exe"));
    EXPECT_FALSE(location.InUserConfig);
    EXPECT_TRUE(entries(path("exe")).isEmpty()); // the write test leaves nothing behind
    EXPECT_FALSE(QFileInfo::exists(path("config")));
}

TEST_F(FilesLocationTest, ProgramFolderThatCannotBeWrittenMovesTheFilesToTheUserConfigFolder)
{
    const QString unwritable[] = {
        QStringLiteral("/proc"),    // no file can be created there, not even by root
        path("plain-file"),         // a file where the folder should be
        path("gone"),               // a folder that no longer exists
        QStringLiteral("/usr/bin"), // root could write there, but it is the system's
    };
    for (const QString &exe : unwritable) {
        const QString config = path("home/.config/TorvanCalcMB"); // created when missing
        const TFilesLocation location = ResolveFilesLocation(QString(), exe, config);
        ASSERT_TRUE(location.ok()) << exe.toStdString() << ": " << location.Error.toStdString();
        EXPECT_EQ(location.Folder, config) << exe.toStdString();
        EXPECT_TRUE(location.InUserConfig);
        EXPECT_TRUE(QFileInfo(config).isDir());
        EXPECT_TRUE(entries(config).isEmpty());
    }
}

TEST_F(FilesLocationTest, FilesOptionWinsAndIsNeverSwappedForAnotherFolder)
{
    for (const QString &exe : {path("exe"), QStringLiteral("/proc")}) {
        const TFilesLocation location = ResolveFilesLocation(path("files") + "/", exe, path("config"));
        ASSERT_TRUE(location.ok()) << location.Error.toStdString();
        EXPECT_EQ(location.Folder, path("files"));
        EXPECT_FALSE(location.InUserConfig);
    }
    // A --files folder that cannot be written is an error, not a silent move.
    const TFilesLocation refused = ResolveFilesLocation(QStringLiteral("/proc"), path("exe"), path("config"));
    EXPECT_TRUE(refused.Folder.isEmpty());
    EXPECT_TRUE(refused.Error.startsWith("The files folder \"/proc\" cannot be written: "))
        << refused.Error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("config")));
}

TEST_F(FilesLocationTest, NoFolderThatCanBeWrittenIsAClearError)
{
    struct Case
    {
        QString config;
        QString why;
    };
    const Case cases[] = {
        {path("plain-file") + "/TorvanCalcMB",
         "the folder \"" + path("plain-file") + "/TorvanCalcMB\" cannot be created"},
        {QStringLiteral("/proc/torvan-test-folder"),
         "the folder \"/proc/torvan-test-folder\" cannot be created"},
        {QStringLiteral("/proc"), "the folder \"/proc\" cannot be written either ("},
        {QString(), "there is no user configuration folder"},
    };
    for (const Case &c : cases) {
        const TFilesLocation location =
            ResolveFilesLocation(QString(), QStringLiteral("/proc/self"), c.config);
        EXPECT_FALSE(location.ok()) << c.config.toStdString();
        EXPECT_TRUE(location.Folder.isEmpty());
        EXPECT_TRUE(location.Error.startsWith("The program's folder \"/proc/self\" cannot be written ("))
            << location.Error.toStdString();
        EXPECT_TRUE(location.Error.contains(c.why)) << location.Error.toStdString();
        EXPECT_TRUE(location.Error.contains("--files DIR"));
    }
}

TEST_F(FilesLocationTest, UserConfigFolderIsNamedAfterTheProgram)
{
    const QString appName = QCoreApplication::applicationName();
    const QString orgName = QCoreApplication::organizationName();
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", path("xdg").toLocal8Bit());
    SetProgramNames();
    const QString folder = UserConfigFolder();
    QCoreApplication::setApplicationName(appName);
    QCoreApplication::setOrganizationName(orgName);
    if (xdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(folder, path("xdg/TorvanCalcMB"));
}

// A config.ini that is there but cannot be read, started as the program is
// with --files: one error box at start names the file and why, the program
// starts on the defaults, and a later save refuses instead of replacing the
// file it never read. Both ways refuse root too.
TEST_F(FilesLocationTest, AConfigFileThatCannotBeReadIsReportedAtStartAndNeverWrittenOver)
{
    const struct
    {
        const char *name, *reason;
        std::function<bool(const QString &)> make;
    } cases[] = {
        {"a folder in its place", "directory", [](const QString &file) { return QDir().mkdir(file); }},
        {"an I/O error on every read", "error",
         [](const QString &file) { return QFile::link(QStringLiteral("/proc/self/mem"), file); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir files;
        ASSERT_TRUE(files.isValid());
        const QString config = files.filePath(QStringLiteral("config.ini"));
        ASSERT_TRUE(c.make(config));
        const ProgramOptions options =
            ParseProgramOptions({QStringLiteral("TorvanCalcMB"), QStringLiteral("--files"), files.path()});
        ASSERT_TRUE(options.ok()) << options.Error.toStdString();
        const TFilesLocation location =
            ResolveFilesLocation(options.FilesFolder, path("exe"), path("config"));
        ASSERT_TRUE(location.ok()) << location.Error.toStdString();
        UseFilesLocation(location);

        RecordingMessageBoxes boxes;
        TTorvanProgram program;
        ASSERT_EQ(boxes.errors.size(), 1);
        const QString report = boxes.errors[0];
        EXPECT_TRUE(report.startsWith(
            QStringLiteral("The settings file %1 cannot be read (").arg(QDir::toNativeSeparators(config))))
            << report.toStdString();
        EXPECT_TRUE(report.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << report.toStdString();

        // The program goes on: on the defaults, and with the links started
        // (no port is configured, so Setup is offered).
        TfrmTorvanCalc &w = program.window();
        int setupOffered = 0;
        program.panel().RunSetupDialog = [&](TfrmComSelect &) {
            ++setupOffered;
            return int(QDialog::Rejected);
        };
        w.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return setupOffered == 1; }, 60000));
        EXPECT_EQ(w.Torvan1.Port, QStringLiteral("COM0"));
        EXPECT_EQ(w.edtTemp->text(), QStringLiteral("40"));
        EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("40.03")); // the defaults: 40.0275
        EXPECT_EQ(boxes.errors.size(), 1) << "reported once";

        // Apply's save refuses; the file is as it was.
        w.btnApply->setEnabled(true);
        w.btnApply->click();
        ASSERT_EQ(boxes.errors.size(), 2);
        EXPECT_EQ(boxes.errors[1], QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(config));
        const QFileInfo after(config);
        if (after.isSymLink())
            EXPECT_EQ(after.symLinkTarget(), QStringLiteral("/proc/self/mem"));
        else
            EXPECT_TRUE(after.isDir() && QDir(config).isEmpty());
        // Nothing else was left beside it but the calibration records.
        QStringList others;
        for (const QString &name : entries(files.path()))
            if (!name.startsWith(RecordsFileName()))
                others << name;
        EXPECT_EQ(others, QStringList{QStringLiteral("config.ini")});
    }
}

// The real window's About box, as the program builds it: the program's
// version from the build, and the folder of the files wherever it is.
TEST_F(FilesLocationTest, AboutBoxNamesTheVersionAndTheFilesFolder)
{
    RecordingMessageBoxes boxes;
    RecordingLog log;
    auto about = [&](const TFilesLocation &location) {
        UseFilesLocation(location);
        EXPECT_EQ(ConfigFileName(), location.Folder + "/config.ini");
        TTorvanProgram program;
        TfrmTorvanCalc &window = program.window();
        window.SetTransactionLog(&log);
        auto *button = window.findChild<QPushButton *>(QStringLiteral("btnAbout"));
        EXPECT_NE(button, nullptr);
        if (button)
            button->click();
        return boxes.infos.isEmpty() ? QString() : boxes.infos.takeLast();
    };

    const QString heading = QStringLiteral("TorvanCalcMB %1\n\n").arg(TORVAN_PROJECT_VERSION);
    ASSERT_FALSE(ProgramVersion().isEmpty());
    EXPECT_EQ(ProgramVersion(), TORVAN_PROJECT_VERSION);
    const QString portable = about({path("exe"), false, {}});
    EXPECT_TRUE(portable.startsWith(heading + "Hg vapour concentration calculator"))
        << portable.toStdString();
    EXPECT_TRUE(portable.endsWith("\n\nSettings and files are kept in " + path("exe")))
        << portable.toStdString();

    const QString installed = about({path("config"), true, {}});
    QString expected = portable;
    expected.replace(path("exe"), path("config"));
    EXPECT_EQ(installed, expected);
}

} // namespace
