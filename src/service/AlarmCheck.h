#pragma once
// The alarm check of the PLC link: every tick of the window's AlarmTimer
// (10 s) it recomputes the eight alarm flags from the device port, the
// measured values against their set-points and alarm bands, the readings
// the device link has lost and the delivery check; publishes the alarm word as the PLC item "Alarms"
// (register 31); and hands the flags on to be shown (in the window the three
// LED readouts turn red while their band alarm holds). Nothing is latched or
// logged.
#include "device/AlarmFlags.h"

#include <QtGlobal>
#include <functional>

// What the check reads and where it publishes.
struct TAlarmInputs
{
    const TTorvan *Torvan1 = nullptr;
    // Whether the device connection is open.
    std::function<bool()> DeviceOpen;
    // Whether the device link has a reading of the temperature, the
    // reservoir flow and the dilution flow (one that was not lost to a
    // silent instrument); without this callback every reading counts as there.
    std::function<TAlarmReadouts()> Readings;
    // The half-widths of the bands, read at every check (the link window's
    // fields); without this callback every band is 0.
    std::function<TAlarmBands()> Bands;
    // Shows the flags of each check (the window's readouts); may be unset.
    std::function<void(const TAlarmFlags &flags)> ShowFlags;
    // The stability monitor's delivery alarm (settled, yet the delivered
    // concentration departs from the output); without this callback never.
    std::function<bool()> DeliveryDeparts;
    // Stores the word in the item map's item TPlcItem::Alarms.
    std::function<void(quint16 word)> PublishAlarmWord;
};

class TAlarmCheck
{
  public:
    explicit TAlarmCheck(TAlarmInputs inputs) : m_inputs(std::move(inputs)) {}

    // One check; returns the alarm word it published.
    quint16 AlarmTimerTimer();
    // The flags of the last check (all clear before the first).
    const TAlarmFlags &Flags() const { return m_flags; }

  private:
    TAlarmInputs m_inputs;
    TAlarmFlags m_flags{};
};
