#pragma once
// Section "Records" of config.ini: how long the calibration records keep the
// readings of each measurement cycle (RetentionDays), and the events
// (Applies, alarms, stable stretches, links, Setup, start, stop and reloads;
// EventRetentionDays, kept for ever when missing).
#include <QString>

namespace recordskeys {
inline const QString kSection = QStringLiteral("Records");
inline const QString kRetentionDays = QStringLiteral("RetentionDays");
inline const QString kEventRetentionDays = QStringLiteral("EventRetentionDays");
} // namespace recordskeys

struct TRecordsSettings
{
    int RetentionDays = 400;
    int EventRetentionDays = 0; // 0: for ever
    static constexpr int kMaxRetentionDays = 36500;
    bool operator==(const TRecordsSettings &) const = default;
};

// Reads the keys; missing, each takes its default. A value that is not a
// whole number from 1 to kMaxRetentionDays takes the default too, and
// *message (when given) names the key, its value, the section, the file and
// the default used (one line per key refused); it stays empty when all is well.
TRecordsSettings ReadRecordsSettings(const QString &fileName, QString *message);
