#pragma once
// An independent Modbus peer run as a child process: Debian's mbpoll, or a
// script under tests/peers run by Debian's /usr/bin/python3 (which has
// python3-pymodbus). Every wait keeps this thread's Qt event loop running, so
// a serial or TCP component of ours living on this thread keeps answering
// the peer meanwhile. The process is killed when the object goes.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class PeerProcess
{
  public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // Full path of a script in tests/peers.
    static QString peerScript(const QString &name);
    // Whether the program can be run here (mbpoll, /usr/bin/python3 with pymodbus).
    static bool haveMbpoll();
    static bool havePymodbus();

    // Starts /usr/bin/python3 <tests/peers/script> args...
    void startPython(const QString &script, const QStringList &args);
    // Starts mbpoll args...
    void startMbpoll(const QStringList &args);
    void start(const QString &program, const QStringList &args);

    // Waits until stdout holds the text (true) or timeoutMs passed / the process ended (false).
    bool waitForOutput(const QString &text, int timeoutMs);
    // Waits for the process to end; returns its exit code, or -1 after a time-out
    // (the process is then killed) or when it crashed.
    int waitForExit(int timeoutMs);
    // Writes to the process's standard input.
    void write(const QByteArray &bytes);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void kill();

    QString stdOut();
    QString stdErr();
    // Both streams, for failure messages.
    QString transcript();

  private:
    void collect();

    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace testsupport
