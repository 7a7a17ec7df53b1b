// Program entry: the options, the folder of the files and its lock, the main
// window with its links, and the message loop.
#include "FilesLocation.h"
#include "ProgramOptions.h"
#include "TorvanProgram.h"
#include "settings/InstanceLock.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <cstdio>

namespace {

// Platforms that show nothing (tests, a machine without a display): no one
// could read a box or click its OK, and a modal box would wait for ever.
bool ShowsNothing(const QString &platform)
{
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

int main(int argc, char **argv)
{
    SetProgramNames();
    QApplication app(argc, argv);
    // Outlives everything that could open a box.
    static TStderrMessageBoxes unseenBoxes;
    if (ShowsNothing(QGuiApplication::platformName()))
        SetMessageBoxes(&unseenBoxes);
    // The files folder is set before the window reads config.ini.
    const ProgramOptions options = ParseProgramOptions(app.arguments());
    if (!options.ok() || options.Help) {
        std::fputs(qPrintable(options.Help ? ProgramUsageText() : options.Error + QLatin1Char('\n')),
                   options.Help ? stdout : stderr);
        return options.Help ? 0 : 2;
    }
    const TFilesLocation location =
        ResolveFilesLocation(options.FilesFolder, QCoreApplication::applicationDirPath(), UserConfigFolder());
    if (!location.ok()) {
        std::fprintf(stderr, "TorvanCalcMB: %s\n", qPrintable(location.Error));
        MessageBoxes().Error(nullptr, location.Error);
        return 1;
    }
    UseFilesLocation(location);
    // One program per files folder, checked before config.ini is read or a
    // port opened; held until the program below has closed everything.
    TInstanceLock instance(location.Folder);
    if (!ClaimFilesFolder(instance))
        return 1;
    TTorvanProgram program;
    program.window().show();
    return app.exec();
}
