#pragma once
// The calibration report's trend plot: each channel's readings over the
// range thinned to the lowest and highest value of each step of the time
// axis (so a line keeps its envelope at any range, and a PDF stays small),
// and a panel of lines drawn as vectors with its grid, value and time labels.
#include "ReportPages.h"
#include "device/TrendBuffer.h"

#include <QColor>
#include <QPointF>
#include <QString>
#include <algorithm>
#include <limits>
#include <vector>

namespace report {

// Points per plotted line at most: each bucket of the time axis keeps its
// lowest and highest value.
constexpr int kPlotBuckets = 480;

// Lines of one channel over the range, thinned to the lowest and the highest
// value of each bucket of the time axis; a gap ends a line.
class TPlotLines
{
  public:
    TPlotLines(qint64 fromMs, qint64 toMs) : m_from(fromMs), m_span(std::max<qint64>(1, toMs - fromMs)) {}

    void Add(qint64 timeMs, float v)
    {
        if (TTrendRow::IsGap(v)) {
            Flush();
            m_open = false;
            return;
        }
        const int bucket =
            int(std::clamp<qint64>((timeMs - m_from) * kPlotBuckets / m_span, 0, kPlotBuckets - 1));
        if (m_count > 0 && bucket != m_bucket)
            Flush();
        m_bucket = bucket;
        const QPointF p(double(timeMs - m_from), v);
        if (m_count == 0 || v < m_low.y())
            m_low = p;
        if (m_count == 0 || v > m_high.y())
            m_high = p;
        ++m_count;
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
    }
    void Finish() { Flush(); }
    bool Empty() const { return runs.empty(); }

    std::vector<std::vector<QPointF>> runs; // x: ms after the range's start
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();

  private:
    void Flush()
    {
        if (m_count == 0)
            return;
        if (!m_open) {
            runs.emplace_back();
            m_open = true;
        }
        std::vector<QPointF> &run = runs.back();
        const bool lowFirst = m_low.x() <= m_high.x();
        run.push_back(lowFirst ? m_low : m_high);
        if (m_low != m_high)
            run.push_back(lowFirst ? m_high : m_low);
        m_count = 0;
    }

    qint64 m_from, m_span;
    int m_bucket = -1;
    int m_count = 0;
    bool m_open = false;
    QPointF m_low, m_high;
};

// The time axis of a range: its ticks' step and the labels' format.
struct TTimeAxis
{
    qint64 fromMs, toMs;
    qint64 stepMs;
    QString format;
};

// The axis for a range: about six ticks at a whole step of local time.
TTimeAxis TimeAxisOf(qint64 fromMs, qint64 toMs);

// One panel: a channel's readings and set-points.
struct TPanel
{
    QString title;
    const TPlotLines *values;
    const TPlotLines *setPoints;
    QColor colour;
    double minSpan; // the value axis spans at least this much
};

// Draws the panel in frame, with the time labels under it when timeLabels.
void DrawPanel(QPainter &p, const TPages &pages, const QRectF &frame, const TPanel &panel,
               const TTimeAxis &axis, bool timeLabels);

} // namespace report
