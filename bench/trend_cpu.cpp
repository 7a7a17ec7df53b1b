// The trend view's cost while the device link polls torvan-sim (a separate
// process, at the real line's pace with --line-timing, with its noise on so
// every reading differs): the program's CPU time per second of wall time
// without any trend view (the reference), with the view created but hidden,
// and shown, fresh and with an hour of readings in view; then the cost of
// one redraw of a full hour, and the readings' memory per row and at the
// ring's capacity. Offscreen platform: the painting is real (raster into the
// window's backing store), the compositor is not.
//
// Usage: trend_cpu [seconds per case, default 30]
#include "SimProcess.h"
#include "app/TorvanProgram.h"
#include "app/trend/TrendChart.h"
#include "app/trend/TrendView.h"
#include "settings/FilesFolder.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace {

enum class Mode { None, Hidden, Shown, ShownHour };

const char *Name(Mode m)
{
    switch (m) {
    case Mode::None:
        return "no trend view (reference)";
    case Mode::Hidden:
        return "view hidden, an hour kept";
    case Mode::Shown:
        return "view shown, fresh session";
    case Mode::ShownHour:
        return "view shown, an hour in view";
    }
    return "";
}

// An hour of earlier readings, one a second, so the view draws a full window.
void FillHour(TTrendRecorder &recorder)
{
    const qint64 end = QDateTime::currentMSecsSinceEpoch() - 1000;
    qint64 t = end - TTrendView::kWindowMs;
    recorder.SetClock([&t] { return t; });
    for (int i = 0; t < end; ++i, t += 1000) {
        recorder.CycleStarted();
        recorder.Reading(tcTemperature, 40.0 + 0.05 * std::sin(i / 60.0));
        recorder.Reading(tcReservoirFlow, 6.0 + 0.01 * std::sin(i / 7.0));
        recorder.Reading(tcDilutionFlow, 10.0 + 0.02 * std::cos(i / 9.0));
        recorder.Reading(tcPressure, 1.01325);
        recorder.CycleComplete();
    }
    recorder.SetClock({});
}

void Measure(const QString &simPath, Mode mode, int seconds)
{
    QTemporaryDir dir;
    SetProgramFolder(dir.path());
    {
        QFile config(dir.filePath(QStringLiteral("config.ini")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[Torvan]\nPort=%1\nModel=tvm_T400X\n").arg(simPath).toUtf8());
    }
    TTorvanProgram program;
    TTrendRecorder &recorder = program.device().Trend();
    program.window().show();
    if (mode == Mode::Hidden || mode == Mode::ShownHour)
        FillHour(recorder);
    if (mode != Mode::None) {
        program.btnTrendClick();
        if (mode == Mode::Hidden)
            program.trendView()->hide();
    }
    const std::size_t before = recorder.Buffer().Size();
    if (!QTest::qWaitFor([&] { return recorder.Buffer().Size() >= before + 2; }, 60000)) {
        std::printf("%-30s no readings arrived\n", Name(mode));
        return;
    }
    const std::size_t rows0 = recorder.Buffer().Size();
    const int redraws0 = program.trendView() ? program.trendView()->Chart()->RedrawCount() : 0;
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = bench::CpuSeconds();
    {
        // Waits in an event loop, so only the program's own work is on the CPU.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double cpu = bench::CpuSeconds() - cpu0;
    const double wallS = wall.nsecsElapsed() / 1e9;
    const std::size_t rows = recorder.Buffer().Size() - rows0;
    const int redraws = (program.trendView() ? program.trendView()->Chart()->RedrawCount() : 0) - redraws0;
    std::printf(
        "%-30s CPU %7.2f ms/s (%5.2f %% of a core)  %3zu readings  %3d redraws  %.3f ms CPU per reading\n",
        Name(mode), 1000.0 * cpu / wallS, 100.0 * cpu / wallS, rows, redraws,
        rows ? 1000.0 * cpu / double(rows) : 0.0);
    SetProgramFolder(QString());
}

// CPU per redraw of a full hour (3600 readings, one a second), the view shown.
void MeasureRedraw()
{
    TTorvan torvan;
    torvan.spTC = 40;
    torvan.spRFlow = 6;
    torvan.spDFlow = 10;
    TTrendRecorder recorder(torvan);
    recorder.SetBands([] { return std::optional<TTrendBands>(TTrendBands{0.5, 0.2, 1.0}); });
    FillHour(recorder);
    TTrendView view(recorder, torvan);
    view.show();
    QCoreApplication::processEvents();
    const TTrendBuffer &rows = recorder.Buffer();
    constexpr int kRounds = 50;
    const double cpu0 = bench::CpuSeconds();
    for (int i = 0; i < kRounds; ++i) {
        view.Chart()->Plot(rows, rows.At(0).timeMs, rows.Newest().timeMs);
        view.repaint(); // paints now, as the event loop would after the reading
    }
    const double cpu = bench::CpuSeconds() - cpu0;
    std::printf("one redraw of an hour (%zu readings, 4 panels, bands on): %.2f ms CPU, painting included\n",
                rows.Size(), 1000.0 * cpu / kRounds);
}

void MeasureMemory()
{
    TTrendBuffer ring;
    TTrendRow row;
    for (std::size_t i = 0; i < ring.Capacity() + 1; ++i) {
        row.timeMs = qint64(i) * 1000;
        ring.Append(row);
    }
    std::printf("readings: %zu bytes each; ring capacity %zu (24 h at the fastest cycle of %d ms): %zu bytes "
                "(%.2f MiB) when full\n",
                sizeof(TTrendRow), ring.Capacity(), TTrendBuffer::kMinCycleMs, ring.MemoryBytes(),
                ring.MemoryBytes() / 1048576.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    TStderrMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    bench::SimProcess sim;
    if (!sim.start({QStringLiteral("--line-timing")})) {
        std::printf("torvan-sim did not start\n");
        return 1;
    }
    std::printf("Trend view cost, T400X polled on torvan-sim with --line-timing, %d s a case\n", seconds);
    for (Mode m : {Mode::None, Mode::Hidden, Mode::Shown, Mode::ShownHour, Mode::None})
        Measure(sim.path, m, seconds);
    MeasureRedraw();
    MeasureMemory();
    SetMessageBoxes(nullptr);
    return 0;
}
