// Makes a demo calibration records database, writes the calibration report
// of its whole range and renders the report's first page as a picture for
// the README (docs/images/report-page.png), with poppler's pdftoppm.
//
// The demo: a T400 on the NIST 2006 basis, a reading every second; after
// ten minutes the operator applies 40 °C and 6 ml/min, the temperature
// settles, and the last hour is recorded as a stable stretch. Every
// reading's delivered concentration and the stretch's budget come from the
// program's own uncertainty calculation. Noise is seeded and the local time
// is UTC, so the picture comes out the same on every run.
//
// Usage: report-shot OUT.png [--hours N (default 2)] [--pdf FILE (keep the PDF)]
// Prints the readings, the time the report took and the PDF's size.
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "service/FilesLocation.h"
#include "ui/CalibrationReport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace {

constexpr qint64 kStartMs = 1'772'614'800'000; // 2026-03-04 09:00:00 UTC
constexpr qint64 kSecond = 1000, kMinute = 60 * kSecond;

TConcInputs Inputs(long double t, long double rf, long double df)
{
    TConcInputs in;
    in.model = tvm_T400;
    in.basis = TSaturationBasis::NIST2006;
    in.rfUnitIdx = 5; // ml/min
    in.t = t, in.rf = rf, in.df = df, in.pbar = 29.92L, in.dp = 0, in.tref = 20;
    in.rfLower = 0, in.rfUpper = 20, in.dfLower = 0, in.dfUpper = 20; // full scales of 20
    return in;
}

std::vector<TRecordBudgetLine> BudgetLines(const TUncertaintyBudget &b)
{
    std::vector<TRecordBudgetLine> lines;
    for (const TBudgetLine &l : b.lines)
        lines.push_back({l.name, double(l.value), l.valueUnit, double(l.standardUncertainty),
                         l.uncertaintyUnit, double(l.sensitivity), double(l.contribution)});
    return lines;
}

TRecordStat StatOf(const std::vector<double> &v)
{
    TRecordStat s;
    s.n = int(v.size());
    if (v.empty())
        return s;
    s.min = s.max = v.front();
    double sum = 0;
    for (double x : v) {
        sum += x;
        s.min = std::min(s.min, x);
        s.max = std::max(s.max, x);
    }
    s.mean = sum / double(v.size());
    double sq = 0;
    for (double x : v)
        sq += (x - s.mean) * (x - s.mean);
    s.sd = v.size() > 1 ? std::sqrt(sq / double(v.size() - 1)) : 0;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("TZ", "UTC");
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString out, keepPdf;
    int hours = 2;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QStringLiteral("--hours") && i + 1 < argc)
            hours = std::max(1, std::atoi(argv[++i]));
        else if (arg == QStringLiteral("--pdf") && i + 1 < argc)
            keepPdf = QString::fromLocal8Bit(argv[++i]);
        else
            out = arg;
    }
    if (!out.endsWith(QStringLiteral(".png"))) {
        std::fprintf(stderr, "usage: report-shot OUT.png [--hours N] [--pdf FILE]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString db = dir.filePath(RecordsFileName());
    const qint64 endMs = kStartMs + hours * 60 * kMinute;
    const qint64 applyMs = kStartMs + 10 * kMinute, stableMs = endMs - 60 * kMinute;
    const TUncertaintySettings settings;
    std::mt19937 noise(7);
    std::normal_distribution<double> unit(0, 1);
    std::array<std::vector<double>, 3> stretchValues;
    qint64 rows = 0;
    {
        TRecordStore store([](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
        if (!store.Open(db))
            return 1;
        store.AddEvent(kStartMs, TRecordKind::Program, QStringLiteral("started"));
        double temp = 38.0, rf = 5.0;
        for (qint64 t = kStartMs; t <= endMs; t += kSecond, ++rows) {
            const bool after = t >= applyMs;
            const double spT = after ? 40.0 : 38.0, spRf = after ? 6.0 : 5.0, spDf = 10.0;
            temp += (spT - temp) * (1.0 - std::exp(-1.0 / 480.0)); // 8 min time constant
            rf += (spRf - rf) * (1.0 - std::exp(-1.0 / 8.0));
            TTrendRow row;
            row.timeMs = t;
            row.value = {float(temp + 0.008 * unit(noise)), float(rf + 0.01 * unit(noise)),
                         float(spDf + 0.012 * unit(noise)), TTrendRow::kGap};
            row.setPoint = {float(spT), float(spRf), float(spDf)};
            if (const auto b =
                    conc::OutputUncertainty(Inputs(row.value[0], row.value[1], row.value[2]), settings)) {
                row.delivered = float(b->output);
                row.deliveredU = float(b->expanded);
            }
            const bool stable = t >= stableMs;
            if (stable)
                for (int c = 0; c < 3; ++c)
                    stretchValues[c].push_back(row.value[c]);
            store.AddReading(row, stable);
        }
        TRecordApply apply;
        apply.origin = QStringLiteral("operator");
        apply.setPoints = {{QStringLiteral("Temperature"), "38", "40", "taken", ""},
                           {QStringLiteral("Reservoir flow"), "5", "6", "taken", ""},
                           {QStringLiteral("Dilution flow"), "10", "10", "taken", ""}};
        store.AddApply(applyMs, apply);

        TRecordStretch s;
        s.startMs = stableMs;
        s.endMs = endMs;
        for (int c = 0; c < 3; ++c)
            s.stat[c] = StatOf(stretchValues[c]);
        s.unit = QStringLiteral("ug/m3");
        s.basis = SaturationBasisKey(TSaturationBasis::NIST2006);
        s.model = QStringLiteral("T400");
        if (const auto b =
                conc::OutputUncertainty(Inputs(s.stat[0].mean, s.stat[1].mean, s.stat[2].mean), settings)) {
            s.delivered = double(b->output);
            s.deliveredU = double(b->expanded);
            s.budget = BudgetLines(*b);
        }
        store.AddStretch(s);
        if (!store.Flush())
            return 1;
    }

    TReportSetup setup;
    setup.version = ProgramVersion();
    setup.filesFolder = QStringLiteral("/var/lib/torvancalcmb");
    setup.torvan.Model = tvm_T400;
    setup.torvan.RFMaxVol = 20;
    setup.torvan.DFMaxVol = 20;
    setup.torvan.RF_UnitIdx = 5;
    setup.torvan.DF_UnitIdx = 7;
    setup.basis = TSaturationBasis::NIST2006;
    setup.budget = conc::OutputUncertainty(Inputs(40, 6, 10), settings);
    setup.refTemp = 20;
    setup.laboratory = QStringLiteral("Demo mercury laboratory");
    setup.reportNumber = QStringLiteral("DEMO");
    setup.operatorName = QStringLiteral("A. Operator");
    TCertificate rf;
    rf.instrument = TCalibrated::ReservoirFlow;
    rf.serial = QStringLiteral("RF-1234");
    rf.id = QStringLiteral("C-2026-017");
    rf.expanded = 0.8L;
    rf.due = QDate(2027, 3, 31);
    TCertificate temp;
    temp.instrument = TCalibrated::Temperature;
    temp.serial = QStringLiteral("PT-77");
    temp.id = QStringLiteral("T-2026-005");
    temp.expanded = 0.05L;
    temp.due = QDate(2027, 1, 31);
    setup.certificates = {rf, temp};

    const QString pdf = keepPdf.isEmpty() ? dir.filePath(QStringLiteral("report.pdf")) : keepPdf;
    TRecordReportRequest request;
    request.fromMs = kStartMs;
    request.toMs = endMs;
    QElapsedTimer timer;
    timer.start();
    TRecordReader reader(db);
    const QString error = WriteCalibrationReport(pdf, reader, request, setup);
    const qint64 ms = timer.elapsed();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld readings over %d h: report written in %lld ms, %lld bytes\n", rows, hours, ms,
                QFileInfo(pdf).size());

    QString prefix = out;
    prefix.chop(4); // pdftoppm adds ".png"
    QProcess render;
    render.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                  QStringLiteral("-singlefile"), pdf, prefix});
    if (!render.waitForFinished(120000) || render.exitStatus() != QProcess::NormalExit ||
        render.exitCode() != 0) {
        std::fprintf(stderr, "pdftoppm failed: %s\n", render.readAllStandardError().constData());
        return 1;
    }
    return 0;
}
