#pragma once
// The calibration certificates of the instruments behind the output's
// inputs (config.ini [Instruments]): which instrument, its serial number,
// the certificate's id, the expanded uncertainty it states with its
// coverage factor, and the date the next calibration is due. Values only.
#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

enum class TCalibrated : std::uint8_t { ReservoirFlow, DilutionFlow, Temperature, Barometer, Transducer };
constexpr int kCalibratedCount = 5;

struct TCertificate
{
    TCalibrated instrument = TCalibrated::ReservoirFlow;
    QString serial; // the instrument's serial number
    QString id;     // the certificate's id
    // The expanded uncertainty the certificate states, in the instrument's
    // unit: % of the reading for the flow controllers (with an optional
    // share of the full scale), K for the temperature sensor, kPa for the
    // barometer and the transducer. nullopt: none stated (the typed
    // [Uncertainty] value stays).
    std::optional<long double> expanded;
    std::optional<long double> expandedFullScalePercent; // flow controllers only
    long double coverage = 2;                            // k of the stated uncertainty
    QDate due; // the next calibration's due date; invalid when none is stated
    bool operator==(const TCertificate &) const = default;
};

// The key stem in config.ini: "ReservoirFlow", "DilutionFlow",
// "Temperature", "Barometer", "Transducer".
QString CalibratedKey(TCalibrated instrument);
// "reservoir-flow controller" ("permeation-tube flow controller" on the
// permeation model), "dilution-flow controller", "temperature sensor",
// "barometer", "pressure transducer".
QString CalibratedName(TCalibrated instrument, bool permeation = false);

// Past due: a due date is stated and today is after it.
bool PastDue(const TCertificate &certificate, const QDate &today);
// "Certificate C-17 of the reservoir-flow controller (serial 1234) was due
// 2026-01-31": the warning of a certificate past due.
QString PastDueText(const TCertificate &certificate, bool permeation = false);
// The warnings of the certificates past due on today, in their order.
QStringList PastDueWarnings(const std::vector<TCertificate> &certificates, const QDate &today,
                            bool permeation = false);
