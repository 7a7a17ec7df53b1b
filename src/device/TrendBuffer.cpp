#include "device/TrendBuffer.h"

#include "calc/GlobalUnit.h"
#include "settings/SaveFile.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <iterator>

TTrendBuffer::TTrendBuffer(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

void TTrendBuffer::Append(const TTrendRow &row, bool stable)
{
    if (m_rows.size() < m_capacity) {
        if (m_rows.size() == m_rows.capacity()) {
            const std::size_t grown = std::min(m_capacity, std::max<std::size_t>(64, m_rows.size() * 2));
            m_rows.reserve(grown);
            m_stable.reserve(grown);
        }
        m_rows.push_back(row);
        m_stable.push_back(stable);
        ++m_count;
        return;
    }
    m_rows[m_head] = row;
    m_stable[m_head] = stable;
    m_head = (m_head + 1) % m_capacity;
    const qint64 oldest = At(0).timeMs;
    for (std::deque<qint64> &changes : m_setPointChanges)
        while (!changes.empty() && changes.front() < oldest)
            changes.pop_front();
}

void TTrendBuffer::Clear()
{
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_stable.clear();
    m_stable.shrink_to_fit();
    m_head = 0;
    m_count = 0;
    for (std::deque<qint64> &changes : m_setPointChanges)
        changes.clear();
}

void TTrendBuffer::NoteSetPointChange(int channel, qint64 timeMs)
{
    if (channel < 0 || channel >= kTrendSetPointCount)
        return;
    std::deque<qint64> &changes = m_setPointChanges[std::size_t(channel)];
    // Only the last change before a row can be seen in it.
    const qint64 newestRow = Empty() ? std::numeric_limits<qint64>::min() : Newest().timeMs;
    if (!changes.empty() && changes.back() > newestRow)
        changes.back() = std::max(changes.back(), timeMs);
    else
        changes.push_back(std::max(timeMs, newestRow));
}

std::optional<qint64> TTrendBuffer::SetPointChangeIn(int channel, qint64 afterMs, qint64 upToMs) const
{
    if (channel < 0 || channel >= kTrendSetPointCount)
        return std::nullopt;
    const std::deque<qint64> &changes = m_setPointChanges[std::size_t(channel)];
    auto it = std::upper_bound(changes.begin(), changes.end(), upToMs);
    if (it == changes.begin() || *std::prev(it) <= afterMs)
        return std::nullopt;
    return *std::prev(it);
}

std::size_t TTrendBuffer::LowerBound(qint64 timeMs) const
{
    std::size_t lo = 0, hi = m_count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (At(mid).timeMs < timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

namespace {

void AppendNumber(QByteArray &out, float v)
{
    if (TTrendRow::IsGap(v) || !std::isfinite(v))
        return; // an empty cell
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec == std::errc())
        out.append(buf, r.ptr - buf);
}

// A flow unit for a CSV header in plain characters: "(ml min" U+00AD U+00B9
// ")" becomes "(ml/min)"; nothing for an index that names no unit.
QByteArray CsvFlowUnit(int unitIdx)
{
    QString text = FlowUnitText(unitIdx);
    if (text.isEmpty())
        return {};
    text.remove(QStringLiteral("\u00AD\u00B9"));
    text.replace(QLatin1Char(' '), QLatin1Char('/'));
    return ' ' + text.toLatin1();
}

} // namespace

QByteArray TrendCsv(const TTrendBuffer &rows, int reservoirUnitIdx, int dilutionUnitIdx, TTorvanModel model)
{
    QByteArray out;
    out.reserve(int(rows.Size() * 96 + 256));
    const QByteArray rf = CsvFlowUnit(reservoirUnitIdx), df = CsvFlowUnit(dilutionUnitIdx);
    out.append("Time (UTC),Temperature (degC),Temperature set-point (degC),Temperature band (degC),");
    out.append("Reservoir flow" + rf + ",Reservoir flow set-point" + rf + ",Reservoir flow band" + rf + ",");
    out.append("Dilution flow" + df + ",Dilution flow set-point" + df + ",Dilution flow band" + df + ",");
    out.append("Pressure (bar),");
    // The output's unit in plain characters (ng/l is ug/m3).
    const QByteArray conc = model == tvm_T400L ? " (ng/m3)" : " (ug/m3)";
    out.append("Delivered concentration" + conc + ",Delivered concentration expanded uncertainty (k=2)" +
               conc + ",Stable\r\n");
    for (std::size_t i = 0; i < rows.Size(); ++i) {
        const TTrendRow &r = rows.At(i);
        out.append(QDateTime::fromMSecsSinceEpoch(r.timeMs, Qt::UTC)
                       .toString(Qt::ISODateWithMs)
                       .toLatin1()); // ends in "Z" for UTC
        for (int c = 0; c < kTrendSetPointCount; ++c) {
            out.append(',');
            AppendNumber(out, r.value[c]);
            out.append(',');
            AppendNumber(out, r.setPoint[c]);
            out.append(',');
            AppendNumber(out, r.band[c]);
        }
        out.append(',');
        AppendNumber(out, r.value[tcPressure]);
        out.append(',');
        AppendNumber(out, r.delivered);
        out.append(',');
        AppendNumber(out, r.deliveredU);
        out.append(rows.Stable(i) ? ",1\r\n" : ",0\r\n");
    }
    return out;
}

QString WriteTrendCsv(const QString &path, const TTrendBuffer &rows, int reservoirUnitIdx,
                      int dilutionUnitIdx, TTorvanModel model)
{
    return SaveFileWhole(path, TrendCsv(rows, reservoirUnitIdx, dilutionUnitIdx, model));
}
