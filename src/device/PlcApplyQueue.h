#pragma once
// PLC writes as plants make them: most PLC programs write their set-points
// cyclically, every scan or every second, whether or not they changed. The
// write sequence takes about two seconds and polling stops meanwhile, so an
// Apply per write would keep the device writing and never measuring.
//
// TPlcWriteCoalescing is the bookkeeping, on values and given times:
//  - a write sequence runs from its start until a measurement cycle has
//    ended after it (so the readings are refreshed between two sequences),
//    or at most kBusyLimitMs (a sequence that never ends, a port lost);
//  - writes that arrive meanwhile are kept, the latest value of each tag
//    replacing an earlier one, and go to the device together when it is over;
//  - the values the PLC applied are remembered as the PLC's set-points in
//    force: a PLC writing one again runs no Apply, and an Apply for a new
//    value carries the others along (a concentration stays what the PLC
//    asked for when it changes the temperature), until something else
//    changes the set-points (an operator's Apply, a read-back). A
//    concentration is not carried along with a flow written, nor a
//    reservoir flow with a concentration written: the newer decides.
//
// TPlcApplyQueue joins it to the device link for both programs: a PLC
// request's writes are applied now when no sequence runs (the caller's apply
// raises as Apply does, and the PLC hears of it), else kept and applied as
// one Apply once the sequence and the cycle after it are over; the outcome
// of such a later Apply only reaches the log.
#include "device/DeviceLink.h"

#include "calc/PlcItems.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class TPlcWriteCoalescing
{
  public:
    // The longest a write sequence defers the PLC's writes.
    static constexpr qint64 kBusyLimitMs = 60000;

    // A write sequence started (any Apply that writes to the device).
    void SequenceStarted(qint64 nowMs) { m_busySinceMs = nowMs; }
    // A measurement cycle ended: the sequence before it is over.
    void CycleEnded() { m_busySinceMs.reset(); }
    // Whether writes arriving now must wait.
    bool Busy(qint64 nowMs) const { return m_busySinceMs && nowMs - *m_busySinceMs < kBusyLimitMs; }
    // When the deferring ends at the latest (only while busy).
    std::optional<qint64> BusyUntilMs() const;

    // The writes without those whose value is the one applied for their tag.
    std::vector<TPlcWrite> WithoutApplied(const std::vector<TPlcWrite> &writes) const;
    // What an Apply of these new values carries: them, then the values
    // applied before for the other tags that still hold beside them.
    std::vector<TPlcWrite> WithApplied(const std::vector<TPlcWrite> &writes) const;
    // These writes were applied together: the PLC's set-points in force.
    void Applied(const std::vector<TPlcWrite> &writes);
    // The set-points changed otherwise: every value may need its Apply again.
    void ForgetApplied() { m_applied.clear(); }

    // Keeps writes while busy: a later value of a tag replaces the earlier
    // one at its place; nowMs is when they arrived.
    void Keep(const std::vector<TPlcWrite> &writes, qint64 nowMs);
    bool HasKept() const { return !m_kept.empty(); }
    // When the oldest of the kept writes arrived.
    std::optional<qint64> KeptSinceMs() const { return m_keptSinceMs; }
    // The kept writes, taken, when nothing is busy any more; none otherwise.
    std::vector<TPlcWrite> TakeDue(qint64 nowMs);

  private:
    std::optional<qint64> m_busySinceMs;
    std::vector<TPlcWrite> m_kept;
    std::optional<qint64> m_keptSinceMs;
    std::map<QString, double> m_applied;
};

class TPlcApplyQueue : public QObject
{
    Q_OBJECT
  public:
    // apply: the program's Apply of a PLC's writes (the window's fields or
    // the sheet); raises ETorvanError when they cannot be carried out.
    // logLine: where the outcome of a later Apply goes.
    TPlcApplyQueue(TDeviceLink &link, std::function<void(const std::vector<TPlcWrite> &)> apply,
                   std::function<void(const QString &)> logLine, QObject *parent = nullptr);

    // A PLC request's writes: applied now (raising as apply does) when no
    // write sequence runs, else kept. Values already applied are dropped.
    void Offer(const std::vector<TPlcWrite> &writes);

    const TPlcWriteCoalescing &Coalescing() const { return m_coalescing; }

    // Why a PLC's value cannot be used as a set-point, or empty: a value
    // that is no normal number (infinite, NaN, a denormal), a dilution flow
    // of 0 or less (the concentration divides by it), a temperature outside
    // the controller's limits as read back.
    QString UnusableWrite(const TPlcWrite &write) const;
    // The set-point published for "RT", "RF" or "DF", NaN while none is known.
    double SetPointInForce(TPlcItem item) const;

  signals:
    // Writes kept for later were applied (or failed: see the log).
    void KeptApplied();

  private:
    void RunApply(const std::vector<TPlcWrite> &writes);
    // Applies the kept writes once nothing is busy.
    void ApplyDue();
    void ScheduleDue();

    TDeviceLink &m_link;
    std::function<void(const std::vector<TPlcWrite> &)> m_apply;
    std::function<void(const QString &)> m_logLine;
    TPlcWriteCoalescing m_coalescing;
    QElapsedTimer m_clock;
    // Runs ApplyDue when the longest deferring is over.
    QTimer m_limit;
    bool m_applying = false;
};
