#include "device/AlarmFlags.h"

#include <iterator>

namespace {

// The flags' names, bit i at index i; the bits above have none.
constexpr const char *kAlarmFlagNames[8] = {
    "device port closed",         "temperature out of band",
    "reservoir flow out of band", "dilution flow out of band",
    "no temperature reading",     "no reservoir-flow reading",
    "no dilution-flow reading",   "delivered concentration departs from the output",
};

// Outside the band: strictly below set-point - band or above set-point + band,
// so a value on the edge is no alarm.
int OutsideBand(float measured, double setPoint, long double band)
{
    const long double m = measured, s = setPoint;
    return (m < s - band || m > s + band) ? 1 : 0;
}

} // namespace

QString AlarmFlagName(int bit)
{
    if (bit >= 0 && bit < int(std::size(kAlarmFlagNames)))
        return QLatin1String(kAlarmFlagNames[bit]);
    return QStringLiteral("bit %1").arg(bit);
}

TAlarmFlags ComputeAlarmFlags(bool deviceOpen, const TTorvan &t, const TAlarmBands &bands,
                              const TAlarmReadouts &shown, bool deliveryDeparts)
{
    return {deviceOpen ? 0 : 1,
            OutsideBand(t.msTemp, t.spTC, bands.temp),
            OutsideBand(t.msRFlow, t.spRFlow, bands.rFlow),
            OutsideBand(t.msDFlow, t.spDFlow, bands.dFlow),
            shown.temperature ? 0 : 1,
            shown.rFlow ? 0 : 1,
            shown.dFlow ? 0 : 1,
            deliveryDeparts ? 1 : 0};
}

quint16 AlarmWord(const TAlarmFlags &flags)
{
    quint16 word = 0;
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i] == 1)
            word |= quint16(1u << i);
    return word;
}
