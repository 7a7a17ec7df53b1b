#include "TrendChart.h"

#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <QDateTime>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Runs = QList<QList<QPointF>>;

const QColor kChannelColour[TTrendChart::kPanelCount] = {QColor(0xc0, 0x39, 0x2b), QColor(0x24, 0x71, 0xa3),
                                                         QColor(0x1e, 0x84, 0x49), QColor(0x7d, 0x3c, 0x98),
                                                         QColor(0xb9, 0x77, 0x0e)};
// The alarm bands in one neutral grey for every channel: a band is where a
// reading may be, and must not read as an alarm (the temperature's colour is a red).
const QColor kBandColour(0x80, 0x80, 0x80);
// The stable stretches: a light green strip along the bottom of each panel.
const QColor kStableColour(0x2e, 0xa0, 0x43, 70);
// The strip's height, as a share of the value axis.
constexpr double kStableStripShare = 0.06;
const char *const kDefaultTitle[TTrendChart::kPanelCount] = {
    "Temperature (\u00B0C)", "Reservoir flow", "Dilution flow", "Pressure (bar)", "Delivered concentration"};

// The lowest and highest value drawn, for the value axis.
struct Extent
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void Add(double v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool Empty() const { return lo > hi; }
};

// Appends a point to a run; of three equal values in a row the middle one
// adds nothing to a line and is dropped.
void AddPoint(QList<QPointF> &run, qint64 t, float v)
{
    const int n = int(run.size());
    if (n >= 2 && run[n - 1].y() == v && run[n - 2].y() == v)
        run[n - 1].setX(double(t));
    else
        run.append(QPointF(double(t), double(v)));
}

// The measured line of one channel, in runs broken at the gaps. With more
// rows than twice the columns, rows are gathered per column (by time) and
// each column gives its lowest and highest reading in time order; a column
// without any reading breaks the line.
template <class Get>
Runs BuildMeasuredRuns(const TTrendBuffer &rows, std::size_t i0, std::size_t i1, Get value, qint64 from,
                       qint64 to, int columns, Extent &extent)
{
    Runs runs;
    QList<QPointF> run;
    auto flush = [&] {
        if (!run.isEmpty())
            runs.append(run);
        run.clear();
    };
    if (i1 - i0 <= std::size_t(2 * columns)) {
        for (std::size_t i = i0; i < i1; ++i) {
            const TTrendRow &r = rows.At(i);
            const float v = value(r);
            if (TTrendRow::IsGap(v)) {
                flush();
                continue;
            }
            extent.Add(v);
            AddPoint(run, r.timeMs, v);
        }
        flush();
        return runs;
    }
    const qint64 width = std::max<qint64>(1, (to - from + columns - 1) / columns);
    std::size_t i = i0;
    while (i < i1) {
        const qint64 column = (rows.At(i).timeMs - from) / width;
        bool any = false;
        qint64 tMin = 0, tMax = 0;
        float vMin = 0, vMax = 0;
        for (; i < i1 && (rows.At(i).timeMs - from) / width == column; ++i) {
            const TTrendRow &r = rows.At(i);
            const float v = value(r);
            if (TTrendRow::IsGap(v))
                continue;
            if (!any || v < vMin)
                vMin = v, tMin = r.timeMs;
            if (!any || v > vMax)
                vMax = v, tMax = r.timeMs;
            any = true;
        }
        if (!any) {
            flush();
            continue;
        }
        extent.Add(vMin);
        extent.Add(vMax);
        if (tMin <= tMax) {
            AddPoint(run, tMin, vMin);
            if (tMax != tMin)
                AddPoint(run, tMax, vMax);
        } else {
            AddPoint(run, tMax, vMax);
            AddPoint(run, tMin, vMin);
        }
    }
    flush();
    return runs;
}

// The delivered concentration's uncertainty band (value +- U), in runs
// broken where either is a gap; with more rows than twice the columns, one
// point per column spanning the lowest and highest edge in it.
QList<QPair<QList<QPointF>, QList<QPointF>>> BuildUncertaintyRuns(const TTrendBuffer &rows, std::size_t i0,
                                                                  std::size_t i1, qint64 from, qint64 to,
                                                                  int columns, Extent &extent)
{
    QList<QPair<QList<QPointF>, QList<QPointF>>> runs;
    QList<QPointF> lower, upper;
    auto flush = [&] {
        if (!upper.isEmpty())
            runs.append({lower, upper});
        lower.clear();
        upper.clear();
    };
    const bool perColumn = i1 - i0 > std::size_t(2 * columns);
    const qint64 width = std::max<qint64>(1, (to - from + columns - 1) / columns);
    std::size_t i = i0;
    while (i < i1) {
        const qint64 column = (rows.At(i).timeMs - from) / width;
        const qint64 t = rows.At(i).timeMs;
        bool any = false;
        float lo = 0, hi = 0;
        do {
            const TTrendRow &r = rows.At(i);
            if (!TTrendRow::IsGap(r.delivered) && !TTrendRow::IsGap(r.deliveredU)) {
                const float l = r.delivered - r.deliveredU, h = r.delivered + r.deliveredU;
                lo = any ? std::min(lo, l) : l;
                hi = any ? std::max(hi, h) : h;
                any = true;
            }
            ++i;
        } while (perColumn && i < i1 && (rows.At(i).timeMs - from) / width == column);
        if (!any) {
            flush();
            continue;
        }
        extent.Add(lo);
        extent.Add(hi);
        lower.append(QPointF(double(t), double(lo)));
        upper.append(QPointF(double(t), double(hi)));
    }
    flush();
    return runs;
}

// A step line (set-point, band edges): a run keeps its value until the next
// row that changes it, and steps at the time the set-point of channel ch
// changed when that was noted (else at that row). Runs break where the value
// is a gap.
struct StepRun
{
    QList<QPointF> lower, upper;
};

template <class Get>
QList<StepRun> StepRuns(const TTrendBuffer &rows, std::size_t i0, std::size_t i1, int ch, Get get)
{
    QList<StepRun> runs;
    StepRun run;
    float lastLo = 0, lastHi = 0;
    qint64 lastT = 0;
    auto flush = [&] {
        if (run.upper.isEmpty())
            return;
        if (run.upper.last().x() != double(lastT)) {
            run.lower.append(QPointF(double(lastT), lastLo));
            run.upper.append(QPointF(double(lastT), lastHi));
        }
        runs.append(run);
        run = StepRun{};
    };
    for (std::size_t i = i0; i < i1; ++i) {
        const TTrendRow &r = rows.At(i);
        float lo, hi;
        if (!get(r, lo, hi)) {
            flush();
            continue;
        }
        if (run.upper.isEmpty()) {
            run.lower.append(QPointF(double(r.timeMs), lo));
            run.upper.append(QPointF(double(r.timeMs), hi));
        } else if (lo != lastLo || hi != lastHi) {
            const double at = double(rows.SetPointChangeIn(ch, lastT, r.timeMs).value_or(r.timeMs));
            run.lower.append(QPointF(at, lastLo));
            run.upper.append(QPointF(at, lastHi));
            run.lower.append(QPointF(at, lo));
            run.upper.append(QPointF(at, hi));
        }
        lastLo = lo;
        lastHi = hi;
        lastT = r.timeMs;
    }
    flush();
    return runs;
}

// The stable stretches of rows [i0, i1): each from the first stable row of a
// run to the next row (the state is known at each row's end, so the stretch
// lasts until the row that was no longer stable), or to the last stable row
// when the run reaches i1.
QList<std::pair<qint64, qint64>> FindStableStretches(const TTrendBuffer &rows, std::size_t i0, std::size_t i1)
{
    QList<std::pair<qint64, qint64>> stretches;
    std::size_t i = i0;
    while (i < i1) {
        if (!rows.Stable(i)) {
            ++i;
            continue;
        }
        const qint64 from = rows.At(i).timeMs;
        while (i < i1 && rows.Stable(i))
            ++i;
        stretches.append({from, rows.At(i < i1 ? i : i - 1).timeMs});
    }
    return stretches;
}

} // namespace

struct TTrendChart::Panel
{
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    QDateTimeAxis *x = nullptr;
    QValueAxis *y = nullptr;
    QColor colour;
    // The band's colour: the alarm bands' neutral grey, the channel's own
    // for the delivered concentration's uncertainty.
    QColor bandColour = kBandColour;
    QString bandName = QStringLiteral("Alarm band");
    double minimumSpan = 0;
    QScatterSeries *points = nullptr; // readings with a gap on both sides
    std::vector<QLineSeries *> measured, setPoints;
    std::vector<QAreaSeries *> bands;
    QAreaSeries *stable = nullptr; // the stable stretches, one area stepping up and down

    void Attach(QAbstractSeries *s)
    {
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    }
    QLineSeries *Measured(std::size_t i)
    {
        while (measured.size() <= i) {
            auto *s = new QLineSeries;
            s->setName(QStringLiteral("Measured"));
            s->setPen(QPen(colour, 1.5));
            Attach(s);
            measured.push_back(s);
        }
        return measured[i];
    }
    QLineSeries *SetPoint(std::size_t i)
    {
        while (setPoints.size() <= i) {
            auto *s = new QLineSeries;
            s->setName(QStringLiteral("Set-point"));
            s->setPen(QPen(Qt::black, 1, Qt::DashLine));
            Attach(s);
            setPoints.push_back(s);
        }
        return setPoints[i];
    }
    QAreaSeries *Band(std::size_t i)
    {
        while (bands.size() <= i) {
            auto *upper = new QLineSeries(chart);
            auto *lower = new QLineSeries(chart);
            auto *s = new QAreaSeries(upper, lower);
            s->setName(bandName);
            QColor fill = bandColour;
            fill.setAlpha(45);
            s->setBrush(fill);
            QColor edge = bandColour;
            edge.setAlpha(110);
            s->setPen(QPen(edge, 1));
            Attach(s);
            bands.push_back(s);
        }
        return bands[i];
    }
};

TTrendChart::TTrendChart(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int ch = 0; ch < kPanelCount; ++ch) {
        auto p = std::make_unique<Panel>();
        p->colour = kChannelColour[ch];
        if (ch == kDeliveredPanel) {
            p->bandColour = p->colour;
            p->bandName = QStringLiteral("Expanded uncertainty (k = 2; on the Torvan basis plus its bias)");
        }
        p->chart = new QChart;
        p->chart->setTitle(QString::fromUtf8(kDefaultTitle[ch]));
        p->chart->setMargins(QMargins(2, 2, 2, 2));
        p->chart->setBackgroundRoundness(0);
        // One key for all panels (in the view) instead of a legend per panel.
        p->chart->legend()->hide();
        p->x = new QDateTimeAxis;
        p->x->setFormat(QStringLiteral("HH:mm"));
        p->x->setTickCount(7);
        p->y = new QValueAxis;
        p->y->setLabelFormat(QStringLiteral("%.5g"));
        p->chart->addAxis(p->x, Qt::AlignBottom);
        p->chart->addAxis(p->y, Qt::AlignLeft);
        // The stable strip and the band first, so the lines are drawn over them.
        p->stable = new QAreaSeries(new QLineSeries(p->chart), new QLineSeries(p->chart));
        p->stable->setName(QStringLiteral("Stable"));
        p->stable->setBrush(kStableColour);
        p->stable->setPen(Qt::NoPen);
        p->Attach(p->stable);
        p->Band(0);
        p->SetPoint(0);
        p->Measured(0);
        p->points = new QScatterSeries;
        p->points->setMarkerSize(4);
        p->points->setColor(p->colour);
        p->points->setBorderColor(p->colour);
        p->Attach(p->points);
        p->view = new QChartView(p->chart, this);
        p->view->setRenderHint(QPainter::Antialiasing);
        p->view->setMinimumHeight(140);
        layout->addWidget(p->view, 1);
        m_panels.push_back(std::move(p));
    }
}

TTrendChart::~TTrendChart() = default;

void TTrendChart::SetPanelVisible(int channel, bool visible)
{
    m_panels[channel]->view->setVisible(visible);
}

void TTrendChart::SetPanelTitle(int channel, const QString &title)
{
    if (m_panels[channel]->chart->title() != title)
        m_panels[channel]->chart->setTitle(title);
}

bool TTrendChart::PanelVisible(int channel) const
{
    return !m_panels[channel]->view->isHidden();
}

void TTrendChart::SetMinimumSpan(int channel, double span)
{
    m_panels[channel]->minimumSpan = std::isfinite(span) && span > 0 ? span : 0;
}

std::pair<double, double> TTrendChart::ValueRange(int channel) const
{
    const QValueAxis *y = m_panels[channel]->y;
    return {y->min(), y->max()};
}

void TTrendChart::Plot(const TTrendBuffer &rows, qint64 fromMs, qint64 toMs)
{
    ++m_redraws;
    const std::size_t i0 = rows.LowerBound(fromMs);
    const std::size_t i1 = rows.LowerBound(toMs + 1);
    m_stable = FindStableStretches(rows, i0, i1);
    for (int ch = 0; ch < kPanelCount; ++ch) {
        Panel &p = *m_panels[ch];
        if (p.view->isHidden())
            continue;
        const int columns = std::max(100, int(p.chart->plotArea().width()));
        Extent extent;

        const Runs measured = ch == kDeliveredPanel
                                  ? BuildMeasuredRuns(
                                        rows, i0, i1, [](const TTrendRow &r) { return r.delivered; }, fromMs,
                                        toMs, columns, extent)
                                  : BuildMeasuredRuns(
                                        rows, i0, i1, [ch](const TTrendRow &r) { return r.value[ch]; },
                                        fromMs, toMs, columns, extent);
        std::size_t lines = 0;
        QList<QPointF> single;
        for (const QList<QPointF> &run : measured) {
            if (run.size() == 1)
                single.append(run.first());
            else
                p.Measured(lines++)->replace(run);
        }
        for (std::size_t i = lines; i < p.measured.size(); ++i)
            if (p.measured[i]->count() > 0)
                p.measured[i]->clear();
        p.points->replace(single);

        QList<StepRun> setPoints, bands;
        if (ch < kTrendSetPointCount) {
            setPoints = StepRuns(rows, i0, i1, ch, [ch](const TTrendRow &r, float &lo, float &hi) {
                lo = hi = r.setPoint[ch];
                return !TTrendRow::IsGap(lo);
            });
            bands = StepRuns(rows, i0, i1, ch, [ch](const TTrendRow &r, float &lo, float &hi) {
                if (TTrendRow::IsGap(r.setPoint[ch]) || TTrendRow::IsGap(r.band[ch]))
                    return false;
                lo = r.setPoint[ch] - r.band[ch];
                hi = r.setPoint[ch] + r.band[ch];
                return true;
            });
        }
        for (int i = 0; i < setPoints.size(); ++i) {
            p.SetPoint(std::size_t(i))->replace(setPoints[i].upper);
            for (const QPointF &pt : setPoints[i].upper)
                extent.Add(pt.y());
        }
        for (std::size_t i = setPoints.size(); i < p.setPoints.size(); ++i)
            if (p.setPoints[i]->count() > 0)
                p.setPoints[i]->clear();
        if (ch == kDeliveredPanel)
            for (const auto &[lower, upper] :
                 BuildUncertaintyRuns(rows, i0, i1, fromMs, toMs, columns, extent))
                bands.append(StepRun{lower, upper});
        for (int i = 0; i < bands.size(); ++i) {
            QAreaSeries *area = p.Band(std::size_t(i));
            area->upperSeries()->replace(bands[i].upper);
            area->lowerSeries()->replace(bands[i].lower);
            for (const QPointF &pt : bands[i].upper)
                extent.Add(pt.y());
            for (const QPointF &pt : bands[i].lower)
                extent.Add(pt.y());
        }
        for (std::size_t i = bands.size(); i < p.bands.size(); ++i) {
            if (p.bands[i]->upperSeries()->count() > 0) {
                p.bands[i]->upperSeries()->clear();
                p.bands[i]->lowerSeries()->clear();
            }
        }

        p.x->setFormat(toMs - fromMs <= 15 * 60 * 1000 ? QStringLiteral("HH:mm:ss")
                                                       : QStringLiteral("HH:mm"));
        p.x->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
        if (extent.Empty()) {
            p.y->setRange(0, 1);
        } else {
            // A steady reading's noise is not stretched over the whole height.
            double lo = extent.lo, hi = extent.hi;
            if (hi - lo < p.minimumSpan) {
                const double mid = lo / 2 + hi / 2;
                lo = mid - p.minimumSpan / 2;
                hi = mid + p.minimumSpan / 2;
            }
            double margin = (hi - lo) * 0.08;
            if (margin <= 0)
                margin = std::max(std::abs(hi) * 0.01, 0.05);
            p.y->setRange(lo - margin, hi + margin);
            p.y->applyNiceNumbers();
        }

        // The strip sits on the time axis, whatever the values' range.
        const double bottom = p.y->min();
        const double top = bottom + (p.y->max() - p.y->min()) * kStableStripShare;
        QList<QPointF> upper, lower;
        for (const auto &[from, to] : std::as_const(m_stable)) {
            upper << QPointF(double(from), bottom) << QPointF(double(from), top) << QPointF(double(to), top)
                  << QPointF(double(to), bottom);
            lower << QPointF(double(from), bottom) << QPointF(double(to), bottom);
        }
        p.stable->upperSeries()->replace(upper);
        p.stable->lowerSeries()->replace(lower);
    }
}

QList<QList<QPointF>> TTrendChart::MeasuredRuns(int channel) const
{
    const Panel &p = *m_panels[channel];
    Runs runs;
    for (QLineSeries *s : p.measured)
        if (s->count() > 0)
            runs.append(s->points());
    for (const QPointF &pt : p.points->points())
        runs.append(QList<QPointF>{pt});
    std::sort(runs.begin(), runs.end(),
              [](const QList<QPointF> &a, const QList<QPointF> &b) { return a.first().x() < b.first().x(); });
    return runs;
}

QList<QList<QPointF>> TTrendChart::SetPointRuns(int channel) const
{
    Runs runs;
    for (QLineSeries *s : m_panels[channel]->setPoints)
        if (s->count() > 0)
            runs.append(s->points());
    return runs;
}

QList<QList<QPointF>> TTrendChart::BandRuns(int channel) const
{
    Runs runs;
    for (QAreaSeries *s : m_panels[channel]->bands)
        if (s->upperSeries()->count() > 0)
            runs.append(s->upperSeries()->points());
    return runs;
}
