#include "TrendView.h"

#include "TrendChart.h"
#include "calc/GlobalUnit.h"
#include "calc/Uncertainty.h"
#include "device/TrendRecorder.h"
#include "records/RecordReader.h"
#include "widgets/FileDialogs.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace {

// A caption of the main window for a chart title: the soft hyphen before a
// unit's exponent becomes the superscript minus it stands for.
QString Title(const QString &caption, const QString &fallback)
{
    QString text = caption.trimmed();
    if (text.isEmpty())
        return fallback;
    text.replace(QChar(0x00AD), QChar(0x207B));
    return text;
}

// The most readings a past range holds: as many as the session's ring, a day
// at the fastest cycle. A longer range shows its newest readings and says so.
constexpr std::size_t kMostPastRows = TTrendBuffer::kDefaultCapacity;

// "2026-12-14 08:00 – 10:00", the date again at the end when it differs.
QString RangeCaption(qint64 fromMs, qint64 toMs)
{
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromMs);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(toMs);
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    return from.toString(format) + QStringLiteral(" \u2013 ") +
           to.toString(from.date() == to.date() ? QStringLiteral("HH:mm") : format);
}

// The rows of the records with a row of gaps after each row that the next
// follows by more than TTrendView::kRecordsBreakMs: the program was not
// recording between them, and a line drawn across would show readings that
// were never taken. In the session a lost port's row of gaps does the same.
TTrendBuffer WithBreaks(TTrendBuffer rows)
{
    std::size_t breaks = 0;
    for (std::size_t i = 1; i < rows.Size(); ++i)
        breaks += rows.At(i).timeMs - rows.At(i - 1).timeMs > TTrendView::kRecordsBreakMs ? 1 : 0;
    if (breaks == 0)
        return rows;
    TTrendBuffer out(rows.Size() + breaks);
    for (std::size_t i = 0; i < rows.Size(); ++i) {
        if (i > 0 && rows.At(i).timeMs - rows.At(i - 1).timeMs > TTrendView::kRecordsBreakMs) {
            TTrendRow gap;
            gap.timeMs = rows.At(i - 1).timeMs + 1;
            out.Append(gap, false);
        }
        out.Append(rows.At(i), rows.Stable(i));
    }
    return out;
}

// The hourglass while the records are read.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

TTrendView::TTrendView(const TTrendRecorder &recorder, const TTorvan &torvan, QWidget *parent)
    : QWidget(parent, Qt::Window), m_recorder(recorder), m_record(torvan)
{
    setObjectName(QStringLiteral("frmTrend"));
    setWindowTitle(QStringLiteral("Trend"));
    resize(900, 760);

    m_chart = new TTrendChart(this);
    m_scroll = new QScrollBar(Qt::Horizontal, this);
    m_scroll->setSingleStep(60);
    m_scroll->setPageStep(600);
    m_scroll->setRange(0, 0);
    m_range = new QLabel(this);
    m_export = new QPushButton(QStringLiteral("&Export CSV..."), this);
    auto *close = new QPushButton(QStringLiteral("&Close"), this);

    // A past range from the records: From and To in local time, to the minute.
    const QString editFormat = QStringLiteral("yyyy-MM-dd HH:mm");
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime minute(now.date(), QTime(now.time().hour(), now.time().minute()));
    m_fromEdit = new QDateTimeEdit(minute.addSecs(-3600), this);
    m_toEdit = new QDateTimeEdit(minute, this);
    for (QDateTimeEdit *edit : {m_fromEdit, m_toEdit}) {
        edit->setDisplayFormat(editFormat);
        edit->setCalendarPopup(true);
    }
    auto *fromLabel = new QLabel(QStringLiteral("Records &from"), this);
    fromLabel->setBuddy(m_fromEdit);
    auto *toLabel = new QLabel(QStringLiteral("&to"), this);
    toLabel->setBuddy(m_toEdit);
    m_show = new QPushButton(QStringLiteral("&Show"), this);
    m_liveButton = new QPushButton(QStringLiteral("&Live"), this);
    m_records = new QPushButton(QStringLiteral("&Records..."), this);
    auto *past = new QHBoxLayout;
    past->addWidget(fromLabel);
    past->addWidget(m_fromEdit);
    past->addWidget(toLabel);
    past->addWidget(m_toEdit);
    past->addWidget(m_show);
    past->addWidget(m_liveButton);
    past->addStretch(1);
    past->addWidget(m_records);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_range, 1);
    bottom->addWidget(m_export);
    bottom->addWidget(close);
    auto *key =
        new QLabel(QStringLiteral("Solid line: measured; dashed line: set-point; shaded: alarm band "
                                  "(while the PLC link is in use), on the delivered concentration its "
                                  "expanded uncertainty; green strip along the time axis: stable; "
                                  "a break in a line: no reading."),
                   this);
    key->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(key);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_scroll);
    layout->addLayout(past);
    layout->addLayout(bottom);
    // Tab goes through the range's fields and buttons in the order they read.
    setTabOrder(m_scroll, m_fromEdit);
    setTabOrder(m_fromEdit, m_toEdit);
    setTabOrder(m_toEdit, m_show);
    setTabOrder(m_show, m_liveButton);
    setTabOrder(m_liveButton, m_records);
    setTabOrder(m_records, m_export);
    setTabOrder(m_export, close);

    connect(&recorder, &TTrendRecorder::RowAdded, this, [this] { RowAdded(); });
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int value) { Scrolled(value); });
    connect(m_export, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(m_show, &QPushButton::clicked, this, [this] { ShowClick(); });
    connect(m_liveButton, &QPushButton::clicked, this, [this] { LiveClick(); });
    connect(m_records, &QPushButton::clicked, this, &TTrendView::RecordsRequested);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Esc closes the window, as it does a dialog.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

bool TTrendView::CanBeSeen() const
{
    return isVisible() && !isMinimized();
}

void TTrendView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_dirty)
        Redraw();
}

void TTrendView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && m_dirty && CanBeSeen())
        Redraw();
}

QString TTrendView::RangeText() const
{
    return m_range->text();
}

const TTrendBuffer &TTrendView::Shown() const
{
    return m_past ? m_past->rows : m_recorder.Buffer();
}

void TTrendView::SetMessage(const QString &text)
{
    m_message = text;
    m_range->setText(text);
}

void TTrendView::RowAdded()
{
    // A past range does not change with the session's readings; Live draws them.
    if (m_past)
        return;
    m_dirty = true;
    // Drawn once the device link's tick is over, so the poll cycle does not
    // wait for the drawing; readings that come meanwhile share one redraw.
    if (!CanBeSeen() || m_redrawQueued)
        return;
    m_redrawQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_redrawQueued = false;
            if (m_dirty && CanBeSeen())
                Redraw();
        },
        Qt::QueuedConnection);
}

void TTrendView::Scrolled(int value)
{
    const TTrendBuffer &rows = Shown();
    // A past range is never live, whichever end of it is shown.
    m_live = !m_past && value >= m_scroll->maximum();
    m_message.clear();
    if (!rows.Empty())
        m_viewEndMs = rows.At(0).timeMs + qint64(value) * 1000 + kWindowMs;
    m_dirty = true;
    if (CanBeSeen())
        Redraw();
}

void TTrendView::Redraw()
{
    m_dirty = false;
    const TTrendBuffer &rows = Shown();

    m_chart->SetPanelTitle(tcTemperature, Title(m_record.TC_Label, QStringLiteral("Temperature (\u00B0C)")));
    m_chart->SetPanelTitle(tcReservoirFlow, Title(m_record.RF_Label.trimmed() + QLatin1Char(' ') +
                                                      FlowUnitText(m_record.RF_UnitIdx),
                                                  QStringLiteral("Reservoir flow")));
    m_chart->SetPanelTitle(tcDilutionFlow, Title(m_record.DF_Label.trimmed() + QLatin1Char(' ') +
                                                     FlowUnitText(m_record.DF_UnitIdx),
                                                 QStringLiteral("Dilution flow")));
    // The transducer's reading, named as its readout in the main window names it.
    m_chart->SetPanelTitle(tcPressure, QStringLiteral("Pressure (bar g)"));
    // The least span of each axis: half a kelvin, 2 % of a flow controller's
    // full scale, 20 mbar. A reading steady within that is drawn flat.
    m_chart->SetMinimumSpan(tcTemperature, kMinimumTemperatureSpan);
    m_chart->SetMinimumSpan(tcReservoirFlow, kMinimumFlowSpan * m_record.RFMaxVol);
    m_chart->SetMinimumSpan(tcDilutionFlow, kMinimumFlowSpan * m_record.DFMaxVol);
    m_chart->SetMinimumSpan(tcPressure, kMinimumPressureSpan);
    m_chart->SetPanelVisible(tcPressure, m_past ? m_past->hasPressure : m_recorder.HasPressure());
    m_chart->SetPanelTitle(TTrendChart::kDeliveredPanel,
                           Title(QStringLiteral("Delivered concentration (") +
                                     conc::OutputUnit(m_record.Model) +
                                     QStringLiteral(") \u00B1 U (k = 2; on the Torvan basis plus its bias)"),
                                 QString()));

    if (rows.Empty()) {
        m_toMs = QDateTime::currentMSecsSinceEpoch();
        m_fromMs = m_toMs - kShortestStretchMs;
    } else {
        const qint64 first = rows.At(0).timeMs, last = rows.Newest().timeMs;
        const qint64 spanS = std::max<qint64>(0, (last - first - kWindowMs + 999) / 1000);
        const QSignalBlocker block(m_scroll);
        m_scroll->setRange(0, int(std::min<qint64>(spanS, INT_MAX)));
        if (last - first < kWindowMs) {
            // Less than an hour so far: all of it, across the whole width.
            m_fromMs = first;
            m_toMs = std::max(last, first + kShortestStretchMs);
        } else {
            if (m_live) {
                m_scroll->setValue(m_scroll->maximum());
                m_toMs = last;
            } else {
                // The stretch stays where the operator put it while the
                // oldest readings give way, as far as they can.
                m_toMs = std::clamp(m_viewEndMs, first + kWindowMs, last);
                m_scroll->setValue(int((m_toMs - kWindowMs - first) / 1000));
            }
            m_fromMs = m_toMs - kWindowMs;
        }
    }
    m_chart->Plot(rows, m_fromMs, m_toMs);

    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QString text = QStringLiteral("%1 to %2%3")
                       .arg(QDateTime::fromMSecsSinceEpoch(m_fromMs).toString(format),
                            QDateTime::fromMSecsSinceEpoch(m_toMs).toString(format),
                            m_live ? QStringLiteral(" (following the readings)") : QString());
    if (m_past) {
        text = QStringLiteral("Records %1: %2").arg(RangeCaption(m_past->fromMs, m_past->toMs), text);
        if (m_past->cut)
            text += QStringLiteral(" (only the newest %1 readings of the range)").arg(m_past->rows.Size());
    }
    if (m_message.isEmpty())
        m_range->setText(text);
}

void TTrendView::ShowClick()
{
    OpenRange(m_fromEdit->dateTime().toMSecsSinceEpoch(), m_toEdit->dateTime().toMSecsSinceEpoch());
}

bool TTrendView::OpenRange(qint64 fromMs, qint64 toMs)
{
    if (toMs <= fromMs) {
        SetMessage(QStringLiteral("The range's end (to) must come after its start (from)."));
        return false;
    }
    if (m_recordsPath.isEmpty()) {
        SetMessage(QStringLiteral("No calibration records are kept: the records' file is not known."));
        return false;
    }
    TTrendBuffer rows(1);
    {
        const WaitCursor wait;
        TRecordReader reader(m_recordsPath);
        if (reader.IsOpen())
            rows = reader.Readings(fromMs, toMs, kMostPastRows + 1);
        // The reader's text names the file and why (missing, not a database, ...).
        if (!reader.Error().isEmpty()) {
            SetMessage(reader.Error());
            return false;
        }
    }
    if (rows.Empty()) {
        SetMessage(QStringLiteral("No readings in the records from %1.").arg(RangeCaption(fromMs, toMs)));
        return false;
    }

    TPastRange range;
    // One more than the most was asked for: when it came, the range has
    // older readings than those read, and the range shown starts at the
    // first one read.
    range.cut = rows.Size() > kMostPastRows;
    for (std::size_t i = 0; i < rows.Size() && !range.hasPressure; ++i)
        range.hasPressure = !TTrendRow::IsGap(rows.At(i).value[tcPressure]);
    range.fromMs = range.cut ? rows.At(0).timeMs : fromMs;
    range.rows = WithBreaks(std::move(rows));
    range.toMs = toMs;
    m_past = std::move(range);
    m_live = false;
    // From the start of the range, as the operator reads it.
    m_viewEndMs = m_past->rows.At(0).timeMs + kWindowMs;
    m_message.clear();
    setWindowTitle(QStringLiteral("Trend \u2013 Records %1").arg(RangeCaption(m_past->fromMs, toMs)));
    m_dirty = true;
    if (CanBeSeen())
        Redraw();
    return true;
}

void TTrendView::LiveClick()
{
    m_past.reset();
    m_live = true;
    m_message.clear();
    setWindowTitle(QStringLiteral("Trend"));
    m_dirty = true;
    if (CanBeSeen())
        Redraw();
}

void TTrendView::ExportClick()
{
    const QString stamp = QStringLiteral("yyyyMMdd-HHmmss");
    const QString suggested =
        m_past ? QStringLiteral("trend-%1-to-%2.csv")
                     .arg(QDateTime::fromMSecsSinceEpoch(m_past->fromMs).toString(stamp),
                          QDateTime::fromMSecsSinceEpoch(m_past->toMs).toString(stamp))
               : QStringLiteral("trend-%1.csv").arg(QDateTime::currentDateTime().toString(stamp));
    const QString in = m_exportFolder.isEmpty() ? suggested : QDir(m_exportFolder).filePath(suggested);
    const std::optional<QString> path = FileDialogs().SaveFileName(this, QStringLiteral("Export readings"),
                                                                   in, QStringLiteral("CSV files (*.csv)"));
    if (!path)
        return;
    const QString error =
        WriteTrendCsv(*path, Shown(), m_record.RF_UnitIdx, m_record.DF_UnitIdx, m_record.Model);
    if (!error.isEmpty())
        MessageBoxes().Error(this, error);
}
