#pragma once
// The calibration report: one PDF (A4) of a time range or of a stable
// stretch, made from the calibration records (TorvanRecords.db).
//
// It holds the range (UTC and local time), the delivered concentration with
// its expanded uncertainty (k = 2) and its budget, the model, saturation
// basis and the instruments, each reading's mean, standard deviation,
// minimum and maximum over the range, the set-point changes in the range
// with their origin and outcome, a trend plot of the temperature and flows,
// the program's version and files folder, and page numbers. Every text is
// drawn as text, so the PDF can be searched and copied from.
//
// For a stable stretch the delivered concentration and its budget are the
// ones recorded with the stretch. For a plain time range at one set-point it
// is the mean of the readings' delivered concentrations with the largest
// expanded uncertainty of those readings (the report says so); the budget
// shown is then the set-point calculation's when the report was made,
// marked as such. A range whose readings ran at more than one set-point has
// no such mean: it lists each stable stretch with its own figures instead.
// A range without readings gives a report that says so, not an error.
//
// So that a laboratory can hand it over, it also states the report's number,
// the laboratory and the operator, the conditions the concentration is
// stated at (and how they relate to 20 degC and 101.325 kPa), the
// instruments' serial numbers, calibration certificates and due dates (a
// certificate past due as a warning), a traceability statement naming the
// basis and the certificates, and lines for signature and date.
#include "calc/Certificates.h"
#include "calc/GlobalUnit.h"
#include "calc/Uncertainty.h"
#include "calc/VapourCalc.h"
#include "records/RecordTypes.h"

#include <QString>
#include <optional>

class QWidget;
class TRecordReader;

// What the report tells of the program and the device beside the records.
// The composition root fills it when the operator asks for a report.
struct TReportSetup
{
    QString version;     // the program's version
    QString filesFolder; // the folder of config.ini and TorvanRecords.db
    // The device record as it is now: model, flow units and full scales.
    TTorvan torvan;
    int addressSet = 0; // the controllers' address set (0 or 1)
    TSaturationBasis basis = TSaturationBasis::Torvan;
    // The set-point calculation's budget now, when it could be computed.
    std::optional<TUncertaintyBudget> budget;
    // The reference temperature in force (degC), for the conditions.
    std::optional<long double> refTemp;
    // The instruments' calibration certificates (config.ini [Instruments]).
    std::vector<TCertificate> certificates;
    // config.ini [Report]: the laboratory, and the report number's stem;
    // the operator (from [Report] Operator, or asked when the report is made).
    QString laboratory, reportNumber, operatorName;
};

// The report's number: the stem of [Report] ReportNumber, a dash and the
// local time it was made ("TL-20260304-110405"); the time alone without a stem.
QString CalibrationReportNumber(const QString &stem, qint64 madeMs);

// What a report of the Records window's selection covers, as the operator
// is told before it is written when the selected row is no stable stretch:
// "The selected row is not a stable stretch. The report will cover the time
// range from ... to ... (7 d 0 h). Write it?"
QString ReportCoverageQuestion(qint64 fromMs, qint64 toMs);

// Writes the report of request to pdfPath. The PDF is made in memory and
// saved through a temporary file that replaces pdfPath only when complete,
// so a failure never leaves a half-written report (nor touches a file
// already there). Returns "" on success, else the text for the operator: the
// records could not be read, the stretch is not in them, the range ends
// before it starts, or the file could not be written.
QString WriteCalibrationReport(const QString &pdfPath, TRecordReader &reader,
                               const TRecordReportRequest &request, const TReportSetup &setup);

// The operator's command: asks for the operator's name unless [Report]
// Operator gives it, then for the file name (in the files folder,
// "TorvanReport-<yyyyMMdd-hhmm>.pdf" of the local time now), reads the
// records at dbPath and writes the report; a failure is shown in an error box.
void RunCalibrationReport(QWidget *parent, const TRecordReportRequest &request, const TReportSetup &setup,
                          const QString &dbPath);

// The name RunCalibrationReport suggests for a report made at nowMs (local time).
QString CalibrationReportFileName(qint64 nowMs);
