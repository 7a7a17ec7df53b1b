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
// ones recorded with the stretch. For a plain time range it is the mean of
// the readings' delivered concentrations with the largest expanded
// uncertainty of those readings (the report says so); the budget shown is
// then the set-point calculation's when the report was made, marked as such.
// A range without readings gives a report that says so, not an error.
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
};

// Writes the report of request to pdfPath. The PDF is made in memory and
// saved through a temporary file that replaces pdfPath only when complete,
// so a failure never leaves a half-written report (nor touches a file
// already there). Returns "" on success, else the text for the operator: the
// records could not be read, the stretch is not in them, the range ends
// before it starts, or the file could not be written.
QString WriteCalibrationReport(const QString &pdfPath, TRecordReader &reader,
                               const TRecordReportRequest &request, const TReportSetup &setup);

// The operator's command: asks for the file name (in the files folder,
// "TorvanReport-<yyyyMMdd-hhmm>.pdf" of the local time now), reads the
// records at dbPath and writes the report; a failure is shown in an error box.
void RunCalibrationReport(QWidget *parent, const TRecordReportRequest &request, const TReportSetup &setup,
                          const QString &dbPath);

// The name RunCalibrationReport suggests for a report made at nowMs (local time).
QString CalibrationReportFileName(qint64 nowMs);
