#include "settings/RecordsSettings.h"

#include "settings/IniFile.h"

#include <QDir>

using namespace recordskeys;

TRecordsSettings ReadRecordsSettings(const QString &fileName, QString *message)
{
    const TIniFile ini(fileName);
    TRecordsSettings s;
    if (message)
        message->clear();
    if (!ini.ValueExists(kSection, kRetentionDays))
        return s;
    const QString text = ini.ReadString(kSection, kRetentionDays, QString());
    bool ok = false;
    const int days = text.trimmed().toInt(&ok);
    if (ok && days >= 1 && days <= TRecordsSettings::kMaxRetentionDays)
        s.RetentionDays = days;
    else if (message)
        *message = QStringLiteral(
                       "Section [%1] of %2:\n%3=%4 is not a whole number from 1 to %5; %6 is used instead.")
                       .arg(kSection, QDir::toNativeSeparators(fileName), kRetentionDays, text)
                       .arg(TRecordsSettings::kMaxRetentionDays)
                       .arg(s.RetentionDays);
    return s;
}
