#pragma once
// The device link's status as a value, for a status line: whether each
// instrument answers, whether the write sequence holds for the temperature
// controller's acknowledge, and how the last Apply went, set-point by
// set-point. TDeviceStatusKeeper keeps it for TDeviceLink (Status()), which
// signals each change; the texts below are what a view shows of it, times as
// hh:mm:ss local time.
#include "device/ApplyOrigin.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

// The instruments on the Torvan's line, in the order a status line lists them.
enum TInstrument : int { instTemperature, instReservoirFlow, instDilutionFlow, instPressure, instCount };

struct TInstrumentStatus
{
    enum TState {
        Waiting, // nothing asked of it has completed yet
        Ok,      // its last request got a reply
        NoReply, // its last request got none, or the port is not open
        Held,    // the write sequence holds until it acknowledges a write (temperature controller)
    };
    TState state = Waiting;
    // NoReply: the time of its last reply, or of the first request left
    // without one when it never replied.
    QDateTime since;
    bool operator==(const TInstrumentStatus &) const = default;
};

// One set-point of an Apply: as in force before and as applied, and what became of its write.
struct TSetPointOutcome
{
    enum TState {
        Pending,    // not yet written, or its write is on the line
        Taken,      // the device replied normally
        Refused,    // the device did not take it: reason is its exception or "no reply"
        NotWritten, // it was not sent; reason says why, when the Apply as a whole does not
    };
    TInstrument instrument = instTemperature;
    QString before, after; // as the fields show them
    TState state = Pending;
    QString reason;
    bool operator==(const TSetPointOutcome &) const = default;
};

struct TApplyRecord
{
    QDateTime at;
    TApplyOrigin origin = TApplyOrigin::Operator;
    // Reservoir flow, dilution flow, temperature: the order of the write sequence.
    std::vector<TSetPointOutcome> setPoints;
    // Nothing was written, and why (a closed port, a PLC write refused as a
    // whole); empty when the write sequence ran.
    QString notWritten;
    bool operator==(const TApplyRecord &) const = default;
};

struct TDeviceStatus
{
    std::array<TInstrumentStatus, instCount> instruments{};
    // Only the model with the pressure transducer has one to show.
    bool hasPressureTransducer = false;
    std::optional<TApplyRecord> lastApply;
    bool operator==(const TDeviceStatus &) const = default;
};

// Keeps the status from what the device link reports: each completed
// request (replied or not), a port that is not open, the hold, the last
// Apply and its set-points' outcomes. changed runs after each change, and
// only then.
class TDeviceStatusKeeper
{
  public:
    explicit TDeviceStatusKeeper(std::function<void()> changed) : m_changed(std::move(changed)) {}

    TDeviceStatus Status(bool hasPressureTransducer) const;

    void InstrumentReplied(TInstrument instrument, bool replied);
    // No instrument can reply on a line that is not open.
    void PortNotOpen();
    void SetHeld(bool held);
    void SetLastApply(const TApplyRecord &apply);
    // The first set-point of the instrument still pending in the last Apply.
    void SetPointOutcome(TInstrument instrument, TSetPointOutcome::TState state, const QString &reason = {});
    // Every set-point of the last Apply still pending.
    void EndPending(TSetPointOutcome::TState state, const QString &reason);

  private:
    std::function<void()> m_changed;
    std::array<TInstrumentStatus, instCount> m_instruments{};
    std::array<QDateTime, instCount> m_lastReply{};
    bool m_held = false;
    std::optional<TApplyRecord> m_lastApply;
};

// hh:mm:ss of the time in local time.
QString TimeOfDayText(const QDateTime &time);

// "Temperature", "Reservoir flow", "Dilution flow", "Pressure": a set-point's name.
QString SetPointName(TInstrument instrument);
// "Temperature controller", "Reservoir flow controller", ...
QString InstrumentName(TInstrument instrument);
// "ok", "no reply since 10:04:05", "held: waiting for the controller to
// acknowledge", "waiting for the first reply".
QString InstrumentStatusText(const TInstrumentStatus &status);

// "10:04:05 by the operator" or "10:04:05 by the PLC", and ": nothing
// written: <why>" when nothing was written.
QString ApplyHeaderText(const TApplyRecord &apply);
// "Reservoir flow 6 → 5: taken", "Temperature 40 → 41: not taken:
// exception 04 (server device failure)", "...: not taken: no reply",
// "...: writing", "...: not written: <why>".
QString SetPointOutcomeText(const TSetPointOutcome &outcome);
