// Takes a picture of the trend view during a live session: the program
// against the simulated Torvan (T400X, in this process, on a pseudo-terminal
// at the real line's pace, with its noise), the PLC link on over TCP on the
// loopback address so the alarm bands show, and two set-point changes on the
// way so the flows and the temperature settle. The view is grabbed offscreen.
//
// Usage: trend-shot OUT.png [seconds, default 240]
#include "app/TorvanProgram.h"
#include "app/trend/TrendView.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: trend-shot OUT.png [seconds]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int seconds = argc > 2 ? std::max(30, std::atoi(argv[2])) : 240;
    TStderrMessageBoxes boxes;
    SetMessageBoxes(&boxes);

    torvansim::SimConfig config;
    config.tempTimeConstant = 25.0;
    config.flowTimeConstant = 4.0;
    // The transducer reads the reservoir's pressure above ambient (bar g), as
    // a running reservoir has it; the simulator's default of one atmosphere
    // would halve the delivered concentration.
    config.pressure = 0.02f;
    torvansim::TorvanSim sim(config);
    sim.setLineTiming(true);
    QString error;
    if (!sim.startOnPty(&error)) {
        std::fprintf(stderr, "torvan-sim: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    {
        QFile ini(ConfigFileName());
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400X\n[Modbus]\nUsePlcLink=1\n"
                                 "[General]\nModbusType=1\nTcpPort=%2\nBindAddress=127.0.0.1\n"
                                 "[Alarms]\nTempBand=0.5\nRFlowBand=0.3\nDFlowBand=0.5\n"
                                 // A short hold, so the picture has stable stretches.
                                 "[Stability]\nHoldMinutes=0.5\nAverageSeconds=5\n")
                      .arg(sim.clientPath())
                      .arg(FreePort())
                      .toUtf8());
    }
    int status = 0;
    {
        TTorvanProgram program;
        TfrmTorvanCalc &w = program.window();
        w.show();
        program.btnTrendClick();
        TTrendView &view = *program.trendView();
        view.resize(820, 720);

        auto apply = [&](const char *rf, const char *temp) {
            w.edtReservoirFlow->setText(QString::fromLatin1(rf));
            w.edtTemp->setText(QString::fromLatin1(temp));
            w.btnApply->setEnabled(true);
            w.btnApply->click();
        };
        QTest::qWait(seconds * 1000 / 4);
        apply("8", "41");
        QTest::qWait(seconds * 1000 / 2);
        apply("7", "40.5");
        QTest::qWait(seconds * 1000 / 4);

        std::printf("%zu readings\n", program.device().Trend().Buffer().Size());
        const QImage image =
            view.grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        if (!image.save(out, "PNG", 9)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
            status = 1;
        }
    }
    SetProgramFolder(QString());
    SetMessageBoxes(nullptr);
    return status;
}
