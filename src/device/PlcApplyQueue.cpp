#include "device/PlcApplyQueue.h"

#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// ---------------------------------------------------------------------------
// TPlcWriteCoalescing

std::optional<qint64> TPlcWriteCoalescing::BusyUntilMs() const
{
    if (!m_busySinceMs)
        return std::nullopt;
    return *m_busySinceMs + kBusyLimitMs;
}

std::vector<TPlcWrite> TPlcWriteCoalescing::WithoutApplied(const std::vector<TPlcWrite> &writes) const
{
    std::vector<TPlcWrite> fresh;
    for (const TPlcWrite &w : writes) {
        const auto applied = m_applied.find(w.tag);
        if (applied == m_applied.end() || applied->second != w.value)
            fresh.push_back(w);
    }
    return fresh;
}

std::vector<TPlcWrite> TPlcWriteCoalescing::WithApplied(const std::vector<TPlcWrite> &writes) const
{
    const auto written = [&](const char *tag) {
        return std::any_of(writes.begin(), writes.end(),
                           [tag](const TPlcWrite &w) { return w.tag == QLatin1String(tag); });
    };
    std::vector<TPlcWrite> all = writes;
    for (const auto &[tag, value] : m_applied) {
        if (written(qPrintable(tag)))
            continue;
        if (tag == QLatin1String("CONC") && (written("RF") || written("DF")))
            continue; // the flows written decide the concentration
        if (tag == QLatin1String("RF") && written("CONC"))
            continue; // the concentration written decides the reservoir flow
        all.push_back({tag, value});
    }
    return all;
}

void TPlcWriteCoalescing::Applied(const std::vector<TPlcWrite> &writes)
{
    m_applied.clear();
    for (const TPlcWrite &w : writes)
        m_applied[w.tag] = w.value;
}

void TPlcWriteCoalescing::Keep(const std::vector<TPlcWrite> &writes, qint64 nowMs)
{
    if (m_kept.empty())
        m_keptSinceMs = nowMs;
    for (const TPlcWrite &w : writes) {
        const auto same = std::find_if(m_kept.begin(), m_kept.end(),
                                       [&](const TPlcWrite &kept) { return kept.tag == w.tag; });
        if (same != m_kept.end())
            same->value = w.value;
        else
            m_kept.push_back(w);
    }
}

std::vector<TPlcWrite> TPlcWriteCoalescing::TakeDue(qint64 nowMs)
{
    if (Busy(nowMs))
        return {};
    m_keptSinceMs.reset();
    return std::exchange(m_kept, {});
}

// ---------------------------------------------------------------------------
// TPlcApplyQueue

TPlcApplyQueue::TPlcApplyQueue(TDeviceLink &link, std::function<void(const std::vector<TPlcWrite> &)> apply,
                               std::function<void(const QString &)> logLine, QObject *parent)
    : QObject(parent), m_link(link), m_apply(std::move(apply)), m_logLine(std::move(logLine))
{
    m_clock.start();
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] { ApplyDue(); });
    connect(&link, &TDeviceLink::WriteSequenceStarted, this, [this] {
        // An Apply that is not the PLC's (the operator's) sets other values.
        if (!m_applying)
            m_coalescing.ForgetApplied();
        m_coalescing.SequenceStarted(m_clock.elapsed());
    });
    connect(&link, &TDeviceLink::MeasurementCycleEnded, this, [this] {
        m_coalescing.CycleEnded();
        if (m_coalescing.HasKept())
            ScheduleDue();
    });
    // A read-back puts the device's own set-points in force.
    connect(&link, &TDeviceLink::ReadBackStarted, this, [this] { m_coalescing.ForgetApplied(); });
}

void TPlcApplyQueue::Offer(const std::vector<TPlcWrite> &writes)
{
    const std::vector<TPlcWrite> fresh = m_coalescing.WithoutApplied(writes);
    if (fresh.empty())
        return;
    const qint64 now = m_clock.elapsed();
    if (m_applying || m_coalescing.Busy(now)) {
        m_coalescing.Keep(fresh, now);
        if (const std::optional<qint64> until = m_coalescing.BusyUntilMs(); until && !m_limit.isActive())
            m_limit.start(int(std::max<qint64>(0, *until - now)));
        return;
    }
    RunApply(m_coalescing.WithApplied(fresh));
}

void TPlcApplyQueue::RunApply(const std::vector<TPlcWrite> &writes)
{
    struct Applying
    {
        TPlcApplyQueue &queue;
        explicit Applying(TPlcApplyQueue &q) : queue(q) { queue.m_applying = true; }
        ~Applying()
        {
            queue.m_applying = false;
            // Writes kept meanwhile wait for the end of the sequence this Apply started.
            if (queue.m_coalescing.HasKept())
                queue.ScheduleDue();
        }
    } applying(*this);
    if (m_apply)
        m_apply(writes);
    m_coalescing.Applied(writes);
}

void TPlcApplyQueue::ScheduleDue()
{
    QMetaObject::invokeMethod(this, &TPlcApplyQueue::ApplyDue, Qt::QueuedConnection);
}

void TPlcApplyQueue::ApplyDue()
{
    if (m_applying)
        return; // the running Apply schedules it again when it ends
    const qint64 now = m_clock.elapsed();
    if (!m_coalescing.HasKept())
        return;
    if (m_coalescing.Busy(now)) {
        if (const std::optional<qint64> until = m_coalescing.BusyUntilMs(); until && !m_limit.isActive())
            m_limit.start(int(std::max<qint64>(0, *until - now)));
        return;
    }
    m_limit.stop();
    const std::vector<TPlcWrite> due = m_coalescing.WithoutApplied(m_coalescing.TakeDue(now));
    if (due.empty())
        return;
    try {
        RunApply(m_coalescing.WithApplied(due));
    } catch (const std::exception &e) {
        if (m_logLine)
            m_logLine(QStringLiteral("[Write Request Error] %1 was not applied: %2")
                          .arg(PlcWritesText(due), ExceptionText(e)));
    }
    emit KeptApplied();
}

QString TPlcApplyQueue::UnusableWrite(const TPlcWrite &write) const
{
    const double v = write.value;
    if (!std::isfinite(v))
        return QStringLiteral("it is no number");
    // The PLC sends a single: one too small for a normal single is no set-point.
    if (v != 0 &&
        (std::fpclassify(v) == FP_SUBNORMAL || std::fpclassify(float(v)) == FP_SUBNORMAL || float(v) == 0.0f))
        return QStringLiteral("%1 is too small to be a set-point").arg(FloatToStrGeneral(v));
    if (write.tag == QLatin1String("DF") && v <= 0)
        return QStringLiteral("a dilution flow of %1 cannot be used: the concentration is divided by it")
            .arg(FloatToStrGeneral(v));
    if (write.tag == QLatin1String("RT")) {
        if (const std::optional<long double> lower = m_link.TempLimit(false); lower && v < *lower)
            return QStringLiteral("it is below the temperature controller's lower limit of %1 \u00B0C")
                .arg(FloatToStrGeneral(*lower));
        if (const std::optional<long double> upper = m_link.TempLimit(true); upper && v > *upper)
            return QStringLiteral("it is above the temperature controller's upper limit of %1 \u00B0C")
                .arg(FloatToStrGeneral(*upper));
    }
    return {};
}

double TPlcApplyQueue::SetPointInForce(TPlcItem item) const
{
    return m_link.LastPublished(item).value_or(std::numeric_limits<double>::quiet_NaN());
}
