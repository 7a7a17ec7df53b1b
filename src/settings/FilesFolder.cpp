/*
 * Builds the file paths from one shared record: the folder and three names filled on first
 * request. Setting a folder empties the names, so later calls build them anew, while strings
 * handed out earlier keep the old folder.
 */
#include "settings/FilesFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {
struct FileNames
{
    QString folder; // injected folder, empty = the executable's folder
    QString config, serverItems, transactionLog;
};

FileNames &fileNames()
{
    static FileNames names;
    return names;
}

QString cachedName(QString &cache, const char *name)
{
    // Empty means not built yet.
    if (cache.isEmpty())
        cache = ProgramFolder() + QLatin1String(name);
    return cache;
}
} // namespace

void SetProgramFolder(const QString &folder)
{
    FileNames &n = fileNames();
    n.folder = folder;
    n.config.clear();
    n.serverItems.clear();
    n.transactionLog.clear();
}

QString ProgramFolder()
{
    QString folder = fileNames().folder;
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    // Separators are converted first, so on Windows a trailing '\' becomes the '/' tested below
    // and no second one is added.
    folder = QDir::fromNativeSeparators(folder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString ConfigFileName()
{
    return cachedName(fileNames().config, "config.ini");
}

QString ServerItemsFileName()
{
    return cachedName(fileNames().serverItems, "ServerItems.dat");
}

QString TransactionLogFileName()
{
    return cachedName(fileNames().transactionLog, "TransactionLog.txt");
}
