#pragma once
// The calibration records as values: what TRecordStore writes into
// TorvanRecords.db and TRecordReader reads back. Times are milliseconds since
// 1970-01-01T00:00:00Z (UTC), as the trend's rows have them. No widgets, no SQL.
#include "device/TrendBuffer.h"
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>
#include <vector>

// The kinds of event rows, in the order a filter lists them. Their keys are
// what the database's kind column holds ("program", "link", ...).
enum class TRecordKind : int { Program, Link, Setup, Apply, Alarm, Stable };
constexpr int kRecordKindCount = 6;
// "program", "link", "setup", "apply", "alarm", "stable".
QString RecordKindKey(TRecordKind kind);
// "Program", "Link", "Setup", "Apply", "Alarm", "Stable".
QString RecordKindCaption(TRecordKind kind);
// The kind of a key; nullopt for a key no kind has.
std::optional<TRecordKind> RecordKindFromKey(const QString &key);

// One set-point of an Apply, as the status strip shows it.
struct TRecordSetPoint
{
    QString name;          // "Temperature", "Reservoir flow", "Dilution flow"
    QString before, after; // as the fields showed them
    // "taken", "refused" (the device did not take it; reason says why:
    // its exception or "no reply"), "not written" (reason says why),
    // "written" (sent, but the program stopped before the reply came).
    QString outcome;
    QString reason;
    bool operator==(const TRecordSetPoint &) const = default;
};

// An Apply: who asked and what became of each set-point.
struct TRecordApply
{
    // "operator", or "PLC" with where its request came from
    // ("PLC 192.168.0.7:50123", "PLC RTU /dev/ttyUSB1").
    QString origin;
    // Nothing was written, and why; empty when the write sequence ran.
    QString notWritten;
    std::vector<TRecordSetPoint> setPoints;
    bool operator==(const TRecordApply &) const = default;
};

// A change of the alarm word.
struct TRecordAlarm
{
    quint16 before = 0, after = 0;
    bool operator==(const TRecordAlarm &) const = default;
};

// Mean, standard deviation (sample, n - 1; 0 for one value), minimum and
// maximum of one reading over a stretch; n = 0 when it had none.
struct TRecordStat
{
    int n = 0;
    double mean = 0, sd = 0, min = 0, max = 0;
    bool operator==(const TRecordStat &) const = default;
};

// One input of the delivered concentration's uncertainty budget, as
// TBudgetLine gives it (contribution = |sensitivity| * u, in the output's unit).
struct TRecordBudgetLine
{
    QString name;
    double value = 0;
    QString valueUnit;
    double u = 0; // standard uncertainty
    QString uUnit;
    double sensitivity = 0;
    double contribution = 0;
    bool operator==(const TRecordBudgetLine &) const = default;
};

// A stretch during which the output was stable, recorded when it ends.
struct TRecordStretch
{
    qint64 startMs = 0, endMs = 0;
    // Temperature, reservoir flow, dilution flow, pressure (the pressure only
    // on the model with a transducer; n = 0 otherwise), over the readings of
    // the stretch.
    std::array<TRecordStat, tcChannelCount> stat{};
    // The delivered concentration from the means, with its expanded
    // uncertainty (k = 2), in unit; nullopt when it could not be computed.
    std::optional<double> delivered, deliveredU;
    QString unit;  // "ug/m3", or "ng/m3" on the permeation model
    QString basis; // the saturation basis's key: "Torvan", "NIST2006"
    QString model; // the model's caption: "T400", "T400X", "T400L"
    // The budget at the means, largest contribution first; empty when the
    // delivered concentration could not be computed.
    std::vector<TRecordBudgetLine> budget;
    bool operator==(const TRecordStretch &) const = default;
};

// One row of the Records window: any event, with the one line that tells it.
struct TRecordEvent
{
    qint64 id = 0; // the row's id in the database (0 before it is written)
    qint64 timeMs = 0;
    TRecordKind kind = TRecordKind::Program;
    QString text;
    bool operator==(const TRecordEvent &) const = default;
};

// The lines an event shows in the Records window and its CSV.
// "operator: Temperature 40 → 41 taken; Reservoir flow 6 → 5 refused (exception 04 ...)"
QString RecordApplyText(const TRecordApply &apply);
// The name of bit 0 to 15 of the alarm word, as every text names it
// (AlarmFlagName, device/AlarmFlags.h): "device port closed", ...,
// "delivered concentration departs from the output", then "bit 8" and on.
QString RecordAlarmFlagName(int bit);
// "alarm word 0x0000 → 0x0011: set: device port closed, no temperature
// reading" and "; cleared: ..." for the bits that went off.
QString RecordAlarmText(const TRecordAlarm &alarm);
// "stable 10:04:05–10:34:05 (30 min 0 s): 12.34 ± 0.80 ug/m3 (k = 2), basis Torvan"
QString RecordStretchText(const TRecordStretch &stretch);

// What a report covers: a time range, or a stable stretch (its event's id;
// the range is then the stretch's start and end).
struct TRecordReportRequest
{
    qint64 fromMs = 0, toMs = 0;
    std::optional<qint64> stretchEventId;
    bool operator==(const TRecordReportRequest &) const = default;
};

// The saturation basis's bias in a stretch's budget. The Torvan basis's bias
// against the reference correlation is not a random input: the records keep
// it as one more budget line, marked by its name, with the bias as a share of
// the output (%) as its value and the bias in the output's unit (signed) as
// its contribution; its u and sensitivity are 0. Its magnitude is added
// linearly to 2 u_c, never into the root sum of squares.
inline const QString kRecordBasisBiasName =
    QStringLiteral("Torvan basis bias against NIST 2006 (not corrected, added linearly)");
bool IsRecordBasisBias(const TRecordBudgetLine &line);
// The bias line of a budget; nullptr when it has none.
const TRecordBudgetLine *RecordBasisBias(const std::vector<TRecordBudgetLine> &budget);
// A budget as the records keep it: its lines, then the bias line when it has one.
struct TUncertaintyBudget;
std::vector<TRecordBudgetLine> RecordBudgetOf(const TUncertaintyBudget &budget);
