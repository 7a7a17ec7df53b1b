/*
 * Turns one ini section into a TStabilitySettings, replacing what it cannot use with defaults. The
 * overload with a file name opens the file and hands it to the TIniFile overload, which passes its
 * four keys one after the other through ReadKey. ReadKey returns a usable number, or falls back
 * and appends a line to the shared list refused; that list becomes the message at the end.
 */
#include "settings/StabilitySettings.h"

#include "calc/FloatText.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QStringList>
#include <cmath>

using namespace stabilitykeys;

namespace {

// One key: its value when it is a number within [0, high], else the default
// and a line for the message.
double ReadKey(const TIniFile &ini, const QString &key, double fallback, double high, QStringList &refused)
{
    if (!ini.ValueExists(kSection, key))
        return fallback;
    const QString text = ini.ReadString(kSection, key, QString());
    const std::optional<long double> number = TextToFloat(text);
    // isfinite refuses infinity and NaN. With high at 100, the texts for 0 and 100 pass, while -1
    // and 100.5 give the default and a line in refused.
    if (number && std::isfinite(double(*number)) && *number >= 0 && *number <= high)
        return double(*number);
    refused.append(QStringLiteral("%1=%2 is not a number from 0 to %3; %4 is used instead.")
                       .arg(key, text, FloatToStrGeneral(high), FloatToStrGeneral(fallback)));
    return fallback;
}

} // namespace

TStabilitySettings ReadStabilitySettings(const TIniFile &ini, QString *message)
{
    const TStabilitySettings defaults;
    TStabilitySettings s;
    QStringList refused;
    s.TempBandK = ReadKey(ini, kTempBandK, defaults.TempBandK, TStabilitySettings::kMaxTempBandK, refused);
    s.FlowBandPercent = ReadKey(ini, kFlowBandPercent, defaults.FlowBandPercent,
                                TStabilitySettings::kMaxFlowBandPercent, refused);
    s.HoldMinutes =
        ReadKey(ini, kHoldMinutes, defaults.HoldMinutes, TStabilitySettings::kMaxHoldMinutes, refused);
    s.AverageSeconds = ReadKey(ini, kAverageSeconds, defaults.AverageSeconds,
                               TStabilitySettings::kMaxAverageSeconds, refused);
    if (message) {
        message->clear();
        if (!refused.isEmpty())
            *message =
                QStringLiteral("Section [%1] of %2:\n%3")
                    .arg(kSection, QDir::toNativeSeparators(ini.FileName()), refused.join(QLatin1Char('\n')));
    }
    return s;
}

TStabilitySettings ReadStabilitySettings(const QString &fileName, QString *message)
{
    const TIniFile ini(fileName);
    return ReadStabilitySettings(ini, message);
}
