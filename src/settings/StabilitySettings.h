#pragma once
// Section "Stability" of config.ini: when the Torvan's output counts as
// stable (TStabilityMonitor, src/device/StabilityMonitor.h). The mean of
// each reading over the last AverageSeconds is judged: the temperature's
// must stay within TempBandK of its set-point and each flow's within
// FlowBandPercent of its set-point for HoldMinutes.
#include <QString>
#include <QtGlobal>

class TIniFile;

namespace stabilitykeys {
inline const QString kSection = QStringLiteral("Stability");
inline const QString kTempBandK = QStringLiteral("TempBandK");
inline const QString kFlowBandPercent = QStringLiteral("FlowBandPercent");
inline const QString kHoldMinutes = QStringLiteral("HoldMinutes");
inline const QString kAverageSeconds = QStringLiteral("AverageSeconds");
} // namespace stabilitykeys

struct TStabilitySettings
{
    double TempBandK = 0.1;     // half-width of the temperature band, K
    double FlowBandPercent = 1; // half-width of each flow band, % of its set-point
    double HoldMinutes = 10;    // how long every value must stay in its band
    // The moving window each reading's mean is taken over, s; 0: the newest reading alone.
    double AverageSeconds = 30;

    // The accepted ranges (inclusive).
    static constexpr double kMaxTempBandK = 100;
    static constexpr double kMaxFlowBandPercent = 100;
    static constexpr double kMaxHoldMinutes = 24 * 60;
    static constexpr double kMaxAverageSeconds = 3600;

    qint64 HoldMs() const { return qint64(HoldMinutes * 60000.0 + 0.5); }
    qint64 AverageMs() const { return qint64(AverageSeconds * 1000.0 + 0.5); }
    bool operator==(const TStabilitySettings &) const = default;
};

// Reads the four keys; a missing key takes its default. A value that is no
// number (the locale's decimal separator, as the other numbers of
// config.ini) or lies outside its range also takes its default, and
// *message (when given) gets one text naming every such key, its value, the
// section, the file and the default used; it stays empty when all is well.
TStabilitySettings ReadStabilitySettings(const TIniFile &ini, QString *message);
TStabilitySettings ReadStabilitySettings(const QString &fileName, QString *message);
