/*
 * Turns the parse result of a TIniFile into at most one message. A missing or unreadable file is
 * settled first, then damaged lines, then the absence of every listed section; an empty text means
 * there is nothing to tell.
 */
#include "settings/ConfigFileCheck.h"

#include "settings/IniFile.h"

#include <QDir>
#include <QFileInfo>

QStringList KnownConfigSections()
{
    return {QStringLiteral("Torvan"),      QStringLiteral("Calc"),
            QStringLiteral("Uncertainty"), QStringLiteral("Modbus"),
            QStringLiteral("General"),     QStringLiteral("ModbusServerConnection_RTU"),
            QStringLiteral("Alarms"),      QStringLiteral("Allow"),
            QStringLiteral("Stability"),   QStringLiteral("Records"),
            QStringLiteral("Instruments"), QStringLiteral("Report")};
}

QString ConfigFileCheckText(const TIniFile &ini)
{
    if (!QFileInfo::exists(ini.FileName()) || !ini.ReadError().isEmpty())
        return {}; // missing: all defaults, as meant; unreadable: told by its own line
    const QString name = QDir::toNativeSeparators(ini.FileName());
    const TIniFile::TDamage damage = ini.Damage();
    QStringList parts;
    if (damage.unreadableLines > 0)
        parts << QStringLiteral("%1 line(s) that are no text").arg(damage.unreadableLines);
    if (damage.brokenHeaders > 0)
        parts << QStringLiteral("%1 section header(s) without their closing ']'").arg(damage.brokenHeaders);
    // One match is enough, and ASCII letter case does not matter. A header such as "[Modbus"
    // without its ']' does not count, so damage alone can leave no known section.
    bool known = false;
    for (const QString &section : KnownConfigSections())
        known = known || ini.SectionExists(section);
    // Damage is told before the missing sections, so a file with both gets one message. Two
    // unreadable lines and one broken header give two parts joined by "and", with the lowest line
    // number of the three.
    if (!parts.isEmpty())
        return QStringLiteral("The settings file %1 cannot be read in full: it holds %2 (the first on line "
                              "%3). Those lines are not read%4; the file is left as it is.")
            .arg(name, parts.join(QStringLiteral(" and ")))
            .arg(damage.firstLine)
            .arg(known ? QString()
                       : QStringLiteral(", and no section the program reads remains: every setting "
                                        "takes its default"));
    // An existing but empty file ends here too.
    if (!known)
        return QStringLiteral("The settings file %1 holds no section the program reads ([%2]): every "
                              "setting takes its default; the file is left as it is.")
            .arg(name, KnownConfigSections().join(QStringLiteral("], [")));
    return {};
}
