#include "device/AlarmFlags.h"

namespace {

// Outside the band: strictly below set-point - band or above set-point + band,
// so a value on the edge is no alarm.
int OutsideBand(float measured, double setPoint, long double band)
{
    const long double m = measured, s = setPoint;
    return (m < s - band || m > s + band) ? 1 : 0;
}

} // namespace

TAlarmFlags ComputeAlarmFlags(bool deviceOpen, const TTorvan &t, const TAlarmBands &bands,
                              const TAlarmReadouts &shown)
{
    return {deviceOpen ? 0 : 1,
            OutsideBand(t.msTemp, t.spTC, bands.temp),
            OutsideBand(t.msRFlow, t.spRFlow, bands.rFlow),
            OutsideBand(t.msDFlow, t.spDFlow, bands.dFlow),
            shown.temperature ? 0 : 1,
            shown.rFlow ? 0 : 1,
            shown.dFlow ? 0 : 1,
            0};
}

quint16 AlarmWord(const TAlarmFlags &flags)
{
    quint16 word = 0;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] == 1)
            word |= quint16(1u << i);
    return word;
}
