#pragma once
// The window's side of the alarm check: the temperature and flow readouts
// turn red while their band alarm holds, and back when it clears.
#include "device/AlarmFlags.h"

#include <functional>

class TLedDisplay;

// What the alarm check calls with each check's flags (a null readout is skipped).
std::function<void(const TAlarmFlags &flags)> AlarmLedColouring(TLedDisplay *temperature, TLedDisplay *rFlow,
                                                                TLedDisplay *dFlow);
