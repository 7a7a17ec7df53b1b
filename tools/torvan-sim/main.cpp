// torvan-sim: the four instruments of a Torvan on a serial port or on a
// pseudo-terminal it creates. See --help.
#include "SimOptions.h"
#include "SymbolicLink.h"
#include "TorvanSim.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace torvansim;

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP end the event loop, so the link is removed and the
// line closed on the way out.
void quitOnSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void printError(const QString &message)
{
    std::fprintf(stderr, "torvan-sim: %s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN); // a reader of stdout that went away must not kill the line

    const ParsedOptions parsed = parseArguments(app.arguments().mid(1));
    if (!parsed.ok()) {
        printError(parsed.error);
        std::fprintf(stderr, "Try 'torvan-sim --help' for more information.\n");
        return 2;
    }
    const SimOptions &options = parsed.options;
    if (options.help) {
        std::fputs(qPrintable(usageText()), stdout);
        return 0;
    }

    quitOnSignals();
    TorvanSim sim(options.config);
    sim.setLineTiming(options.lineTiming);
    sim.responder().setWriteObserver([](const WriteEvent &e) {
        std::fprintf(stderr, "torvan-sim: %s register %u := %u\n", qPrintable(instrumentName(e.instrument)),
                     unsigned(e.address), unsigned(e.value));
    });

    QString error;
    QString linePath = options.port;
    if (options.pty) {
        if (!sim.startOnPty(&error)) {
            printError(error);
            return 1;
        }
        linePath = sim.clientPath();
        // The link goes up before the path is printed: whoever waits for the
        // line on stdout can open the link at once.
        if (!options.linkPath.isEmpty() && !placeSymlink(linePath, options.linkPath, &error)) {
            printError(error);
            return 1;
        }
        std::printf("%s\n", qPrintable(linePath));
        std::fflush(stdout);
    } else if (!sim.startOnPort(options.port, &error)) {
        printError(error);
        return 1;
    }

    const auto addresses = addressesForSet(options.config.addressSet);
    std::fprintf(stderr, "torvan-sim: serving RF %u, DF %u, TC %u, PT %u on %s%s%s%s\n",
                 unsigned(addresses[0]), unsigned(addresses[1]), unsigned(addresses[2]),
                 unsigned(addresses[3]), qPrintable(linePath),
                 options.linkPath.isEmpty() ? "" : " linked at ", qPrintable(options.linkPath),
                 options.lineTiming ? " with 9600-baud line timing" : "");

    const int status = app.exec();
    if (!options.linkPath.isEmpty())
        removeSymlinkIfPointsTo(linePath, options.linkPath);
    sim.stop();
    return status;
}
