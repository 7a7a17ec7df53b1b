#pragma once
// The alarm word of the PLC link, from values: the device port, the measured
// values against their set-points and alarm bands, which readouts show a
// reading, and the delivery check. No widgets; the alarm check gathers the
// values and publishes. The flags' names are here too, for every text that
// names them (the records, the Records window).
#include "calc/GlobalUnit.h"

#include <QString>
#include <QtGlobal>
#include <array>

// The eight alarm flags, each 0 or 1: device port closed; temperature,
// reservoir flow and dilution flow outside their bands; no temperature,
// reservoir-flow and dilution-flow reading; the delivered concentration
// departs from the output concentration although the readings have
// settled (the delivery check, DeliveryCheck.h).
using TAlarmFlags = std::array<int, 8>;

// The bit of the delivery check's flag.
constexpr int kDeliveryAlarmBit = 7;

// The name of bit 0 to 15 of the alarm word: "device port closed",
// "temperature out of band", "reservoir flow out of band", "dilution flow
// out of band", "no temperature reading", "no reservoir-flow reading", "no
// dilution-flow reading", "delivered concentration departs from the
// output", then "bit 8" and on.
QString AlarmFlagName(int bit);

// The half-widths of the three bands.
struct TAlarmBands
{
    long double temp = 0, rFlow = 0, dFlow = 0;
};

// Whether each readout shows a reading.
struct TAlarmReadouts
{
    bool temperature = false, rFlow = false, dFlow = false;
};

// The flags from values: a measured value strictly outside set-point +/- band
// is a band alarm (a value on the edge is none); deliveryDeparts is the
// stability monitor's delivery alarm.
TAlarmFlags ComputeAlarmFlags(bool deviceOpen, const TTorvan &torvan, const TAlarmBands &bands,
                              const TAlarmReadouts &shown, bool deliveryDeparts = false);
// The word the PLC reads: flag i is bit i.
quint16 AlarmWord(const TAlarmFlags &flags);
