/*
 * Turns the state of the device link, the PLC link and the last Apply, the delivery check and the
 * certificates into lines with a tone, and shows them in a grid of caption and text rows. The free
 * functions build the lines without touching a widget. Show and ShowDelivery keep what they are
 * given and pass it line by line to ShowRow, which sets visibility, text, tool tip and colour.
 * Lines are matched to rows by position, so the constructor makes the rows before its first Show.
 * Lines() reads the labels back, not the stored value.
 */
#include "StatusStrip.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

namespace {

// A label whose text, too long for its row, is cut with an ellipsis (the
// whole text in its tool tip) instead of widening the window.
class TStripText : public QLabel
{
  public:
    explicit TStripText(QWidget *parent) : QLabel(parent)
    {
        // Ignored takes the text's width out of the layout's reckoning, so a long message cannot
        // push the window wider; the height stays at the one text line sizeHint gives.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setTextFormat(Qt::PlainText);
    }
    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *) override
    {
        // Only the drawing is shortened: text() keeps the whole string, which Lines() relies on.
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect r = contentsRect();
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

TStripTone InstrumentTone(TInstrumentStatus::TState state)
{
    switch (state) {
    case TInstrumentStatus::Ok:
        return TStripTone::Normal;
    case TInstrumentStatus::Waiting:
    case TInstrumentStatus::Held:
        return TStripTone::Pending;
    case TInstrumentStatus::NoReply:
        break;
    }
    // NoReply, and a value outside the enumeration, end here as a fault rather than passing for
    // normal.
    return TStripTone::Fault;
}

TStripTone SetPointTone(TSetPointOutcome::TState state)
{
    switch (state) {
    case TSetPointOutcome::Taken:
        return TStripTone::Normal;
    case TSetPointOutcome::Pending:
        return TStripTone::Pending;
    case TSetPointOutcome::Refused:
    case TSetPointOutcome::NotWritten:
        break;
    }
    return TStripTone::Fault;
}

QColor ToneColor(TStripTone tone, const QPalette &palette)
{
    switch (tone) {
    case TStripTone::Pending:
        return QColor(0x9A, 0x5B, 0x00); // a dark amber, legible on the window's grey
    case TStripTone::Fault:
        return QColor(0xB0, 0x00, 0x00);
    case TStripTone::Normal:
        break;
    }
    return palette.color(QPalette::WindowText);
}

} // namespace

TStatusStripValue StatusStripValueOf(const TDeviceStatus &device, const TPlcLinkStatus &plc)
{
    TStatusStripValue v;
    for (int k = 0; k < instCount; ++k) {
        const auto instrument = static_cast<TInstrument>(k);
        // Skipping an instrument makes the list shorter than the strip's rows. Show fills rows by
        // position, so lines after a skipped one would move up a row, taking their captions with
        // them.
        if (instrument == instPressure && !device.hasPressureTransducer)
            continue;
        const TInstrumentStatus &s = device.instruments[k];
        v.instruments.push_back(
            {InstrumentName(instrument), InstrumentStatusText(s), InstrumentTone(s.state)});
    }

    v.plcLink = {QStringLiteral("PLC link"), PlcLinkStatusText(plc), TStripTone::Normal};
    // A link not in use keeps the normal tone. For one in use, starting is tested before open, so
    // a link still starting is pending even though it is not open yet.
    if (plc.inUse)
        v.plcLink.tone = plc.starting ? TStripTone::Pending
                         : plc.open   ? TStripTone::Normal
                                      : TStripTone::Fault;

    v.lastApply = {QStringLiteral("Last Apply"), QStringLiteral("none"), TStripTone::Normal};
    if (const std::optional<TApplyRecord> &apply = device.lastApply) {
        v.lastApply.text = ApplyHeaderText(*apply);
        // Anything in notWritten makes the header a fault from the outset, whatever the set-points
        // say.
        TStripTone worst = apply->notWritten.isEmpty() ? TStripTone::Normal : TStripTone::Fault;
        for (const TSetPointOutcome &s : apply->setPoints) {
            v.setPoints.push_back({QString(), SetPointOutcomeText(s), SetPointTone(s.state)});
            // std::max relies on TStripTone being declared from mildest to gravest. Set-points
            // Taken, Pending and Refused take worst from Normal to Pending to Fault, and the
            // header line ends as a fault.
            worst = std::max(worst, v.setPoints.back().tone);
        }
        v.lastApply.tone = worst;
    }
    // calibration is left unset here; a caller that wants that row shown fills it in before
    // calling Show.
    return v;
}

TStripLine DeliveryStripLine(const TDeliveryCheck &check, bool settled)
{
    TStripLine line{QStringLiteral("Delivery"), check.Text(), TStripTone::Pending};
    switch (check.state) {
    case TDeliveryCheck::NotChecked:
        break;
    case TDeliveryCheck::Within:
        line.tone = TStripTone::Normal;
        break;
    case TDeliveryCheck::Departs:
        // settled matters only for a departure; a result within the limits is normal even while
        // the readings settle.
        if (settled)
            line.tone = TStripTone::Fault;
        else
            line.text += QStringLiteral(" (settling: no alarm yet)");
        break;
    }
    return line;
}

TStatusStrip::TStatusStrip(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("StatusStrip"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    // Set before the rows are made, because AddRow copies the caption's inherited font to make the
    // bold one.
    setFont(small);

    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(6, 3, 6, 3);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(0);
    m_grid->setColumnStretch(1, 1);
    for (int k = 0; k < instCount; ++k)
        m_instruments.push_back(AddRow(InstrumentName(static_cast<TInstrument>(k))));
    m_deliveryRow = AddRow(QStringLiteral("Delivery"));
    m_plc = AddRow(QStringLiteral("PLC link"));
    m_apply = AddRow(QStringLiteral("Last Apply"));
    for (int k = 0; k < kSetPointRows; ++k)
        m_setPoints.push_back(AddRow(QString()));
    m_calibration = AddRow(QStringLiteral("Calibration"));

    // Before the links say anything: instruments waiting, PLC link off, no
    // Apply, no delivered concentration.
    Show(StatusStripValueOf(TDeviceStatus{}, TPlcLinkStatus{}));
    TDeliveryCheck none;
    none.why = QStringLiteral("no delivered concentration");
    ShowDelivery(DeliveryStripLine(none, false));
}

TStatusStrip::Row TStatusStrip::AddRow(const QString &caption)
{
    // Each row goes below those already in the grid, so the order of the AddRow calls is the order
    // on screen.
    const int at = m_grid->rowCount();
    Row row{new QLabel(caption, this), new TStripText(this)};
    QFont bold = row.caption->font();
    bold.setBold(true);
    row.caption->setFont(bold);
    m_grid->addWidget(row.caption, at, 0);
    m_grid->addWidget(row.text, at, 1);
    return row;
}

void TStatusStrip::ShowRow(const Row &row, const TStripLine *line)
{
    const bool shown = line != nullptr;
    row.caption->setVisible(shown);
    row.text->setVisible(shown);
    if (!line)
        return;
    // An empty caption leaves the label as it was: the calibration line comes without one and
    // keeps the "Calibration" given at construction.
    if (!line->caption.isEmpty())
        row.caption->setText(line->caption);
    row.text->setText(line->text);
    row.text->setToolTip(line->text);
    QPalette palette = row.text->palette();
    // The normal colour is taken from the strip's own palette, not the row's: the row's WindowText
    // still holds the previous tone, so a line going from fault back to normal would stay red.
    palette.setColor(QPalette::WindowText, ToneColor(line->tone, this->palette()));
    row.text->setPalette(palette);
}

void TStatusStrip::Show(const TStatusStripValue &value)
{
    m_value = value;
    // The instruments' rows in order; the pressure transducer's only when the value has it.
    for (std::size_t k = 0; k < m_instruments.size(); ++k)
        ShowRow(m_instruments[k], k < value.instruments.size() ? &value.instruments[k] : nullptr);
    ShowRow(m_plc, &value.plcLink);
    ShowRow(m_apply, &value.lastApply);
    // The set-point rows stay, empty before the first Apply, so the window keeps its height.
    static const TStripLine kEmpty;
    // Set-points beyond kSetPointRows get no row: of four, the fourth is kept in Value() but not
    // shown.
    for (std::size_t k = 0; k < m_setPoints.size(); ++k)
        ShowRow(m_setPoints[k], k < value.setPoints.size() ? &value.setPoints[k] : &kEmpty);
    ShowRow(m_calibration, value.calibration ? &*value.calibration : nullptr);
}

void TStatusStrip::ShowDelivery(const TStripLine &line)
{
    // Kept apart from m_value, so a later Show leaves this row as it is.
    m_delivery = line;
    ShowRow(m_deliveryRow, &m_delivery);
}

QStringList TStatusStrip::Lines() const
{
    QStringList lines;
    const auto add = [&](const Row &row) {
        // isHidden rather than isVisible: it is true only for a row that was itself hidden, so the
        // lines can be read before the window is on screen.
        if (row.text->isHidden())
            return;
        if (row.caption->text().isEmpty()) {
            if (!row.text->text().isEmpty())
                lines << row.text->text();
        } else {
            lines << row.caption->text() + QStringLiteral(": ") + row.text->text();
        }
    };
    for (const Row &row : m_instruments)
        add(row);
    add(m_deliveryRow);
    add(m_plc);
    add(m_apply);
    for (const Row &row : m_setPoints)
        add(row);
    add(m_calibration);
    return lines;
}

std::optional<TStripLine> CalibrationStripLine(const std::vector<TCertificate> &certificates,
                                               const QDate &today, bool permeation)
{
    if (certificates.empty())
        return std::nullopt;
    // One past-due certificate is enough to make the line a fault, and the next due date is then
    // not given.
    const QStringList pastDue = PastDueWarnings(certificates, today, permeation);
    if (!pastDue.isEmpty())
        return TStripLine{QString(), pastDue.join(QStringLiteral("; ")), TStripTone::Fault};
    QDate next;
    for (const TCertificate &c : certificates)
        if (c.due.isValid() && (!next.isValid() || c.due < next))
            next = c.due;
    return TStripLine{
        QString(),
        next.isValid() ? QStringLiteral("certificates in date (next due %1)").arg(next.toString(Qt::ISODate))
                       : QStringLiteral("certificates in date"),
        TStripTone::Normal};
}
