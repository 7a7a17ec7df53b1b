/*
 * Runs a child process and waits on it in short slices, each a turn of the event loop and then a
 * brief block on the process. Output piles up in m_out and m_err until the next start() clears
 * them, and collect() refreshes both before a getter or a finished wait answers.
 */
#include "PeerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>

namespace testsupport {

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

void spin(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
}

} // namespace

PeerProcess::~PeerProcess()
{
    kill();
}

QString PeerProcess::peerScript(const QString &name)
{
    return QStringLiteral(TORVAN_SOURCE_DIR "/tests/peers/") + name;
}

bool PeerProcess::haveMbpoll()
{
    return !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
}

bool PeerProcess::havePymodbus()
{
    // Runs once per test program; later calls reuse the result, as the trial import may take up to
    // 20 seconds. A failed import shows as a non-zero exit code.
    static const bool have = [] {
        if (!QFileInfo(kPython).isExecutable())
            return false;
        QProcess p;
        p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import pymodbus")});
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }();
    return have;
}

void PeerProcess::startPython(const QString &script, const QStringList &args)
{
    // -u stops Python from holding back piped output in blocks, which would hide a printed line
    // from waitForOutput().
    start(kPython, QStringList{QStringLiteral("-u"), peerScript(script)} + args);
}

void PeerProcess::startMbpoll(const QStringList &args)
{
    start(QStringLiteral("mbpoll"), args);
}

void PeerProcess::start(const QString &program, const QStringList &args)
{
    m_out.clear();
    m_err.clear();
    m_process.start(program, args);
    m_process.waitForStarted(10000);
}

void PeerProcess::collect()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

bool PeerProcess::waitForOutput(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        collect();
        if (QString::fromUtf8(m_out).contains(text))
            return true;
        if (m_process.state() == QProcess::NotRunning) {
            // The process may have printed its last text between the collect() above and the state
            // check, so look once more.
            collect();
            return QString::fromUtf8(m_out).contains(text);
        }
        spin(10);
        // processEvents() returns at once when nothing is pending; this short block keeps the loop
        // from spinning at full speed.
        m_process.waitForReadyRead(5);
    }
    return false;
}

int PeerProcess::waitForExit(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            kill();
            return -1;
        }
        spin(10);
        m_process.waitForFinished(5);
    }
    collect();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void PeerProcess::write(const QByteArray &bytes)
{
    m_process.write(bytes);
    m_process.waitForBytesWritten(5000);
}

void PeerProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waiting lets the child's last output arrive for the collect() below.
        m_process.waitForFinished(5000);
    }
    collect();
}

QString PeerProcess::stdOut()
{
    collect();
    return QString::fromUtf8(m_out);
}

QString PeerProcess::stdErr()
{
    collect();
    return QString::fromUtf8(m_err);
}

QString PeerProcess::transcript()
{
    collect();
    return QStringLiteral("--- stdout:\n") + QString::fromUtf8(m_out) + QStringLiteral("--- stderr:\n") +
           QString::fromUtf8(m_err);
}

} // namespace testsupport
