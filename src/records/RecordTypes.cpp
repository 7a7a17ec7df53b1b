/*
 * Turns records into the keys the database holds and the one-line texts that tell an event, and
 * turns an uncertainty budget into record lines. Nothing here keeps state between calls. The bias
 * of the saturation basis travels as an ordinary budget line known only by its name, so the
 * function that appends it and the one that finds it again must share the same constant.
 */
#include "RecordTypes.h"

#include "calc/Uncertainty.h"
#include "device/AlarmFlags.h"
#include "device/StabilityMonitor.h"

#include <QDateTime>
#include <QStringList>
#include <iterator>

namespace {

struct TKindNames
{
    const char *key;
    const char *caption;
};
// Indexed by int(kind), so the rows must stand in the enum's order; a key changed here would no
// longer match the rows a database already holds.
constexpr TKindNames kKinds[kRecordKindCount] = {
    {"program", "Program"}, {"link", "Link"},   {"setup", "Setup"},
    {"apply", "Apply"},     {"alarm", "Alarm"}, {"stable", "Stable"},
};

QString FlagList(quint16 bits)
{
    QStringList names;
    for (int i = 0; i < 16; ++i)
        if (bits & (1u << i))
            names << RecordAlarmFlagName(i);
    return names.join(QStringLiteral(", "));
}

QString Hex(quint16 word)
{
    return QStringLiteral("0x%1").arg(word, 4, 16, QLatin1Char('0'));
}

QString Figure(double v)
{
    return QString::number(v, 'g', 4);
}

} // namespace

QString RecordKindKey(TRecordKind kind)
{
    return QLatin1String(kKinds[int(kind)].key);
}

QString RecordKindCaption(TRecordKind kind)
{
    return QLatin1String(kKinds[int(kind)].caption);
}

std::optional<TRecordKind> RecordKindFromKey(const QString &key)
{
    for (int i = 0; i < kRecordKindCount; ++i)
        if (key == QLatin1String(kKinds[i].key))
            return TRecordKind(i);
    return std::nullopt;
}

QString RecordAlarmFlagName(int bit)
{
    return AlarmFlagName(bit);
}

QString RecordApplyText(const TRecordApply &apply)
{
    QString text = apply.origin + QStringLiteral(": ");
    // A reason why nothing was written takes the whole line; any set-points in the record are then
    // left out of the text.
    if (!apply.notWritten.isEmpty())
        return text + QStringLiteral("nothing written: ") + apply.notWritten;
    QStringList parts;
    for (const TRecordSetPoint &sp : apply.setPoints) {
        QString part = QStringLiteral("%1 %2 → %3 %4").arg(sp.name, sp.before, sp.after, sp.outcome);
        if (!sp.reason.isEmpty())
            part += QStringLiteral(" (%1)").arg(sp.reason);
        parts << part;
    }
    return text + parts.join(QStringLiteral("; "));
}

QString RecordAlarmText(const TRecordAlarm &alarm)
{
    QString text = QStringLiteral("alarm word %1 → %2").arg(Hex(alarm.before), Hex(alarm.after));
    // Set bits are on only in the new word, cleared bits only in the old one: 0x0001 → 0x0011 sets
    // 0x0010 and clears nothing, 0x0011 → 0x0010 clears 0x0001.
    const quint16 set = alarm.after & ~alarm.before, cleared = alarm.before & ~alarm.after;
    if (set)
        text += QStringLiteral(": set: ") + FlagList(set);
    if (cleared)
        text += (set ? QStringLiteral("; cleared: ") : QStringLiteral(": cleared: ")) + FlagList(cleared);
    return text;
}

QString RecordStretchText(const TRecordStretch &s)
{
    const auto time = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("hh:mm:ss"));
    };
    QString text =
        QStringLiteral("stable %1–%2 (%3)")
            .arg(time(s.startMs), time(s.endMs), TStabilityMonitor::DurationText(s.endMs - s.startMs));
    // Both figures must be there, since a value without its uncertainty is not shown. The coverage
    // text depends on whether the budget carries a bias line.
    if (s.delivered && s.deliveredU)
        text += QStringLiteral(": %1 ± %2 %3 (%4)")
                    .arg(Figure(*s.delivered), Figure(*s.deliveredU), s.unit,
                         conc::CoverageText(RecordBasisBias(s.budget) != nullptr));
    else
        text += QStringLiteral(": no delivered concentration");
    return text + QStringLiteral(", basis ") + s.basis;
}

bool IsRecordBasisBias(const TRecordBudgetLine &line)
{
    return line.name == kRecordBasisBiasName;
}

const TRecordBudgetLine *RecordBasisBias(const std::vector<TRecordBudgetLine> &budget)
{
    for (const TRecordBudgetLine &line : budget)
        if (IsRecordBasisBias(line))
            return &line;
    return nullptr;
}

std::vector<TRecordBudgetLine> RecordBudgetOf(const TUncertaintyBudget &budget)
{
    std::vector<TRecordBudgetLine> lines;
    for (const TBudgetLine &l : budget.lines)
        lines.push_back({l.name, double(l.value), l.valueUnit, double(l.standardUncertainty),
                         l.uncertaintyUnit, double(l.sensitivity), double(l.contribution)});
    // Appended last, after the random inputs, and only when both bias figures exist. With u and
    // sensitivity 0 the line cannot pass for a random input; its contribution keeps its sign.
    if (budget.basisBias && budget.basisBiasPercent)
        lines.push_back({kRecordBasisBiasName, double(*budget.basisBiasPercent), QStringLiteral("%"), 0,
                         QString(), 0, double(*budget.basisBias)});
    return lines;
}
