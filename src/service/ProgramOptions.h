#pragma once
// The program's command line:
//  - --files DIR, the folder of the program's files (config.ini,
//    ServerItems.dat, TransactionLog.txt). Without it they live beside the
//    executable, or in the user's configuration folder when the executable's
//    folder cannot be written (FilesLocation.h);
//  - --service, run without a window (ServiceProgram.h).
#include <QString>
#include <QStringList>

struct ProgramOptions
{
    QString FilesFolder; // absolute; empty: chosen by ResolveFilesLocation
    bool Help = false;
    bool Service = false;
    QString Error; // empty when the command line was good
    bool ok() const { return Error.isEmpty(); }
};

// arguments: the whole command line, program name first (as
// QCoreApplication::arguments() gives it, the toolkit's own options removed).
// A files folder that does not exist is an error: the program would
// otherwise start with defaults and create its files somewhere unexpected.
ProgramOptions ParseProgramOptions(const QStringList &arguments);

QString ProgramUsageText();
