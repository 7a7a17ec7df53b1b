#pragma once
// The device record as the program starts with it: the controllers' defaults
// until the read-back replaces them (full scales of 20, ml/min and l/min,
// no faults counted), the labels of the model, and the model, port and
// set-points stored in config.ini.
#include "calc/GlobalUnit.h"
#include "settings/TorvanSettings.h"

TTorvan StartupRecord(const TorvanStartupSettings &settings);
