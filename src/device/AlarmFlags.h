#pragma once
// The alarm word of the PLC link, from values: the device port, the measured
// values against their set-points and alarm bands, and which readouts show a
// reading. No widgets; the alarm check gathers the values and publishes.
#include "calc/GlobalUnit.h"

#include <QtGlobal>
#include <array>

// The eight alarm flags, each 0 or 1: device port closed; temperature,
// reservoir flow and dilution flow outside their bands; no temperature,
// reservoir-flow and dilution-flow reading; bit 7 unused.
using TAlarmFlags = std::array<int, 8>;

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
// is a band alarm (a value on the edge is none).
TAlarmFlags ComputeAlarmFlags(bool deviceOpen, const TTorvan &torvan, const TAlarmBands &bands,
                              const TAlarmReadouts &shown);
// The word the PLC reads: flag i is bit i.
quint16 AlarmWord(const TAlarmFlags &flags);
