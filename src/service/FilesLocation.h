#pragma once
// Where the program keeps its files (config.ini, ServerItems.dat,
// TransactionLog.txt). A portable copy keeps them beside the executable. An
// installed copy (the executable's folder cannot be written, as under /usr)
// keeps them in the user's configuration folder, ~/.config/TorvanCalcMB on
// Linux; so does a program in a folder under /usr, even for root. A folder named with --files always wins.
// When no folder can be written the program stops with a clear message instead of starting with settings it
// could never save.
#include <QString>
#include <functional>

class TInstanceLock;

struct TFilesLocation
{
    QString Folder;            // absolute, without a trailing separator; empty on error
    bool InUserConfig = false; // the executable's folder could not be written
    QString Error;             // empty when a folder was found
    bool ok() const { return Error.isEmpty(); }
};

// Writes a file of one byte into folder and removes it again. False, with the
// system's reason, when the folder does not exist, is not a folder or refuses
// the file (permissions, a read-only mount, a full disk).
bool ProbeWritableFolder(const QString &folder, QString *reason = nullptr);

// filesOption: the folder of --files (empty without the option);
// programFolder: the executable's folder; userConfigFolder: the user's
// configuration folder, created when it is missing and needed.
TFilesLocation ResolveFilesLocation(const QString &filesOption, const QString &programFolder,
                                    const QString &userConfigFolder);

// Gives the program the names that make its configuration folder
// ~/.config/TorvanCalcMB (no organisation folder in between).
void SetProgramNames();
// The user's configuration folder of the program (QStandardPaths).
QString UserConfigFolder();

// The location in use: sets the program folder of the three files.
void UseFilesLocation(const TFilesLocation &location);
// Takes the files folder's lock for this program (settings/InstanceLock.h).
// When another program holds it, or it cannot be taken, says why on standard
// error and through showError (the window program's error box), and returns
// false; the program then exits with status 1 before it reads a file or
// opens a port.
bool ClaimFilesFolder(TInstanceLock &lock, const std::function<void(const QString &why)> &showError = {});

// The program's version, as the build names it (the project's version in CMake).
QString ProgramVersion();
// The About box's text: the program with its version, and the folder of its
// files in use (ProgramFolder()).
QString AboutText();
