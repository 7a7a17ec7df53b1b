#include "device/StabilityMonitor.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char *const kChannelName[tcChannelCount] = {"temperature", "reservoir flow", "dilution flow",
                                                  "pressure"};

// The edge of a band is inside it. Readings are single-precision numbers
// (40.4 arrives as 40.400001525...), so the edge gets a tolerance of a few
// parts in a million of the values compared: far below the resolution of
// any of the instruments, far above the rounding of a single.
bool InBand(double measured, double setPoint, double halfWidth)
{
    const double tolerance = 4e-6 * std::max({1.0, std::abs(measured), std::abs(setPoint)});
    return std::abs(measured - setPoint) <= halfWidth + tolerance;
}

bool SameSetPoint(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

TStabilityMonitor::TStabilityMonitor(QObject *parent) : QObject(parent)
{
    m_setPoints.fill(std::numeric_limits<double>::quiet_NaN());
    m_elapsed.start();
    m_lastExcursion = Now();
    m_text = QStringLiteral("Settling (no current readings)");
}

qint64 TStabilityMonitor::Now() const
{
    return m_clock ? m_clock() : m_elapsed.elapsed();
}

void TStabilityMonitor::SetClock(Clock clock)
{
    m_clock = std::move(clock);
    m_lastExcursion = Now();
    Check();
}

void TStabilityMonitor::SetSettings(const TStabilitySettings &settings)
{
    m_settings = settings;
    m_lastExcursion = Now();
    Check();
}

bool TStabilityMonitor::Judged(int channel) const
{
    return channel < kTrendSetPointCount || (channel == tcPressure && m_pressureJudged);
}

void TStabilityMonitor::Prune(int channel, qint64 now)
{
    std::deque<std::pair<qint64, double>> &w = m_window[std::size_t(channel)];
    const qint64 from = now - m_settings.AverageMs();
    while (w.size() > 1 && w.front().first <= from)
        w.pop_front();
}

void TStabilityMonitor::SetReading(TTrendChannel channel, std::optional<double> value)
{
    if (channel < 0 || channel >= tcChannelCount)
        return;
    const qint64 now = Now();
    const auto c = std::size_t(channel);
    if (value) {
        if (!m_since[c])
            m_since[c] = now;
        m_window[c].emplace_back(now, *value);
        Prune(channel, now);
    } else {
        // A gap: the window must fill again before its mean counts.
        m_window[c].clear();
        m_since[c].reset();
    }
    Check();
}

void TStabilityMonitor::SetPressureJudged(bool judged)
{
    if (std::exchange(m_pressureJudged, judged) != judged)
        Check();
}

void TStabilityMonitor::SetSetPoint(TTrendChannel channel, double value)
{
    if (channel < 0 || channel >= kTrendSetPointCount)
        return;
    double &setPoint = m_setPoints[std::size_t(channel)];
    if (!SameSetPoint(setPoint, value)) {
        setPoint = value;
        m_setPointChanged = true;
    }
    Check();
}

void TStabilityMonitor::SetSetPoints(double temp, double reservoirFlow, double dilutionFlow)
{
    const std::array<double, kTrendSetPointCount> now{temp, reservoirFlow, dilutionFlow};
    for (std::size_t i = 0; i < now.size(); ++i)
        if (!SameSetPoint(m_setPoints[i], now[i])) {
            m_setPoints[i] = now[i];
            m_setPointChanged = true;
        }
    Check();
}

void TStabilityMonitor::JudgeDelivery(bool judged)
{
    // Judged at the next arrival: this is called while a delivered
    // concentration is built or destroyed, when no signal may go out.
    m_judgeDelivery = judged;
    if (!judged)
        m_delivery = TDeliveryCheck{};
}

void TStabilityMonitor::SetDelivery(const TDeliveryCheck &check)
{
    m_delivery = check;
    Check();
}

QString TStabilityMonitor::Excursion(qint64 now, qint64 *windowsFullAt) const
{
    QStringList out, missing, filling, noSetPoint;
    *windowsFullAt = std::numeric_limits<qint64>::min();
    const qint64 span = m_settings.AverageMs();
    for (int c = 0; c < tcChannelCount; ++c) {
        if (!Judged(c))
            continue;
        const QString name = QString::fromLatin1(kChannelName[c]);
        const std::optional<qint64> &since = m_since[std::size_t(c)];
        const std::deque<std::pair<qint64, double>> &w = m_window[std::size_t(c)];
        if (!since || w.empty()) {
            missing.append(name);
            continue;
        }
        if (now - *since < span) {
            filling.append(name);
            continue;
        }
        *windowsFullAt = std::max(*windowsFullAt, *since + span);
        if (c >= kTrendSetPointCount)
            continue; // the pressure has no band: current is enough
        const double s = m_setPoints[std::size_t(c)];
        if (!std::isfinite(s)) {
            noSetPoint.append(name);
            continue;
        }
        // The mean over the window: the readings of its span, the newest always.
        double sum = 0;
        int n = 0;
        for (auto it = w.rbegin(); it != w.rend(); ++it) {
            if (n > 0 && it->first <= now - span)
                break;
            sum += it->second;
            ++n;
        }
        const double mean = sum / n;
        const double halfWidth =
            c == tcTemperature ? m_settings.TempBandK : std::abs(s) * m_settings.FlowBandPercent / 100.0;
        if (!InBand(mean, s, halfWidth))
            out.append(name);
    }
    QStringList why;
    if (!out.isEmpty())
        why.append(out.join(QStringLiteral(", ")) + QStringLiteral(" out of band"));
    if (!missing.isEmpty())
        why.append(QStringLiteral("no current reading of the ") + missing.join(QStringLiteral(", ")));
    if (!filling.isEmpty())
        why.append(QStringLiteral("no full %1 of readings of the ").arg(DurationText(span)) +
                   filling.join(QStringLiteral(", ")));
    if (!noSetPoint.isEmpty())
        why.append(QStringLiteral("no set-point of the ") + noSetPoint.join(QStringLiteral(", ")));
    return why.join(QStringLiteral("; "));
}

void TStabilityMonitor::Check()
{
    const qint64 now = Now();
    qint64 windowsFullAt = 0;
    const QString excursion = Excursion(now, &windowsFullAt);
    // A set-point change counts once, at this check, whether or not a value is out too.
    const bool setPointChanged = std::exchange(m_setPointChanged, false);
    if (!excursion.isEmpty() || setPointChanged)
        m_lastExcursion = now;
    // The means are in band at the earliest from when their windows were full.
    const qint64 inBandFor = now - std::max(m_lastExcursion, windowsFullAt);
    const bool settled = excursion.isEmpty() && inBandFor >= m_settings.HoldMs();
    const bool deliveryAgrees = !m_judgeDelivery || m_delivery.state == TDeliveryCheck::Within;
    const bool stable = settled && deliveryAgrees;
    const bool departs = settled && m_judgeDelivery && m_delivery.state == TDeliveryCheck::Departs;

    QString text;
    if (stable)
        text = QStringLiteral("Stable");
    else if (!excursion.isEmpty())
        text = QStringLiteral("Settling (%1)").arg(excursion);
    else if (!settled)
        text = QStringLiteral("Settling (%1 since last excursion)").arg(DurationText(inBandFor));
    else
        text = QStringLiteral("Settling (%1)").arg(m_delivery.Text());

    const bool stableChanged = stable != m_stable;
    const bool departsChanged = departs != m_deliveryDeparts;
    m_stable = stable;
    m_settled = settled;
    m_deliveryDeparts = departs;
    if (text != m_text) {
        m_text = text;
        emit TextChanged(m_text);
    }
    if (stableChanged)
        emit StableChanged(m_stable);
    if (departsChanged)
        emit DeliveryDepartsChanged(m_deliveryDeparts);
}

QString TStabilityMonitor::DurationText(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    const qint64 h = s / 3600, min = s / 60 % 60, sec = s % 60;
    if (h > 0)
        return QStringLiteral("%1 h %2 min %3 s").arg(h).arg(min).arg(sec);
    if (min > 0)
        return QStringLiteral("%1 min %2 s").arg(min).arg(sec);
    return QStringLiteral("%1 s").arg(sec);
}
