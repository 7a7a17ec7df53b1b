// The program without a window: TorvanCalcMB --service [--files DIR] runs
// this (TorvanCalcMB hands the command line over before it loads anything of
// the windows). The options, the folder of the files and its lock, the links,
// and an event loop that SIGTERM or SIGINT ends with status 0; SIGHUP reloads
// the settings of config.ini that can change while it runs.
#include "FilesLocation.h"
#include "ProgramOptions.h"
#include "ServiceProgram.h"
#include "settings/InstanceLock.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The write end of the pipe the signal handler writes into; the event loop
// reads the other end.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

bool CatchStopSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGHUP, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    SetProgramNames();
    QCoreApplication app(argc, argv);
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
        return 1;
    }
    UseFilesLocation(location);
    // One program per files folder, checked before config.ini is read or a
    // port opened; held until everything below has closed.
    TInstanceLock instance(location.Folder);
    if (!ClaimFilesFolder(instance))
        return 1;
    if (!CatchStopSignals()) {
        std::perror("TorvanCalcMB: cannot catch SIGTERM, SIGINT and SIGHUP");
        return 1;
    }

    TServiceProgram program;
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char signal = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &signal, 1);
        if (signal == SIGHUP) {
            program.Reload();
            return;
        }
        stopNotifier.setEnabled(false);
        std::fprintf(stderr, "TorvanCalcMB service stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(stderr);
        program.Stop();
        QCoreApplication::exit(0);
        // A wait of the links' own (an Apply's nested event loop) may keep
        // the stack busy a little longer; the item map is saved whole after
        // every request, so leaving from here cannot damage it.
        QTimer::singleShot(1500, [] {
            std::fflush(nullptr);
            ::_exit(0);
        });
    });
    QTimer::singleShot(0, &program, [&program] { program.Start(); });
    const int status = app.exec();
    std::fprintf(stderr, "TorvanCalcMB service stopped\n");
    return status;
}
