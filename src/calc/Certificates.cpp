/*
 * Turns calibration certificates into config key stems, display names and past-due warnings;
 * PastDueWarnings filters with PastDue and words each hit through PastDueText, and no state is
 * kept between calls.
 */
#include "calc/Certificates.h"

#include <QStringList>

QString CalibratedKey(TCalibrated instrument)
{
    switch (instrument) {
    case TCalibrated::ReservoirFlow:
        return QStringLiteral("ReservoirFlow");
    case TCalibrated::DilutionFlow:
        return QStringLiteral("DilutionFlow");
    case TCalibrated::Temperature:
        return QStringLiteral("Temperature");
    case TCalibrated::Barometer:
        return QStringLiteral("Barometer");
    case TCalibrated::Transducer:
        return QStringLiteral("Transducer");
    }
    // Reached only by a value with no case above, so a new enumerator needs its own case in both
    // switches or it yields an empty string.
    return {};
}

QString CalibratedName(TCalibrated instrument, bool permeation)
{
    switch (instrument) {
    case TCalibrated::ReservoirFlow:
        return permeation ? QStringLiteral("permeation-tube flow controller")
                          : QStringLiteral("reservoir-flow controller");
    case TCalibrated::DilutionFlow:
        return QStringLiteral("dilution-flow controller");
    case TCalibrated::Temperature:
        return QStringLiteral("temperature sensor");
    case TCalibrated::Barometer:
        return QStringLiteral("barometer");
    case TCalibrated::Transducer:
        return QStringLiteral("pressure transducer");
    }
    return {};
}

bool PastDue(const TCertificate &certificate, const QDate &today)
{
    // The due day itself still passes: due 2026-01-31 gives false on that day and true on
    // 2026-02-01. The validity test on due matters because an invalid QDate sorts before valid
    // ones and would count as past due.
    return certificate.due.isValid() && today.isValid() && today > certificate.due;
}

// Does not test the date itself; PastDueWarnings calls it only after PastDue holds.
QString PastDueText(const TCertificate &c, bool permeation)
{
    const QString id = c.id.isEmpty() ? QStringLiteral("Certificate") : QStringLiteral("Certificate ") + c.id;
    const QString serial = c.serial.isEmpty() ? QString() : QStringLiteral(" (serial %1)").arg(c.serial);
    // One arg call fills all four places at once, so a "%2" inside an id or serial stays literal
    // text.
    return QStringLiteral("%1 of the %2%3 was due %4")
        .arg(id, CalibratedName(c.instrument, permeation), serial, c.due.toString(Qt::ISODate));
}

QStringList PastDueWarnings(const std::vector<TCertificate> &certificates, const QDate &today,
                            bool permeation)
{
    QStringList warnings;
    for (const TCertificate &c : certificates)
        if (PastDue(c, today))
            warnings << PastDueText(c, permeation);
    return warnings;
}
