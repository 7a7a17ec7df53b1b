/*
 * Chooses round steps for the time and value axes and draws one panel of a trend plot as vector
 * lines. TimeAxisOf fixes the tick step and label format for a range, and DrawPanel takes that
 * axis, so several panels can share the same ticks. DrawPanel settles the value range first, since
 * the grid, labels and curves all map through it, then draws the grid and frame, and lastly the
 * curves, clipped to the frame.
 */
#include "ReportPlot.h"

#include <QDateTime>
#include <QPainterPath>
#include <cmath>

namespace report {

namespace {

// A step of about target divisions of span, of 1, 2 or 5 times a power of ten.
double NiceStep(double span, int target)
{
    // span must be above zero for the logarithm. A span of 7.3 with target 4 gives raw 1.825,
    // magnitude 1 and a step of 2; a span of 37 gives 9.25, which rounds up to 10.
    const double raw = span / target;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * magnitude;
}

// The time ticks: whole steps of the local time inside the range.
std::vector<qint64> TimeTicks(const TTimeAxis &axis)
{
    std::vector<qint64> ticks;
    const qint64 offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(axis.fromMs).offsetFromUtc()) * 1000;
    const qint64 localFrom = axis.fromMs + offsetMs;
    // Rounds up to a whole step in local time, then returns to UTC. With a 6 hour step at UTC+2, a
    // range from 05:00 UTC is 07:00 local, so the first tick is 12:00 local, 10:00 UTC.
    qint64 t = (localFrom / axis.stepMs + (localFrom % axis.stepMs ? 1 : 0)) * axis.stepMs - offsetMs;
    for (; t <= axis.toMs && ticks.size() < 50; t += axis.stepMs)
        ticks.push_back(t);
    return ticks;
}

} // namespace

TTimeAxis TimeAxisOf(qint64 fromMs, qint64 toMs)
{
    static const qint64 steps[] = {1000,     2000,     5000,     10000,    15000,     30000,     60000,
                                   120000,   300000,   600000,   900000,   1800000,   3600000,   7200000,
                                   10800000, 21600000, 43200000, 86400000, 172800000, 604800000, 2592000000};
    const qint64 span = std::max<qint64>(1, toMs - fromMs);
    qint64 step = steps[std::size(steps) - 1];
    // The steps must stay in ascending order, as the first that fits wins. One hour gives 10
    // minutes (exactly 6); seven days fail at one day (7) and take two days (3). Longer ranges
    // than the table covers keep the last step.
    for (const qint64 s : steps)
        if (span / s <= 6) {
            step = s;
            break;
        }
    const QDate first = QDateTime::fromMSecsSinceEpoch(fromMs).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(toMs).date();
    QString format = step >= 86400000 ? QStringLiteral("yyyy-MM-dd")
                     : first != last  ? QStringLiteral("MM-dd HH:mm")
                                      : QStringLiteral("HH:mm");
    // Overrides the choice above, even across midnight: ticks less than a minute apart would
    // otherwise repeat the same label.
    if (step < 60000)
        format = QStringLiteral("HH:mm:ss");
    return {fromMs, toMs, step, format};
}

// Both line sets must be non-null and finished beforehand, since the last bucket's points reach
// runs only through Finish.
void DrawPanel(QPainter &p, const TPages &pages, const QRectF &frame, const TPanel &panel,
               const TTimeAxis &axis, bool timeLabels)
{
    const QFont font = pages.Font(7);
    const QFontMetricsF fm(font, p.device());
    double lo = std::min(panel.values->lo, panel.setPoints->lo);
    double hi = std::max(panel.values->hi, panel.setPoints->hi);
    // Lines without readings keep lo at plus and hi at minus infinity, so min and max ignore one
    // empty set; only when both are empty does the range fall back to 0 to 1.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0;
        hi = 1;
    }
    const double minSpan = panel.minSpan > 0 ? panel.minSpan : std::max(1e-3, std::fabs(hi) * 0.02);
    // Keeps a flat line from giving a zero span, which would break NiceStep and the division in Y.
    // With no minSpan set, a constant 50 gets a span of 1, so 49.5 to 50.5; the step is then 0.2
    // and the rounded axis runs from 49.4 to 50.6.
    if (hi - lo < minSpan) {
        const double mid = (hi + lo) / 2;
        lo = mid - minSpan / 2;
        hi = mid + minSpan / 2;
    }
    const double step = NiceStep(hi - lo, 4);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    // Just enough decimals to tell steps apart: 0.2 gives one, 50 gives none. The small addend
    // keeps a power of ten whose logarithm comes out slightly low from gaining a digit.
    const int decimals = std::max(0, -int(std::floor(std::log10(step) + 1e-9)));

    const double span = double(std::max<qint64>(1, axis.toMs - axis.fromMs));
    auto X = [&](double msAfterStart) { return frame.left() + frame.width() * msAfterStart / span; };
    auto Y = [&](double v) { return frame.bottom() - frame.height() * (v - lo) / (hi - lo); };

    p.setFont(font);
    // Grid and value labels.
    p.setPen(QPen(QColor(215, 215, 215), pages.Mm(0.1)));
    // The half step of slack keeps the top grid line when repeated addition leaves v slightly
    // above hi.
    for (double v = lo; v <= hi + step / 2; v += step) {
        p.setPen(QPen(QColor(215, 215, 215), pages.Mm(0.1)));
        p.drawLine(QPointF(frame.left(), Y(v)), QPointF(frame.right(), Y(v)));
        p.setPen(Qt::black);
        const QString label = QString::number(v, 'f', decimals);
        p.drawText(QRectF(frame.left() - pages.Mm(16), Y(v) - fm.height() / 2, pages.Mm(15), fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, label);
    }
    for (const qint64 t : TimeTicks(axis)) {
        const double x = X(double(t - axis.fromMs));
        p.setPen(QPen(QColor(215, 215, 215), pages.Mm(0.1)));
        p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        if (timeLabels) {
            p.setPen(Qt::black);
            const QString label = QDateTime::fromMSecsSinceEpoch(t).toString(axis.format);
            p.drawText(QRectF(x - pages.Mm(12), frame.bottom() + pages.Mm(1), pages.Mm(24), fm.height()),
                       Qt::AlignHCenter | Qt::AlignTop, label);
        }
    }
    p.setPen(QPen(Qt::black, pages.Mm(0.2)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
    p.drawText(QRectF(frame.left(), frame.top() - fm.height() - pages.Mm(0.8), frame.width(), fm.height()),
               Qt::AlignLeft | Qt::AlignBottom, panel.title);

    p.save();
    // Set only now because the labels and title lie outside the frame. The extra half millimetre
    // above and below keeps strokes running along an edge from being cut to half their width.
    p.setClipRect(frame.adjusted(0, -pages.Mm(0.5), 0, pages.Mm(0.5)));
    auto drawLines = [&](const TPlotLines &lines) {
        for (const std::vector<QPointF> &run : lines.runs) {
            // A lone reading between gaps has no second point to join, so it is drawn as a dash
            // 0.6 mm wide.
            if (run.size() == 1) {
                const QPointF pt(X(run[0].x()), Y(run[0].y()));
                p.drawLine(pt - QPointF(pages.Mm(0.3), 0), pt + QPointF(pages.Mm(0.3), 0));
                continue;
            }
            QPainterPath path(QPointF(X(run[0].x()), Y(run[0].y())));
            for (std::size_t i = 1; i < run.size(); ++i)
                path.lineTo(X(run[i].x()), Y(run[i].y()));
            p.drawPath(path);
        }
    };
    QPen setPointPen(QColor(110, 110, 110), pages.Mm(0.2), Qt::DashLine);
    p.setPen(setPointPen);
    // Set-points go first so the readings lie on top where the two coincide.
    drawLines(*panel.setPoints);
    p.setPen(QPen(panel.colour, pages.Mm(0.3)));
    drawLines(*panel.values);
    p.restore();
}

} // namespace report
