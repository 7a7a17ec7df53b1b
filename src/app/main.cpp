// Program entry: the options, the folder of the files, the main window with
// its links, and the message loop.
#include "FilesLocation.h"
#include "ProgramOptions.h"
#include "TorvanProgram.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    SetProgramNames();
    QApplication app(argc, argv);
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
    TTorvanProgram program;
    program.window().show();
    return app.exec();
}
