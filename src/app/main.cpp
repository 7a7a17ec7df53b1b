// Program entry: the options, the folder of the files and its lock, the main
// window with its links, and the message loop.
#include "TorvanProgram.h"
#include "service/FilesLocation.h"
#include "service/ProgramOptions.h"
#include "settings/InstanceLock.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Platforms that show nothing (tests, a machine without a display): no one
// could read a box or click its OK, and a modal box would wait for ever.
bool ShowsNothing(const QString &platform)
{
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// --service: the program without a window takes over this process (same
// process id, same command line) before anything of the windows starts, so
// no display is needed and QtWidgets stays out of it. It lies beside this
// executable in a build folder, and in the libexec folder once installed
// (TORVAN_SERVICE_PROGRAM, relative to this executable's folder). Returns
// only when it cannot be started.
int HandOverToService(char **argv)
{
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) {
        std::fprintf(stderr, "TorvanCalcMB: cannot find the program's own folder: %s\n",
                     std::strerror(errno));
        return 1;
    }
    self.resize(static_cast<std::size_t>(n));
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    for (const std::string &program :
         {folder + "torvancalcmb-service", folder + std::string(TORVAN_SERVICE_PROGRAM)}) {
        if (::access(program.c_str(), X_OK) != 0)
            continue;
        ::execv(program.c_str(), argv);
        std::fprintf(stderr, "TorvanCalcMB: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "TorvanCalcMB: the service program (%s%s) is not installed\n", folder.c_str(),
                 TORVAN_SERVICE_PROGRAM);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--service") == 0 || std::strcmp(argv[i], "-service") == 0)
            return HandOverToService(argv);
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
    if (!ClaimFilesFolder(instance, [](const QString &why) { MessageBoxes().Error(nullptr, why); }))
        return 1;
    TTorvanProgram program;
    program.window().show();
    return app.exec();
}
