#pragma once
// What the benchmarks that run the program against the simulated Torvan
// share: torvan-sim on a pseudo-terminal of its own, and the CPU time used.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/resource.h>

namespace bench {

inline QString SimProgram()
{
    return QString::fromLatin1(TORVAN_BINARY_DIR "/torvan-sim");
}

// Whether this torvan-sim can time its replies as a 9600 baud line would.
inline bool SimHasLineTiming()
{
    QProcess help;
    help.start(SimProgram(), {QStringLiteral("--help")});
    help.waitForFinished(10000);
    return help.readAllStandardOutput().contains("--line-timing");
}

// User plus system CPU seconds of RUSAGE_SELF, RUSAGE_THREAD or RUSAGE_CHILDREN.
inline double CpuSeconds(int who = RUSAGE_SELF)
{
    rusage u{};
    ::getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// torvan-sim started with --pty and the given options; `path` is the
// pseudo-terminal it prints. Stopped when the object goes.
struct SimProcess
{
    QProcess process;
    QString path;
    bool start(const QStringList &options)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(SimProgram(), QStringList{QStringLiteral("--pty")} + options);
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000))
            return false;
        path = QString::fromLocal8Bit(process.readLine()).trimmed();
        return !path.isEmpty();
    }
    ~SimProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace bench
