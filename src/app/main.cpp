// Program entry: the options, the main window with its links, and the message loop.
#include "ProgramOptions.h"
#include "TorvanProgram.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The files folder is set before the window reads config.ini.
    const ProgramOptions options = ParseProgramOptions(app.arguments());
    if (!options.ok() || options.Help) {
        std::fputs(qPrintable(options.Help ? ProgramUsageText() : options.Error + QLatin1Char('\n')),
                   options.Help ? stdout : stderr);
        return options.Help ? 0 : 2;
    }
    SetProgramFolder(options.FilesFolder);
    TTorvanProgram program;
    program.window().show();
    return app.exec();
}
