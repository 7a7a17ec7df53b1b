/*
 * Reads both retention periods through one lambda that overwrites a field only when the text
 * passes the range check, so the struct's initial values serve as the defaults.
 */
#include "settings/RecordsSettings.h"

#include "settings/IniFile.h"

#include <QDir>
#include <QStringList>

using namespace recordskeys;

TRecordsSettings ReadRecordsSettings(const QString &fileName, QString *message)
{
    const TIniFile ini(fileName);
    TRecordsSettings s;
    QStringList refused;
    const auto read = [&](const QString &key, int &days, const QString &defaultText) {
        if (!ini.ValueExists(kSection, key))
            return;
        const QString text = ini.ReadString(kSection, key, QString());
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        // A written 0 is refused as well, even for the events, whose default is 0; keeping them
        // for ever without a notice means leaving the key out.
        if (ok && value >= 1 && value <= TRecordsSettings::kMaxRetentionDays)
            days = value;
        else
            refused << QStringLiteral(
                           "Section [%1] of %2:\n%3=%4 is not a whole number from 1 to %5; %6 is used "
                           "instead.")
                           .arg(kSection, QDir::toNativeSeparators(fileName), key, text)
                           .arg(TRecordsSettings::kMaxRetentionDays)
                           .arg(defaultText);
    };
    read(kRetentionDays, s.RetentionDays, QString::number(s.RetentionDays));
    read(kEventRetentionDays, s.EventRetentionDays, QStringLiteral("for ever"));
    // Joining an empty list clears whatever text the caller's string held before.
    if (message)
        *message = refused.join(QLatin1Char('\n'));
    return s;
}
