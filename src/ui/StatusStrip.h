#pragma once
// The status strip along the bottom of the main window: each instrument of
// the device link, the PLC link and the last Apply with each set-point's
// outcome. It shows a value (TStatusStripValue) and nothing else: the
// composition root builds the value from the links' state
// (StatusStripValueOf) whenever a link signals a change, so the strip never
// reads a widget or a link itself.
//
// The window keeps its size: every line has its row, a text too long for it
// is cut with an ellipsis and shown whole as the row's tool tip.
#include "calc/Certificates.h"
#include "device/DeliveryCheck.h"
#include "device/DeviceStatus.h"
#include "plc/PlcLinkStatus.h"

#include <QFrame>
#include <QString>
#include <QStringList>
#include <vector>

class QGridLayout;
class QLabel;

// How a line reads: as it should be, under way, or a fault the operator
// should look at.
enum class TStripTone { Normal, Pending, Fault };

struct TStripLine
{
    QString caption; // empty for a set-point line of the Apply
    QString text;
    TStripTone tone = TStripTone::Normal;
    bool operator==(const TStripLine &) const = default;
};

struct TStatusStripValue
{
    // Temperature, reservoir flow, dilution flow and, on the model that has
    // one, the pressure transducer.
    std::vector<TStripLine> instruments;
    TStripLine plcLink;
    // "Last Apply" and its header, then one line per set-point (none before the first Apply).
    TStripLine lastApply;
    std::vector<TStripLine> setPoints;
    // The instruments' calibration certificates (config.ini [Instruments]);
    // none: the row is hidden.
    std::optional<TStripLine> calibration;
    bool operator==(const TStatusStripValue &) const = default;
};

// The "Calibration" line of the certificates on today: each certificate past
// its due date, as a fault; else "certificates in date" with the next due
// date. nullopt when there are none.
std::optional<TStripLine> CalibrationStripLine(const std::vector<TCertificate> &certificates,
                                               const QDate &today, bool permeation);

// What the strip shows of the links' state.
TStatusStripValue StatusStripValueOf(const TDeviceStatus &device, const TPlcLinkStatus &plc);

// The "Delivery" line: the delivery check of the delivered concentration
// against the output ("delivered 42.19 µg m⁻³ agrees with the output 42.21
// within ± 3.94"); a departure is a fault once the readings have settled
// (the delivery alarm) and under way while they settle; no check is under
// way too.
TStripLine DeliveryStripLine(const TDeliveryCheck &check, bool settled);

class TStatusStrip : public QFrame
{
    Q_OBJECT
  public:
    // Rows for the set-points of an Apply (reservoir flow, dilution flow, temperature).
    static constexpr int kSetPointRows = 3;

    explicit TStatusStrip(QWidget *parent = nullptr);

    void Show(const TStatusStripValue &value);
    const TStatusStripValue &Value() const { return m_value; }
    // The "Delivery" line, shown apart from the links' state (it changes
    // with every measurement cycle).
    void ShowDelivery(const TStripLine &line);
    const TStripLine &Delivery() const { return m_delivery; }
    // The lines as shown, "caption: text" (a set-point line its text alone),
    // top to bottom, hidden rows left out.
    QStringList Lines() const;

  private:
    struct Row
    {
        QLabel *caption = nullptr;
        QLabel *text = nullptr;
    };
    Row AddRow(const QString &caption);
    void ShowRow(const Row &row, const TStripLine *line);

    QGridLayout *m_grid = nullptr;
    std::vector<Row> m_instruments; // one per TInstrument
    Row m_deliveryRow, m_plc, m_apply;
    std::vector<Row> m_setPoints;
    Row m_calibration;
    TStatusStripValue m_value;
    TStripLine m_delivery;
};
