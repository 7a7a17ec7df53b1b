#pragma once
// Section "Records" of config.ini: how long the calibration records keep the
// readings of each measurement cycle. Events (Applies, alarms, stable
// stretches, links, Setup, start and stop) are kept for good.
#include <QString>

namespace recordskeys {
inline const QString kSection = QStringLiteral("Records");
inline const QString kRetentionDays = QStringLiteral("RetentionDays");
} // namespace recordskeys

struct TRecordsSettings
{
    int RetentionDays = 400;
    static constexpr int kMaxRetentionDays = 36500;
    bool operator==(const TRecordsSettings &) const = default;
};

// Reads the key; missing, it takes its default. A value that is not a whole
// number from 1 to kMaxRetentionDays takes the default too, and *message
// (when given) names the key, its value, the section, the file and the
// default used; it stays empty when all is well.
TRecordsSettings ReadRecordsSettings(const QString &fileName, QString *message);
