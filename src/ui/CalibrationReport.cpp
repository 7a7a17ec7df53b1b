/*
 * Makes a PDF calibration report for a stored stable stretch or a plain time range.
 * RunCalibrationReport asks for what is missing and starts a worker thread; there
 * WriteCalibrationReport has ReadContent gather the figures into a TContent, MakePdf lay them out,
 * and SaveFileWhole store the bytes. MakePdf runs Lay twice over the same content, first to count
 * the pages and then to paint them with the total known. These steps report failure by a returned
 * text, empty for success, and RunCalibrationReport shows it once the worker has ended.
 */
#include "CalibrationReport.h"

#include "ReportPages.h"
#include "ReportPlot.h"

#include "calc/ReferenceConditions.h"
#include "device/ModelCaptions.h"
#include "device/TorvanRegisters.h"
#include "device/TrendBuffer.h"
#include "records/RecordReader.h"
#include "settings/SaveFile.h"
#include "widgets/FileDialogs.h"
#include "widgets/MessageBoxes.h"

#include <QBuffer>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace report;

// The readings are read in windows of half a day: at the fastest measurement
// cycle that is half a trend buffer's capacity, so no window is ever cut.
constexpr qint64 kReadWindowMs = qint64(12) * 3600 * 1000;
// The plotted channels: temperature and the two flows.
constexpr int kPlotChannels = 3;

const QString kTitle = QStringLiteral("Torvan calibration report");
const QString kPlusMinus = QStringLiteral("\u00B1");

// ---------------------------------------------------------------------------
// Texts

// The window's unit texts write the minus of an exponent as a soft hyphen
// before the superscript digit ("ml min\u00AD\u00B9"), which a PDF would
// drop; on paper it is the superscript minus: "ml min⁻¹".
QString Plain(QString text)
{
    return text.replace(QChar(0x00AD), QChar(0x207B));
}

QString UtcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" UTC");
}

// "+01:00": the local time's offset from UTC at that moment.
QString OffsetText(const QDateTime &local)
{
    // The sign is set apart and the rest worked out from the absolute value; otherwise hours and
    // minutes would both carry a minus. An offset of -12600 s gives 210 minutes and "-03:30".
    const int seconds = local.offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// "2026-03-04 11:04:05 (UTC+01:00)"
QString LocalText(qint64 ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" (UTC") +
           OffsetText(local) + QLatin1Char(')');
}

// "30 min 0 s", "2 h 5 min", "3 d 4 h".
QString DurationText(qint64 ms)
{
    // Whole units are cut, not rounded: 7,559,000 ms is 7559 s, printed as "2 h 5 min" with 59 s
    // dropped. A negative span counts as 0.
    const qint64 s = std::max<qint64>(0, ms / 1000);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    if (s < 86400)
        return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(s / 86400).arg(s % 86400 / 3600);
}

// Decimals that give a value sig significant digits.
int SigDecimals(double v, int sig)
{
    // Zero has no finite logarithm, and infinity or NaN would make the conversion to int below
    // undefined, so they leave here with no decimals.
    if (v == 0 || !std::isfinite(v))
        return 0;
    // For 62.5 at four digits the exponent is 1, giving two decimals, "62.50"; for 0.00123 at two
    // digits it is -3, giving four, "0.0012". The clamp stops a large number from asking for
    // negative decimals: 12345 at two digits stays "12345".
    const int exponent = int(std::floor(std::log10(std::fabs(v))));
    return std::clamp(sig - 1 - exponent, 0, 9);
}

// Numbers on paper always with a decimal point, whatever the locale.
QString Sig(double v, int sig)
{
    if (!std::isfinite(v))
        return QStringLiteral("\u2013");
    return QString::number(v, 'f', SigDecimals(v, sig));
}

// The concentration and its expanded uncertainty: the uncertainty to two
// significant digits and the value to as many decimals.
struct TConcText
{
    QString value, expanded, relative;
};

TConcText ConcText(double value, double expanded)
{
    // The uncertainty is formatted first because its text sets the value's decimals. If it reads
    // "1.3", the point is at index 1 of 3 characters, so one decimal follows and 62.48 becomes
    // "62.5"; with no point the value is printed whole.
    TConcText t;
    t.expanded = conc::TwoDigits(expanded, QLatin1Char('.'));
    const int dot = t.expanded.indexOf(QLatin1Char('.'));
    const int decimals = dot < 0 ? 0 : int(t.expanded.size()) - dot - 1;
    t.value = QString::number(value, 'f', decimals);
    if (value != 0)
        t.relative =
            conc::TwoDigits(std::fabs(expanded / value) * 100, QLatin1Char('.')) + QStringLiteral(" %");
    return t;
}

// A signed value with a true minus: "−5.38", "+0.20".
QString SignedText(double v, int decimals)
{
    // The figure is formatted without its sign, which is then put in front by hand, because
    // QString::number would write a plain hyphen. Zero counts as positive: 0 with one decimal
    // gives "+0.0".
    const QString figure = QString::number(std::fabs(v), 'f', decimals);
    return (v < 0 ? QString(QChar(0x2212)) : QStringLiteral("+")) + figure;
}

// The stored unit ("ug/m3", "ng/m3") as printed.
QString ConcUnitText(const QString &stored)
{
    if (stored.compare(QStringLiteral("ug/m3"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("\u00B5g/m\u00B3");
    if (stored.compare(QStringLiteral("ng/m3"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("ng/m\u00B3");
    return Plain(stored);
}

QString ModelUnitText(TTorvanModel model)
{
    return model == tvm_T400L ? QStringLiteral("ng/m\u00B3") : QStringLiteral("\u00B5g/m\u00B3");
}

// "T400", "T400X", "T400L".
QString ModelCaption(TTorvanModel model)
{
    // ReadContent does the reverse for a stored stretch: it puts "tvm_" back in front before
    // asking for the model.
    QString name = TorvanModelName(model);
    return name.startsWith(QStringLiteral("tvm_")) ? name.mid(4) : name;
}

// A flow unit as "ml/min"; empty for an index that names none.
QString FlowUnit(int unitIdx)
{
    QString text = FlowUnitText(unitIdx);
    // The soft hyphen and the superscript one go as a pair, then the brackets. Trimming must come
    // before the spaces turn into slashes, or an outer space would print as a slash; what is left
    // of a bracketed "ml min" ends as "ml/min".
    text.remove(QStringLiteral("\u00AD\u00B9"));
    text.remove(QLatin1Char('('));
    text.remove(QLatin1Char(')'));
    return text.trimmed().replace(QLatin1Char(' '), QLatin1Char('/'));
}

QString ApplyChanges(const TRecordApply &apply)
{
    QStringList lines;
    if (!apply.notWritten.isEmpty())
        lines << QStringLiteral("Nothing written: ") + apply.notWritten;
    for (const TRecordSetPoint &sp : apply.setPoints) {
        QString line = QStringLiteral("%1 %2 \u2192 %3: %4").arg(sp.name, sp.before, sp.after, sp.outcome);
        if (!sp.reason.isEmpty())
            line += QStringLiteral(" (") + sp.reason + QLatin1Char(')');
        lines << line;
    }
    if (lines.isEmpty())
        lines << QStringLiteral("no set-point");
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------------------
// What the report shows, read from the records before anything is drawn.

struct TContent
{
    std::optional<qint64> stretchId;
    qint64 fromMs = 0, toMs = 0;
    TTorvanModel model = tvm_T400;
    QString basis; // caption
    QString unit;  // the concentration's, as printed
    // Left empty when there is no value, and also when a plain range ran at several set-points;
    // Lay tells these cases apart by setPointCount.
    std::optional<double> delivered, deliveredU;
    // The expanded uncertainty holds the saturation basis's bias, added linearly.
    bool basisBias = false;
    qint64 deliveredRows = 0; // readings the range's value is the mean of
    std::vector<TRecordBudgetLine> budget;
    QString budgetNote;
    std::array<TRecordStat, tcChannelCount> stats{};
    qint64 readingCount = 0;
    // The different set-points (temperature, reservoir and dilution flow)
    // the range's readings ran at; above 1 a mean over the range describes
    // no output the source delivered.
    int setPointCount = 0;
    std::vector<std::pair<qint64, TRecordApply>> applies;
    std::vector<std::pair<qint64, TRecordStretch>> stretches; // ended in a plain range
    std::vector<TPlotLines> values, setPoints;
};

QString ReadError(const TRecordReader &reader)
{
    return QStringLiteral("Cannot read the calibration records. ") + reader.Error();
}

// Reads what the report shows; the text for the operator when it cannot.
QString ReadContent(TRecordReader &reader, const TRecordReportRequest &request, const TReportSetup &setup,
                    TContent &c)
{
    // After a call on the reader its Error is looked at before the result is used, so that a
    // failed query does not pass for an empty one. A new query here needs the same check.
    if (!reader.IsOpen())
        return ReadError(reader);
    // These three are starting values from the present set-up. A stretch overrides them below with
    // what its record holds; a plain range keeps them.
    c.model = setup.torvan.Model;
    c.basis = SaturationBasisCaption(setup.basis);
    c.unit = ModelUnitText(c.model);
    std::optional<TRecordStretch> stretch;
    if (request.stretchEventId) {
        stretch = reader.Stretch(*request.stretchEventId);
        if (!reader.Error().isEmpty())
            return ReadError(reader);
        if (!stretch)
            return QStringLiteral("The calibration records hold no stable stretch %1.")
                .arg(*request.stretchEventId);
        c.stretchId = request.stretchEventId;
        c.fromMs = stretch->startMs;
        c.toMs = stretch->endMs;
        // A model name that is not recognised leaves the set-up's model in place; without the
        // known flag the fallback of TorvanModelFromName would take over.
        bool known = false;
        const TTorvanModel model = TorvanModelFromName(QStringLiteral("tvm_") + stretch->model, &known);
        if (known)
            c.model = model;
        if (!stretch->basis.isEmpty())
            c.basis = SaturationBasisCaption(SaturationBasisFromKey(stretch->basis));
        // Must follow the choice of model, since a record without a unit takes the unit of
        // c.model.
        c.unit = stretch->unit.isEmpty() ? ModelUnitText(c.model) : ConcUnitText(stretch->unit);
        c.delivered = stretch->delivered;
        c.deliveredU = stretch->deliveredU;
        c.budget = stretch->budget;
        // Taken from the stretch's own budget and not from the set-up's basis, which may have
        // changed since.
        c.basisBias = RecordBasisBias(c.budget) != nullptr;
    } else {
        c.fromMs = request.fromMs;
        c.toMs = request.toMs;
        if (c.toMs < c.fromMs)
            return QStringLiteral("The report's range ends (%1) before it starts (%2).")
                .arg(UtcText(c.toMs), UtcText(c.fromMs));
        // The readings' uncertainties hold the basis's bias on the Torvan basis.
        c.basisBias = setup.basis == TSaturationBasis::Torvan && c.model != tvm_T400L;
        // A calculation made for another model would print inputs that do not belong to this
        // range, so the budget stays empty then and Lay prints its "No budget" text.
        if (setup.budget && setup.budget->model == c.model) {
            c.budget = RecordBudgetOf(*setup.budget);
            c.budgetNote =
                QStringLiteral("The records keep an uncertainty budget with each stable stretch only. "
                               "This is the budget of the set-point calculation when the report was "
                               "made, for reference; it is not the budget of this range.");
        }
    }

    c.stats = reader.ReadingStats(c.fromMs, c.toMs);
    if (!reader.Error().isEmpty())
        return ReadError(reader);
    // The readings of a stretch may have gone with the retention; the
    // stretch keeps its own figures.
    if (stretch)
        for (int ch = 0; ch < tcChannelCount; ++ch)
            if (c.stats[ch].n == 0)
                c.stats[ch] = stretch->stat[ch];
    c.applies = reader.Applies(c.fromMs, c.toMs);
    if (!reader.Error().isEmpty())
        return ReadError(reader);
    if (!stretch) {
        c.stretches = reader.Stretches(c.fromMs, c.toMs);
        if (!reader.Error().isEmpty())
            return ReadError(reader);
    }

    for (int ch = 0; ch < kPlotChannels; ++ch) {
        c.values.emplace_back(c.fromMs, c.toMs);
        c.setPoints.emplace_back(c.fromMs, c.toMs);
    }
    const std::optional<std::pair<qint64, qint64>> span = reader.ReadingSpan();
    if (!reader.Error().isEmpty())
        return ReadError(reader);
    // -1 marks that no uncertainty has been seen. An uncertainty of 0 must still count, which the
    // test for 0 or more below allows.
    double deliveredSum = 0, largestU = -1;
    std::vector<std::array<float, kPlotChannels>> setPointsSeen;
    // Cuts the range down to where readings exist. Without it, a range that starts years before
    // the first reading would query half a day after half a day of nothing.
    if (span && span->first <= c.toMs && span->second >= c.fromMs) {
        const qint64 first = std::max(c.fromMs, span->first), last = std::min(c.toMs, span->second);
        for (qint64 from = first;; from += kReadWindowMs) {
            // Comparing the remainder last - from keeps the final window from running past the
            // end, and the -1 keeps neighbours from sharing a millisecond. For readings from 0 to
            // 100,000,000 ms the windows start at 0, 43,200,000 and 86,400,000, and the last one
            // ends at 100,000,000.
            const qint64 to = last - from < kReadWindowMs ? last : from + kReadWindowMs - 1;
            const TTrendBuffer rows = reader.Readings(from, to);
            if (!reader.Error().isEmpty())
                return ReadError(reader);
            for (std::size_t i = 0; i < rows.Size(); ++i) {
                const TTrendRow &r = rows.At(i);
                ++c.readingCount;
                for (int ch = 0; ch < kPlotChannels; ++ch) {
                    c.values[ch].Add(r.timeMs, r.value[ch]);
                    c.setPoints[ch].Add(r.timeMs, r.setPoint[ch]);
                }
                // A row counts towards the different set-points only if its three are known; a gap
                // would otherwise look like one more setting. Two triples are the same only when
                // they match exactly: 40/6/10 followed by 41/6/10 makes two, and going back to
                // 40/6/10 adds none.
                std::array<float, kPlotChannels> sp{};
                bool known = true;
                for (int ch = 0; ch < kPlotChannels; ++ch) {
                    sp[ch] = r.setPoint[ch];
                    known = known && !TTrendRow::IsGap(sp[ch]);
                }
                if (known && std::find(setPointsSeen.begin(), setPointsSeen.end(), sp) == setPointsSeen.end())
                    setPointsSeen.push_back(sp);
                // The sum and the uncertainty come from rows with a delivered value; an
                // uncertainty on a row without one is passed over.
                if (!TTrendRow::IsGap(r.delivered)) {
                    deliveredSum += r.delivered;
                    ++c.deliveredRows;
                    if (!TTrendRow::IsGap(r.deliveredU))
                        largestU = std::max(largestU, double(r.deliveredU));
                }
            }
            if (to >= last)
                break;
        }
    }
    for (int ch = 0; ch < kPlotChannels; ++ch) {
        c.values[ch].Finish();
        c.setPoints[ch].Finish();
    }
    c.setPointCount = int(setPointsSeen.size());
    // Returning the empty text means success: the report is still made, and Lay sees setPointCount
    // above 1 and explains why there is no single value. A stretch is exempt, since its delivered
    // value comes from its record.
    if (!stretch && c.setPointCount > 1) {
        // No mean over different outputs, and no budget that is not the
        // range's: each stable stretch carries its own.
        c.budget.clear();
        c.budgetNote.clear();
        c.deliveredRows = 0;
        return {};
    }
    // Readings of 10.0, 10.2 and 10.4 with uncertainties 0.3, 0.5 and 0.4 give 10.2 with 0.5: the
    // uncertainty is the largest one and does not shrink with the number of readings. One row with
    // an uncertainty is enough to set it.
    if (!stretch && c.deliveredRows > 0) {
        c.delivered = deliveredSum / double(c.deliveredRows);
        if (largestU >= 0)
            c.deliveredU = largestU;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The report's sections

void Lay(TPages &pages, const TContent &c, const TReportSetup &setup, qint64 madeMs)
{
    // MakePdf runs this function twice and needs the same page breaks both times, so what is
    // printed may depend only on the arguments. Reading the clock in here, or changing shared
    // state, could make the printed page total wrong.
    const QFont bold = pages.Font(pages.Body().pointSizeF(), true);
    // These captions follow the model of the content, which for a stretch may differ from the
    // model set up now; the instrument table uses setupCaptions for the latter.
    const TModelCaptions captions = ModelCaptions(c.model);
    const QString rfUnit = FlowUnit(setup.torvan.RF_UnitIdx), dfUnit = FlowUnit(setup.torvan.DF_UnitIdx);

    pages.Title(kTitle);
    const QDate madeOn = QDateTime::fromMSecsSinceEpoch(madeMs).date();
    const QString dash = QStringLiteral("\u2013");
    std::vector<std::pair<QString, QString>> head;
    head.push_back({QStringLiteral("Report number"), CalibrationReportNumber(setup.reportNumber, madeMs)});
    head.push_back({QStringLiteral("Laboratory"), setup.laboratory.isEmpty() ? dash : setup.laboratory});
    head.push_back({QStringLiteral("Operator"), setup.operatorName.isEmpty() ? dash : setup.operatorName});
    if (c.stretchId)
        head.push_back(
            {QStringLiteral("Covers"),
             QStringLiteral("Stable stretch (record %1): the output was stable from its start to its end")
                 .arg(*c.stretchId)});
    else
        head.push_back({QStringLiteral("Covers"), QStringLiteral("Time range")});
    head.push_back(
        {QStringLiteral("Start"), UtcText(c.fromMs) + QStringLiteral("\nlocal ") + LocalText(c.fromMs)});
    head.push_back({QStringLiteral("End"), UtcText(c.toMs) + QStringLiteral("\nlocal ") + LocalText(c.toMs)});
    head.push_back({QStringLiteral("Duration"), DurationText(c.toMs - c.fromMs)});
    head.push_back({QStringLiteral("Model"), ModelCaption(c.model)});
    head.push_back(
        {QStringLiteral("Saturation basis"),
         captions.permeation ? c.basis + QStringLiteral(" (not used by the permeation model)") : c.basis});
    pages.Fields(head);

    // Delivered concentration.
    pages.Heading(QStringLiteral("Delivered concentration"));
    // The order of these branches matters: a range of several set-points has no delivered value
    // either, and would otherwise be reported as having no concentration at all. A stretch passes
    // on to the later branches whatever its count.
    if (!c.stretchId && c.setPointCount > 1) {
        pages.Paragraph(
            QStringLiteral("The readings of this range ran at %1 different set-points, so no single "
                           "concentration describes it: each stable stretch that ended in the range is "
                           "listed below with its own delivered concentration, uncertainty and budget "
                           "figures. Report a stable stretch for its full budget.")
                .arg(c.setPointCount),
            bold);
    } else if (!c.delivered) {
        pages.Paragraph(c.stretchId
                            ? QStringLiteral("No delivered concentration was computed for this stretch.")
                            : QStringLiteral("There is no delivered concentration in this range."),
                        bold);
    } else if (!c.deliveredU) {
        pages.Paragraph(QStringLiteral("%1 %2, without an uncertainty.")
                            .arg(QString::number(*c.delivered, 'f', SigDecimals(*c.delivered, 4)), c.unit),
                        bold);
    } else {
        const TConcText t = ConcText(*c.delivered, *c.deliveredU);
        QString line = QStringLiteral("%1 %2 %3 %4 (%5)")
                           .arg(t.value, kPlusMinus, t.expanded, c.unit, conc::CoverageText(c.basisBias));
        if (!t.relative.isEmpty())
            line += QStringLiteral(", relative expanded uncertainty ") + t.relative;
        pages.Paragraph(line, pages.Font(12, true));
    }
    // Needs a delivered value too, because a plain range can carry the set-point calculation's
    // budget, bias included, while its readings gave no concentration.
    if (const TRecordBudgetLine *bias = RecordBasisBias(c.budget); bias && c.delivered)
        pages.Paragraph(QStringLiteral("Torvan basis: %1 % against NIST 2006, not corrected (%2 %3).")
                            .arg(SignedText(bias->value, 1), SignedText(bias->contribution, 3), c.unit));
    if (c.stretchId && c.delivered)
        pages.Paragraph(
            c.basisBias ? QStringLiteral("Computed when the stretch ended, from the means of its readings, "
                                         "with the expanded uncertainty U = 2 u_c + |bias| of the budget "
                                         "below: the saturation basis's bias is not corrected but added "
                                         "linearly.")
                        : QStringLiteral("Computed when the stretch ended, from the means of its readings, "
                                         "with the expanded uncertainty U = 2 u_c of the budget below."));
    else if (!c.stretchId && c.delivered)
        pages.Paragraph(
            QStringLiteral("The mean of the delivered concentrations of the %1 readings in this range "
                           "that had one; the expanded uncertainty (%2) is the largest of those "
                           "readings' uncertainties.")
                .arg(c.deliveredRows)
                .arg(conc::CoverageText(c.basisBias)));

    // The conditions the concentration is stated at.
    pages.Heading(QStringLiteral("Reference conditions"));
    pages.Paragraph(QStringLiteral("The concentration is mass of mercury per volume of gas at ") +
                    conditions::ReferenceConditionsText(c.model, setup.refTemp));

    // Readings.
    pages.Heading(QStringLiteral("Readings"));
    // readingCount alone is not enough: a stretch whose readings are gone has a count of 0 but
    // still shows its stored figures in the table, and then this sentence would be untrue.
    if (c.readingCount == 0 && c.stats[tcTemperature].n == 0 && c.stats[tcReservoirFlow].n == 0 &&
        c.stats[tcDilutionFlow].n == 0)
        pages.Paragraph(QStringLiteral("No readings were recorded in this range."), bold);
    struct TChannelRow
    {
        TTrendChannel channel;
        QString name, unit;
    };
    // The first three entries stand in the order of the plot channels. The trend panel below takes
    // its caption from channels[1], so a row put in front would mislabel the flow plot.
    std::vector<TChannelRow> channels = {
        {tcTemperature, QStringLiteral("Temperature"), QStringLiteral("\u00B0C")},
        {tcReservoirFlow,
         captions.permeation ? QStringLiteral("Permeation tube flow") : QStringLiteral("Reservoir flow"),
         rfUnit},
        {tcDilutionFlow, QStringLiteral("Dilution flow"), dfUnit}};
    if (captions.transducer)
        channels.push_back({tcPressure, QStringLiteral("Reservoir pressure"), QStringLiteral("bar g")});
    std::vector<QStringList> statRows;
    for (const TChannelRow &ch : channels) {
        const TRecordStat &s = c.stats[ch.channel];
        if (s.n == 0) {
            statRows.push_back({ch.name, ch.unit, QStringLiteral("0"), QStringLiteral("\u2013"),
                                QStringLiteral("\u2013"), QStringLiteral("\u2013"),
                                QStringLiteral("\u2013")});
            continue;
        }
        // Five digits for mean and limits, two for the spread: a mean of 40.0123 gives "40.012"
        // and an SD of 0.0347 gives "0.035". The cells follow the seven columns of the table
        // below.
        statRows.push_back({ch.name, ch.unit, QString::number(s.n), Sig(s.mean, 5), Sig(s.sd, 2),
                            Sig(s.min, 5), Sig(s.max, 5)});
    }
    pages.Table({{QStringLiteral("Reading"), 2.4},
                 {QStringLiteral("Unit"), 1.1},
                 {QStringLiteral("n"), 0.9, Qt::AlignRight},
                 {QStringLiteral("Mean"), 1.3, Qt::AlignRight},
                 {QStringLiteral("SD"), 1.1, Qt::AlignRight},
                 {QStringLiteral("Minimum"), 1.3, Qt::AlignRight},
                 {QStringLiteral("Maximum"), 1.3, Qt::AlignRight}},
                statRows);

    // Trend plot.
    // The heading goes with the plot: a page that has no room for the plot
    // does not end with its heading.
    if (c.readingCount > 0)
        pages.Need(kPlotChannels * pages.Mm(32 + 9) + pages.Mm(10) + pages.Mm(12));
    pages.Heading(QStringLiteral("Trend"));
    if (c.readingCount == 0) {
        pages.Paragraph(QStringLiteral("No readings to plot."));
    } else {
        const TTimeAxis axis = TimeAxisOf(c.fromMs, c.toMs);
        const double panelHeight = pages.Mm(32), gap = pages.Mm(9), labels = pages.Mm(10);
        // The panels hold pointers into c, which is constant here and outlives the drawing, so the
        // curves are not copied. For the flows the last figure scales with the controller: 0.02
        // times its full scale, so 0.2 for one of 10.
        const std::array<TPanel, kPlotChannels> panels = {
            TPanel{QStringLiteral("Temperature (\u00B0C)"), &c.values[0], &c.setPoints[0],
                   QColor(200, 40, 40), 0.5},
            TPanel{channels[1].name + (rfUnit.isEmpty() ? QString() : QStringLiteral(" (") + rfUnit + ')'),
                   &c.values[1], &c.setPoints[1], QColor(30, 90, 190), 0.02 * setup.torvan.RFMaxVol},
            TPanel{QStringLiteral("Dilution flow") +
                       (dfUnit.isEmpty() ? QString() : QStringLiteral(" (") + dfUnit + ')'),
                   &c.values[2], &c.setPoints[2], QColor(20, 140, 70), 0.02 * setup.torvan.DFMaxVol}};
        // Three panels of 32 mm with 9 mm gaps and 10 mm for the labels make 133 mm. The room
        // asked for above repeats these figures and adds 12 mm for the heading; change both
        // together, or the heading could part from its plot.
        const double height = kPlotChannels * (panelHeight + gap) + labels;
        // The painter is dereferenced, and the counting pass of MakePdf has none, so this relies
        // on Block calling the lambda only when painting. What decides the layout must stay
        // outside it.
        pages.Block(height, [&](const QRectF &area) {
            QPainter &p = *pages.Painter();
            for (int i = 0; i < kPlotChannels; ++i) {
                // The frame leaves 17 mm on the left and 2 mm on the right. The tops fall at 9, 50
                // and 91 mm, the last frame ends at 123 mm, and the caption takes the lowest 4 of
                // the 10 mm that remain.
                const QRectF frame(area.left() + pages.Mm(17), area.top() + gap + i * (panelHeight + gap),
                                   area.width() - pages.Mm(19), panelHeight);
                DrawPanel(p, pages, frame, panels[i], axis, i == kPlotChannels - 1);
            }
            p.setFont(pages.Font(7));
            p.setPen(Qt::black);
            p.drawText(QRectF(area.left(), area.bottom() - pages.Mm(4), area.width(), pages.Mm(4)),
                       Qt::AlignHCenter | Qt::AlignTop,
                       QStringLiteral("Local time (UTC%1); measured values as lines, set-points dashed")
                           .arg(OffsetText(QDateTime::fromMSecsSinceEpoch(c.fromMs))));
        });
        pages.Paragraph(
            QStringLiteral("%1 readings; each line keeps the lowest and highest value of each of %2 "
                           "steps of the time axis, and breaks where a reading is missing.")
                .arg(c.readingCount)
                .arg(kPlotBuckets),
            pages.Font(7.5));
    }

    // Budget.
    pages.Heading(QStringLiteral("Uncertainty budget"));
    // Worked out once and used three times: here, under the instrument table and for the count in
    // the traceability text, so the three agree.
    const QStringList pastDue = PastDueWarnings(setup.certificates, madeOn, captions.permeation);
    for (const QString &warning : pastDue)
        pages.Paragraph(QStringLiteral("Warning: ") + warning + QLatin1Char('.'), bold);
    // Mirrors ReadContent, which clears the budget when a range ran at several set-points. Placed
    // after the general test for an empty budget, this branch would not be reached.
    if (c.budget.empty() && !c.stretchId && c.setPointCount > 1) {
        pages.Paragraph(QStringLiteral("No budget of the whole range: it ran at more than one set-point. "
                                       "Each stable stretch's budget is in its own report."));
    } else if (c.budget.empty()) {
        pages.Paragraph(c.stretchId
                            ? QStringLiteral("The stretch has no budget: its delivered concentration could "
                                             "not be computed.")
                            : QStringLiteral("No budget: the records keep one with each stable stretch, "
                                             "and the set-point calculation gave none."));
    } else {
        if (!c.budgetNote.isEmpty())
            pages.Paragraph(c.budgetNote);
        std::vector<QStringList> rows;
        // The bias line is taken out of the table because it is added linearly and not squared
        // with the rest; the sentence below the table states it. The pointer stays valid because
        // c.budget does not change here.
        const TRecordBudgetLine *bias = nullptr;
        for (const TRecordBudgetLine &l : c.budget) {
            if (IsRecordBasisBias(l)) {
                bias = &l;
                continue;
            }
            const QString uUnit = Plain(l.uUnit);
            // The sensitivity is given as output per unit of input, "4.2 ng/m³ per K" for example;
            // an input without a unit drops the "per" part.
            rows.push_back({Plain(l.name), Sig(l.value, 5) + QLatin1Char(' ') + Plain(l.valueUnit),
                            Sig(l.u, 2) + QLatin1Char(' ') + uUnit,
                            QString::number(l.sensitivity, 'g', 3) + QLatin1Char(' ') + c.unit +
                                (uUnit.isEmpty() ? QString() : QStringLiteral(" per ") + uUnit),
                            Sig(l.contribution, 2) + QLatin1Char(' ') + c.unit});
        }
        pages.Table({{QStringLiteral("Input"), 2.2},
                     {QStringLiteral("Value"), 1.6, Qt::AlignRight},
                     {QStringLiteral("Standard uncertainty u"), 1.6, Qt::AlignRight},
                     {QStringLiteral("Sensitivity"), 2.0, Qt::AlignRight},
                     {QStringLiteral("Contribution"), 1.4, Qt::AlignRight}},
                    rows);
        // The wording has to match how the total is formed. With contributions 0.3 and 0.4, u_c is
        // 0.5 and U is 1.0; a bias of -3 makes it 1.0 + 3 = 4.0, its sign dropped.
        if (bias)
            pages.Paragraph(
                QStringLiteral("Contribution = |sensitivity| \u00D7 u; the combined standard uncertainty "
                               "u_c is the root sum of squares of the contributions (inputs taken as "
                               "uncorrelated). The Torvan basis's bias against NIST 2006, %1 % of the "
                               "output (%2 %3), is not corrected: U = 2 u_c + |bias|, added linearly.")
                    .arg(SignedText(bias->value, 2), SignedText(bias->contribution, 3), c.unit));
        else
            pages.Paragraph(
                QStringLiteral("Contribution = |sensitivity| \u00D7 u; the combined standard uncertainty "
                               "u_c is the root sum of squares of the contributions (inputs taken as "
                               "uncorrelated), and U = 2 u_c."));
    }

    // Set-point changes.
    pages.Heading(QStringLiteral("Set-point changes"));
    if (c.applies.empty()) {
        pages.Paragraph(QStringLiteral("No set-point was applied in this range."));
    } else {
        std::vector<QStringList> rows;
        for (const auto &[timeMs, apply] : c.applies)
            rows.push_back({UtcText(timeMs) + QStringLiteral("\nlocal ") + LocalText(timeMs), apply.origin,
                            ApplyChanges(apply)});
        pages.Table({{QStringLiteral("Time"), 2.2},
                     {QStringLiteral("Origin"), 2.1},
                     {QStringLiteral("Set-points"), 3.7}},
                    rows);
    }

    if (!c.stretchId && !c.stretches.empty()) {
        pages.Heading(QStringLiteral("Stable stretches that ended in this range"));
        std::vector<QStringList> rows;
        for (const auto &[id, s] : c.stretches) {
            // The dash stays unless both the value and its uncertainty are there, since the
            // value's decimals are taken from the uncertainty.
            QString value = QStringLiteral("\u2013");
            if (s.delivered && s.deliveredU) {
                // Unit and coverage text come from the stretch's own record: a range can hold
                // stretches made on another model or basis than the present one.
                const TConcText t = ConcText(*s.delivered, *s.deliveredU);
                value = QStringLiteral("%1 %2 %3 %4 (%5)")
                            .arg(t.value, kPlusMinus, t.expanded, ConcUnitText(s.unit),
                                 conc::CoverageText(RecordBasisBias(s.budget) != nullptr));
            }
            // The stretch's own readings: the means of temperature and flows.
            QStringList means;
            // Means are joined in the order of the plot channels, which the column heading follows
            // with its units: "40.01 / 6.002 / 10.01".
            for (int ch = 0; ch < kPlotChannels; ++ch)
                means << (s.stat[ch].n ? Sig(s.stat[ch].mean, 4) : QStringLiteral("\u2013"));
            rows.push_back({QString::number(id), UtcText(s.startMs) + QStringLiteral("\n") + UtcText(s.endMs),
                            means.join(QStringLiteral(" / ")), value});
        }
        pages.Table({{QStringLiteral("Record"), 0.8},
                     {QStringLiteral("Start and end"), 2.0},
                     {QStringLiteral("Means: \u00B0C / ") + rfUnit + QStringLiteral(" / ") + dfUnit, 1.9},
                     {QStringLiteral("Delivered concentration"), 2.6}},
                    rows);
    }

    // Instruments.
    pages.Heading(QStringLiteral("Instruments"));
    // The clamp keeps a configured address set outside the table from indexing past its ends: -1
    // becomes 0 and a number too high becomes the last set.
    const torvanreg::TControllerAddresses addresses =
        torvanreg::kAddressSets[std::clamp(setup.addressSet, 0, torvanreg::kAddressSetCount - 1)];
    auto fullScale = [](float value, const QString &unit) {
        return QString::number(value, 'g', 6) + (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
    };
    // The list shows the hardware set up now, so it follows the set-up's model even when the
    // report covers a stretch of another model.
    const TModelCaptions setupCaptions = ModelCaptions(setup.torvan.Model);
    // Each instrument with its calibration certificate (config.ini [Instruments]).
    const auto certificateOf = [&](TCalibrated instrument) -> const TCertificate * {
        for (const TCertificate &cert : setup.certificates)
            if (cert.instrument == instrument)
                return &cert;
        return nullptr;
    };
    const auto instrumentRow = [&](TCalibrated instrument, const QString &name, const QString &address,
                                   const QString &scale) {
        const TCertificate *cert = certificateOf(instrument);
        // Both returns give seven cells, one for each column of the table below; a new column has
        // to be added to both.
        if (!cert)
            return QStringList{name, address, scale, dash, dash, dash, dash};
        QString u = dash;
        if (cert->expanded) {
            const QString k =
                QStringLiteral(" (k = %1)").arg(QString::number(double(cert->coverage), 'g', 3));
            // The unit belongs to the kind of instrument. A flow certificate of 0.5 with a
            // full-scale part of 0.1 and k = 2 reads "0.5 % of reading + 0.1 % FS (k = 2)"; a
            // full-scale part of 0 is left out. A new kind needs a case here, or its cell would be
            // the dash followed by k.
            switch (instrument) {
            case TCalibrated::ReservoirFlow:
            case TCalibrated::DilutionFlow:
                u = QString::number(double(*cert->expanded), 'g', 3) + QStringLiteral(" % of reading");
                if (cert->expandedFullScalePercent && *cert->expandedFullScalePercent > 0)
                    u += QStringLiteral(" + ") +
                         QString::number(double(*cert->expandedFullScalePercent), 'g', 3) +
                         QStringLiteral(" % FS");
                break;
            case TCalibrated::Temperature:
                u = QString::number(double(*cert->expanded), 'g', 3) + QStringLiteral(" K");
                break;
            case TCalibrated::Barometer:
            case TCalibrated::Transducer:
                u = QString::number(double(*cert->expanded), 'g', 3) + QStringLiteral(" kPa");
                break;
            }
            u += k;
        }
        QString due = cert->due.isValid() ? cert->due.toString(Qt::ISODate) : dash;
        if (PastDue(*cert, madeOn))
            due += QStringLiteral("\nPAST DUE");
        return QStringList{name,
                           address,
                           scale,
                           cert->serial.isEmpty() ? dash : cert->serial,
                           cert->id.isEmpty() ? dash : cert->id,
                           u,
                           due};
    };
    std::vector<QStringList> instruments = {
        instrumentRow(TCalibrated::ReservoirFlow,
                      setupCaptions.permeation ? QStringLiteral("Permeation-tube flow controller")
                                               : QStringLiteral("Reservoir-flow controller"),
                      QString::number(addresses.rf), fullScale(setup.torvan.RFMaxVol, rfUnit)),
        instrumentRow(TCalibrated::DilutionFlow, QStringLiteral("Dilution-flow controller"),
                      QString::number(addresses.df), fullScale(setup.torvan.DFMaxVol, dfUnit)),
        instrumentRow(TCalibrated::Temperature, QStringLiteral("Temperature controller"),
                      QString::number(addresses.tc), dash)};
    if (!setupCaptions.permeation)
        instruments.push_back(instrumentRow(TCalibrated::Barometer, QStringLiteral("Barometer"), dash, dash));
    if (setupCaptions.transducer)
        instruments.push_back(instrumentRow(TCalibrated::Transducer, QStringLiteral("Pressure transducer"),
                                            QString::number(torvanreg::kPressureTransducer), dash));
    pages.Table({{QStringLiteral("Instrument"), 2.0},
                 {QStringLiteral("Modbus address"), 0.9, Qt::AlignRight},
                 {QStringLiteral("Full scale"), 1.1, Qt::AlignRight},
                 {QStringLiteral("Serial number"), 1.2},
                 {QStringLiteral("Certificate"), 1.2},
                 {QStringLiteral("Expanded uncertainty"), 1.6},
                 {QStringLiteral("Due"), 1.0}},
                instruments);
    pages.Paragraph(QStringLiteral("As set up when the report was made: model %1, address IDs %2, %3, %4 "
                                   "(config.ini AddressID=%5).")
                        .arg(ModelCaption(setup.torvan.Model))
                        .arg(addresses.rf)
                        .arg(addresses.df)
                        .arg(addresses.tc)
                        .arg(setup.addressSet));
    for (const QString &warning : pastDue)
        pages.Paragraph(QStringLiteral("Warning: ") + warning + QLatin1Char('.'), bold);

    // Traceability.
    pages.Heading(QStringLiteral("Traceability"));
    {
        // The permeation case comes first because c.basis is filled in for that model too, though
        // its output does not rest on it. TContent keeps the basis as a caption, so captions are
        // compared; both sides come from SaturationBasisCaption.
        QString basisText;
        if (captions.permeation)
            basisText = QStringLiteral("The permeation model's output rests on the permeation rate and the "
                                       "two flows; no saturation basis enters it.");
        else if (c.basis == SaturationBasisCaption(TSaturationBasis::NIST2006))
            basisText =
                QStringLiteral("The saturation concentration rests on the NIST 2006 correlation of the "
                               "vapour pressure of mercury (M. L. Huber, A. Laesecke and D. G. Friend, "
                               "NIST IR 6643, 2006), with its stated 1 % (k = 2).");
        else
            basisText = QStringLiteral("The saturation concentration rests on the Torvan basis, the "
                                       "program's own equation. Its bias against the NIST 2006 correlation "
                                       "(M. L. Huber, A. Laesecke and D. G. Friend, NIST IR 6643, 2006) at "
                                       "the reservoir temperature is stated with the result and added to "
                                       "the expanded uncertainty; it is not corrected.");
        QStringList named;
        for (const TCertificate &cert : setup.certificates)
            if (!cert.id.isEmpty())
                named << QStringLiteral("%1 (%2)").arg(cert.id,
                                                       CalibratedName(cert.instrument, captions.permeation));
        QString certText;
        if (named.isEmpty())
            certText =
                QStringLiteral("No calibration certificate is named (config.ini [Instruments]): the "
                               "inputs' uncertainties are the values typed in config.ini [Uncertainty], "
                               "traced to no named calibration.");
        else
            certText = QStringLiteral("The instruments' readings are traceable through the calibration "
                                      "certificates %1; each certificate's uncertainty is the one the budget "
                                      "uses for its instrument.")
                           .arg(named.join(QStringLiteral(", ")));
        if (!pastDue.isEmpty())
            certText += QStringLiteral(" %1 of them %2 past due when the report was made.")
                            .arg(pastDue.size())
                            .arg(pastDue.size() == 1 ? QStringLiteral("was") : QStringLiteral("were"));
        pages.Paragraph(basisText + QLatin1Char(' ') + certText);
    }

    // Program.
    pages.Heading(QStringLiteral("Program"));
    // The database name is fixed text and does not come from the reader, so it has to be changed
    // here if the records' file is renamed.
    pages.Fields(
        {{QStringLiteral("Made with"), QStringLiteral("TorvanCalcMB ") + setup.version},
         {QStringLiteral("Made at"), UtcText(madeMs) + QStringLiteral("\nlocal ") + LocalText(madeMs)},
         {QStringLiteral("Files folder"), QDir::toNativeSeparators(setup.filesFolder)},
         {QStringLiteral("Records"), QStringLiteral("TorvanRecords.db in the files folder")}});

    // Signatures.
    pages.Heading(QStringLiteral("Signatures"));
    const QString line = QStringLiteral("______________________________");
    const QString dateLine = QStringLiteral("________________");
    pages.Fields(
        {{QStringLiteral("Made by"),
          (setup.operatorName.isEmpty() ? QString() : setup.operatorName + QStringLiteral("\n")) +
              QStringLiteral("Signature ") + line + QStringLiteral("   Date ") + dateLine},
         {QStringLiteral("Checked by"), QStringLiteral("Name ") + line + QStringLiteral("\nSignature ") +
                                            line + QStringLiteral("   Date ") + dateLine}});
    pages.Finish();
}

// The PDF's bytes; the text for the operator when it cannot be made.
QString MakePdf(const TContent &content, const TReportSetup &setup, QByteArray &pdf)
{
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Resolution, page size and margins are set before the first pass, since both passes have to
    // measure alike: at 300 dots per inch a millimetre is about 11.8 dots. With zero margins the
    // writer keeps no border of its own.
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                     QPageLayout::Millimeter));
    writer.setTitle(kTitle);
    writer.setCreator(QStringLiteral("TorvanCalcMB ") + setup.version);
    // Read once and handed to both passes, so the report number, the dates and the past-due
    // judgement are the same in each.
    const qint64 madeMs = QDateTime::currentMSecsSinceEpoch();
    const QString footer = kTitle + QStringLiteral(" \u2013 TorvanCalcMB ") + setup.version;

    // The first pass has no painter and a total of 0; it runs the layout to find how many pages
    // there are. It comes before painter.begin, so nothing of it is drawn into the PDF.
    TPages count(writer, nullptr, 0, footer);
    Lay(count, content, setup, madeMs);

    QPainter painter;
    if (!painter.begin(&writer))
        return QStringLiteral("Cannot make the report: the PDF could not be started.");
    painter.setRenderHint(QPainter::Antialiasing);
    // count.Page() now stands at the last page, and the second pass is given it as the total.
    TPages pages(writer, &painter, count.Page(), footer);
    Lay(pages, content, setup, madeMs);
    // Ending the painter makes QPdfWriter write out the rest of the document; the buffer can be
    // closed and its bytes tested only after that.
    painter.end();
    buffer.close();
    if (pdf.isEmpty())
        return QStringLiteral("Cannot make the report: the PDF came out empty.");
    return {};
}

} // namespace

QString WriteCalibrationReport(const QString &pdfPath, TRecordReader &reader,
                               const TRecordReportRequest &request, const TReportSetup &setup)
{
    // Reading, laying out and saving are separate steps, and a failure in one stops the rest. The
    // target path is not touched until the whole PDF is in memory, so a failed read leaves an
    // older file there as it was.
    TContent content;
    if (QString error = ReadContent(reader, request, setup, content); !error.isEmpty())
        return error;
    QByteArray pdf;
    if (QString error = MakePdf(content, setup, pdf); !error.isEmpty())
        return error;
    return SaveFileWhole(pdfPath, pdf);
}

QString CalibrationReportNumber(const QString &stem, qint64 madeMs)
{
    // The local time down to the second tells reports apart: a stem "LAB" gives
    // "LAB-20260304-110405", a blank one the time alone.
    const QString time = QDateTime::fromMSecsSinceEpoch(madeMs).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return stem.trimmed().isEmpty() ? time : stem.trimmed() + QLatin1Char('-') + time;
}

QString ReportCoverageQuestion(qint64 fromMs, qint64 toMs)
{
    return QStringLiteral("The selected row is not a stable stretch. The report will cover the time range "
                          "from %1 to %2 (%3). Write it?")
        .arg(LocalText(fromMs), LocalText(toMs), DurationText(toMs - fromMs));
}

QString CalibrationReportFileName(qint64 nowMs)
{
    // Goes down to minutes, unlike the report number, so two reports in the same minute are
    // suggested under the same name.
    return QStringLiteral("TorvanReport-%1.pdf")
        .arg(QDateTime::fromMSecsSinceEpoch(nowMs).toString(QStringLiteral("yyyyMMdd-HHmm")));
}

void RunCalibrationReport(QWidget *parent, const TRecordReportRequest &request, const TReportSetup &given,
                          const QString &dbPath)
{
    // A copy, so that a name typed below counts for this report only and the caller's set-up stays
    // as it is.
    TReportSetup setup = given;
    // The report names who made it: config.ini [Report] Operator, or asked now.
    if (setup.operatorName.isEmpty()) {
        const std::optional<QString> name =
            MessageBoxes().Input(parent, QStringLiteral("Calibration report"),
                                 QStringLiteral("Operator's name for the report:"), QString());
        // Cancelling ends the whole report; an empty answer does not, and Lay then prints a dash
        // for the operator.
        if (!name)
            return;
        setup.operatorName = name->trimmed();
    }
    const QString name = CalibrationReportFileName(QDateTime::currentMSecsSinceEpoch());
    const QString suggested = setup.filesFolder.isEmpty() ? name : QDir(setup.filesFolder).filePath(name);
    const std::optional<QString> path = FileDialogs().SaveFileName(
        parent, QStringLiteral("Calibration report"), suggested, QStringLiteral("PDF files (*.pdf)"));
    if (!path)
        return;
    // A long range takes seconds to read and lay out: that runs on a thread
    // of its own (with its own read connection) while this one waits in an
    // event loop, so the PLC's requests and the polling go on meanwhile. A
    // second report asked for meanwhile waits for its turn.
    static bool writing = false;
    // The event loop below lets the user ask for another report while one is running, and that
    // call is turned away here. The flag needs no lock because it is read and set on the calling
    // thread, not in the worker.
    if (writing) {
        MessageBoxes().Error(
            parent, QStringLiteral("A calibration report is being written; try again when it is done."));
        return;
    }
    writing = true;
    QString error;
    QEventLoop loop;
    // The lambda refers to this function's locals, which holds because join below keeps them alive
    // until the worker is done. The worker writes error and this thread reads it after join, so
    // the two do not meet. quit is queued to the loop's own thread; if the worker ends before exec
    // starts, the call waits in the queue and still ends the loop.
    std::thread worker([&, target = *path] {
        TRecordReader reader(dbPath);
        error = WriteCalibrationReport(target, reader, request, setup);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    loop.exec();
    worker.join(); // the loop also ends when the program quits
    QGuiApplication::restoreOverrideCursor();
    // Cleared, with the cursor already restored, before the message box: while that is open the
    // pointer is normal and another report can be started.
    writing = false;
    if (!error.isEmpty())
        MessageBoxes().Error(parent, error);
}
