#pragma once
// What an end-to-end test of the whole program sets up around it: a
// temporary folder for its files, recorded message boxes, cleared alarm
// flags and a noiseless torvan-sim (with its default set-points unless
// given others) on a pseudo-terminal.
#include "app/TorvanProgram.h"
#include "calc/GlobalUnit.h"
#include "common/PeerProcess.h"
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <initializer_list>

#include <csignal>
#include <sys/types.h>

namespace programtest {

inline torvansim::SimConfig NoiselessSim()
{
    torvansim::SimConfig config;
    config.noise = false;
    return config;
}

struct ProgramSurroundings
{
    explicit ProgramSurroundings(const torvansim::SimConfig &config = NoiselessSim()) : sim(config) {}

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    torvansim::TorvanSim sim;

    // Points the program's files at the folder and starts the simulator.
    bool start(QString *error)
    {
        if (!dir.isValid()) {
            *error = dir.errorString();
            return false;
        }
        SetProgramFolder(dir.path());
        return sim.startOnPty(error);
    }
};

// config.ini of a program whose device is on devicePort and whose PLC link
// is the TCP slave on 127.0.0.1:tcpPort; torvanKeys: more lines of [Torvan].
inline bool WriteTcpPlcConfig(const QString &devicePort, quint16 tcpPort, const QString &torvanKeys = {})
{
    QFile ini(ConfigFileName());
    return ini.open(QIODevice::WriteOnly) &&
           ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400\n%3[Modbus]\nUsePlcLink=1\n"
                                    "[General]\nModbusType=1\nTcpPort=%2\nBindAddress=127.0.0.1\n")
                         .arg(devicePort)
                         .arg(tcpPort)
                         .arg(torvanKeys)
                         .toUtf8()) > 0;
}

// ServerItems.dat holding these 64-byte records.
inline bool WriteServerItems(std::initializer_list<QByteArray> records)
{
    QFile items(ServerItemsFileName());
    if (!items.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray &r : records)
        if (items.write(r) != r.size())
            return false;
    return true;
}

// Shows the program and waits until its PLC link serves over TCP and the
// device's readout has filled.
inline bool ShowAndWaitUntilRunning(TTorvanProgram &program, int timeoutMs)
{
    program.window().show();
    return QTest::qWaitFor([&] { return program.plc().msrPLC().Active(); }, timeoutMs) &&
           QTest::qWaitFor([&] { return !program.window().ledTemperatureC->Text().isEmpty(); }, timeoutMs);
}

// Runs the pymodbus PLC once against the TCP slave on 127.0.0.1:port with
// the operations (see tests/peers/pymodbus_plc_master.py); its JSON answer,
// or an empty array when it did not end well within timeoutMs.
inline QJsonArray RunTcpPlc(quint16 port, const QJsonArray &ops, int timeoutMs = 60000)
{
    testsupport::PeerProcess plc;
    plc.startPython(QStringLiteral("pymodbus_plc_master.py"),
                    {QStringLiteral("tcp"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("1"),
                     QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact))});
    if (plc.waitForExit(timeoutMs) != 0)
        return {};
    return QJsonDocument::fromJson(plc.stdOut().toUtf8()).array();
}

// One holding register as the PLC reads it over TCP (data address), or -1.
inline int ReadTcpRegister(quint16 port, int dataAddress)
{
    return RunTcpPlc(port, QJsonArray{QJsonArray{"r", dataAddress, 1}}).at(0).toArray().at(0).toInt(-1);
}

// TorvanCalcMB --service on a files folder, as a service manager starts it:
// no display, no platform chosen. Killed when it goes, if still running.
class ServiceProcess
{
  public:
    static constexpr int kWaitMs = 60000;

    explicit ServiceProcess(const QString &folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TORVAN_BINARY_DIR "/TorvanCalcMB"),
                      {QStringLiteral("--service"), QStringLiteral("--files"), folder});
        process.waitForStarted(30000);
    }
    ~ServiceProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // Standard error so far (kept across calls).
    QString errors()
    {
        m_err += QString::fromLocal8Bit(process.readAllStandardError());
        return m_err;
    }
    // The lines of standard error that contain text.
    int count(const QString &text) { return int(errors().split('\n').filter(text).size()); }
    // Waits until standard error has a line with text (or the program ended).
    bool waitFor(const QString &text, int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor(
                   [&] {
                       process.waitForReadyRead(50);
                       return count(text) > 0 || process.state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               count(text) > 0;
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    // SIGTERM; true when it ended with status 0.
    bool stop()
    {
        process.terminate();
        return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QProcess process;

  private:
    QString m_err;
};

} // namespace programtest
