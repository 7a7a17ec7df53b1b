#pragma once
// config.ini [Instruments]: the calibration certificates of the instruments
// behind the output's inputs, and [Report]: who makes the calibration report
// and for which laboratory. Without these sections everything works as
// before: the [Uncertainty] values are used and the report names no
// certificate.
//
// [Instruments] keys, for each instrument's stem (ReservoirFlow,
// DilutionFlow, Temperature, Barometer, Transducer):
//   <stem>Serial, <stem>Certificate   texts
//   <stem>Due                         the next calibration's due date, yyyy-MM-dd
//   <stem>Coverage                    k of the stated uncertainty, default 2
//   ReservoirFlowUncertaintyPercent, DilutionFlowUncertaintyPercent
//                                     expanded, % of the reading; with
//   <stem>UncertaintyFullScalePercent expanded, % of the full scale (default 0)
//   TemperatureUncertaintyK           expanded, K
//   BarometerUncertaintyKPa, TransducerUncertaintyKPa  expanded, kPa
#include "calc/Certificates.h"
#include "calc/GlobalUnit.h"
#include "calc/Uncertainty.h"

#include <QString>
#include <QStringList>
#include <vector>

class TIniFile;

namespace instrumentkeys {
inline const QString kSectionInstruments = QStringLiteral("Instruments");
inline const QString kSectionReport = QStringLiteral("Report");
inline const QString kOperator = QStringLiteral("Operator");
inline const QString kLaboratory = QStringLiteral("Laboratory");
inline const QString kReportNumber = QStringLiteral("ReportNumber");
} // namespace instrumentkeys

struct TInstrumentSettings
{
    // The instruments the section names, in the order of TCalibrated.
    std::vector<TCertificate> certificates;
    // [Report]
    QString operatorName, laboratory, reportNumber;
    // A value that is no number, no date or out of range: named once at
    // start, and the key left out.
    QStringList notices;
};

TInstrumentSettings ReadInstrumentSettings(const TIniFile &ini);

// The typed uncertainties with the certificates' in their place, as
// standard uncertainties (the stated one over its coverage factor):
//  - a flow controller's % of the reading and % of the full scale (0 when
//    the certificate states none);
//  - the temperature sensor's K;
//  - the reservoir's absolute pressure: on the T400 the barometer's, in
//    in. Hg; on the T400X the root sum of squares of the barometer's and the
//    transducer's, the typed PressureKPa standing for one that has no
//    certificate.
// The certificates themselves go along, for their due dates.
TUncertaintySettings WithCertificates(TUncertaintySettings typed,
                                      const std::vector<TCertificate> &certificates, TTorvanModel model);
