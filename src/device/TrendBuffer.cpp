#include "device/TrendBuffer.h"

#include <QDateTime>
#include <QSaveFile>
#include <algorithm>
#include <charconv>

TTrendBuffer::TTrendBuffer(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {}

void TTrendBuffer::Append(const TTrendRow &row)
{
    if (m_rows.size() < m_capacity) {
        if (m_rows.size() == m_rows.capacity())
            m_rows.reserve(std::min(m_capacity, std::max<std::size_t>(64, m_rows.size() * 2)));
        m_rows.push_back(row);
        ++m_count;
        return;
    }
    m_rows[m_head] = row;
    m_head = (m_head + 1) % m_capacity;
}

void TTrendBuffer::Clear()
{
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_head = 0;
    m_count = 0;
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

} // namespace

QByteArray TrendCsv(const TTrendBuffer &rows)
{
    QByteArray out;
    out.reserve(int(rows.Size() * 96 + 256));
    out.append("Time (UTC),Temperature (degC),Temperature set-point (degC),Temperature band (degC),"
               "Reservoir flow,Reservoir flow set-point,Reservoir flow band,"
               "Dilution flow,Dilution flow set-point,Dilution flow band,Pressure (bar)\r\n");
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
        out.append("\r\n");
    }
    return out;
}

QString WriteTrendCsv(const QString &path, const TTrendBuffer &rows)
{
    const QByteArray bytes = TrendCsv(rows);
    QSaveFile file(path);
    // Unbuffered with a write loop: a buffered QSaveFile can take a short
    // write on a full disk for success and commit a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason);
        }
        done += n;
    }
    if (!file.commit())
        return QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString());
    return {};
}
