#pragma once
// The folder of the program's files (config.ini, ServerItems.dat,
// TransactionLog.txt) and their names. The folder defaults to the
// executable's folder (QCoreApplication::applicationDirPath()); the program's
// --files option, the folder resolved at start-up and tests set another one.
// Each name is built on first use and cached; setting the folder clears the
// cache. QtCore only.
#include <QString>

void SetProgramFolder(const QString &folder); // an empty text restores the default
QString ProgramFolder();                      // with a trailing '/'
QString ConfigFileName();                     // <folder>config.ini
QString ServerItemsFileName();                // <folder>ServerItems.dat
QString TransactionLogFileName();             // <folder>TransactionLog.txt
