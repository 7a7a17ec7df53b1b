#include "FilesLocation.h"

#include "settings/FilesFolder.h"
#include "settings/InstanceLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cstdio>

namespace {

QString CleanAbsolute(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(folder)).absoluteFilePath());
}

QString Shown(const QString &folder)
{
    return QDir::toNativeSeparators(folder);
}

// An installed program's folder: /usr holds the system's programs and data,
// which nothing changes at run time. Root could write there, but a program
// run as root (to bind port 502, say) must still not put its settings into
// /usr/bin.
bool IsSystemProgramFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    return folder == QLatin1String("/usr") || folder.startsWith(QLatin1String("/usr/"));
#else
    Q_UNUSED(folder);
    return false;
#endif
}

} // namespace

bool ProbeWritableFolder(const QString &folder, QString *reason)
{
    auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QFileInfo info(folder);
    if (!info.exists())
        return fail(QStringLiteral("the folder does not exist"));
    if (!info.isDir())
        return fail(QStringLiteral("it is not a folder"));
    // A real file, not the permission bits: a read-only mount, an access
    // control list or a full disk refuse the write even where the bits allow
    // it, and root passes the bits everywhere. The file is removed on return.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".TorvanCalcMB-write-test-XXXXXX")));
    if (!probe.open())
        return fail(probe.errorString());
    if (probe.write("\n", 1) != 1 || !probe.flush())
        return fail(probe.errorString());
    return true;
}

TFilesLocation ResolveFilesLocation(const QString &filesOption, const QString &programFolder,
                                    const QString &userConfigFolder)
{
    TFilesLocation location;
    QString reason;
    if (!filesOption.isEmpty()) {
        const QString folder = CleanAbsolute(filesOption);
        if (!ProbeWritableFolder(folder, &reason))
            location.Error =
                QStringLiteral("The files folder \"%1\" cannot be written: %2.").arg(Shown(folder), reason);
        else
            location.Folder = folder;
        return location;
    }

    const QString beside = CleanAbsolute(programFolder);
    QString besideReason;
    if (IsSystemProgramFolder(beside)) {
        besideReason = QStringLiteral("it is a system folder");
    } else if (ProbeWritableFolder(beside, &besideReason)) {
        location.Folder = beside;
        return location;
    }

    const auto refuse = [&](const QString &why) {
        location.Error = QStringLiteral("The program's folder \"%1\" cannot be written (%2), and %3. The "
                                        "settings could not be kept; start the program with --files DIR "
                                        "to name a folder that can be written.")
                             .arg(Shown(beside), besideReason, why);
        return location;
    };
    if (userConfigFolder.isEmpty())
        return refuse(QStringLiteral("there is no user configuration folder"));
    const QString config = CleanAbsolute(userConfigFolder);
    if (!QDir().mkpath(config))
        return refuse(QStringLiteral("the folder \"%1\" cannot be created").arg(Shown(config)));
    if (!ProbeWritableFolder(config, &reason))
        return refuse(
            QStringLiteral("the folder \"%1\" cannot be written either (%2)").arg(Shown(config), reason));
    location.Folder = config;
    location.InUserConfig = true;
    return location;
}

void SetProgramNames()
{
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("TorvanCalcMB"));
}

QString UserConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

void UseFilesLocation(const TFilesLocation &location)
{
    SetProgramFolder(location.Folder);
}

bool ClaimFilesFolder(TInstanceLock &lock, const std::function<void(const QString &why)> &showError)
{
    const TInstanceLockResult result = lock.TryLock();
    if (result.ok())
        return true;
    std::fprintf(stderr, "%s\n", qPrintable(result.Error));
    if (showError)
        showError(result.Error);
    return false;
}

QString ProgramVersion()
{
    return QStringLiteral(TORVAN_VERSION);
}

QString AboutText()
{
    // The folder in use, wherever it is: beside the program, named by
    // --files or the user's configuration folder.
    return QStringLiteral(
               "TorvanCalcMB %1\n\nHg vapour concentration calculator and Modbus link for the "
               "Torvan mercury vapour calibration source.\n\nThe saturated vapour concentration "
               "follows the vapour pressure of mercury over the reservoir temperature; the output "
               "concentration follows from the reservoir and dilution flows.\n\nSettings and files "
               "are kept in %2")
        .arg(ProgramVersion(), Shown(QDir::cleanPath(ProgramFolder())));
}
