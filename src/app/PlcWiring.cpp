#include "PlcWiring.h"

#include "AlarmLeds.h"

#include "device/DeliveredConc.h"
#include "device/DeviceLink.h"
#include "device/PlcApplyQueue.h"
#include "plc/PlcLink.h"
#include "service/RecordsFeed.h"
#include "ui/DevicePanel.h"
#include "ui/ModbusConnectionEditor.h"
#include "ui/PlcLinkPanel.h"
#include "ui/Search.h"
#include "ui/ServerItemsPage.h"
#include "ui/TorvanCalcWindow.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <limits>

TPlcWiring::TPlcWiring(TfrmTorvanCalc &window, TDeviceLink &device, TDevicePanel &panel)
    : m_window(window), m_device(device), m_panel(panel)
{
    // The serial slave waits for the PLC's queries on its own line.
    m_connection.setConnectionMode(modbus::cmServer);
    m_server.setConnection(&m_connection);
    // The item map saved again after a full disk: told once, as its failure
    // was, in a box held back until no PLC request waits.
    m_map.SetSaveNotice([this](const QString &text) {
        m_log.LogString(text);
        RunOutsidePlcRequest([w = QPointer<QWidget>(&m_window), text] {
            if (w)
                MessageBoxes().Information(w, QStringLiteral("Item map"), text);
        });
    });

    m_device.Callbacks().PublishPlcItem = [this](TPlcItem item, double value, bool maximum) {
        Publish(item, value, maximum);
    };
    // Apply's five values are one change of the item map: one save.
    m_device.Callbacks().PublishBatch = [this](const std::function<void()> &publish) {
        TServerItemMap::TBatch batch(&m_map);
        publish();
        try {
            batch.End();
        } catch (const ETorvanError &e) {
            ShowHandlerError(&m_window, e.message());
        }
    };
    QObject::connect(m_window.AlarmTimer, &QTimer::timeout, m_window.AlarmTimer, [this] {
        if (m_alarms)
            m_alarms->AlarmTimerTimer();
    });
    // The link settings open modally: never inside a PLC request, but after it.
    QObject::connect(m_window.btnLink, &QPushButton::clicked, m_window.btnLink, [this] {
        RunOutsidePlcRequest([this, button = QPointer<QPushButton>(m_window.btnLink)] {
            if (button)
                ShowErrorsOf(&m_window, [this] { btnLinkClick(); });
        });
    });
}

TPlcWiring::~TPlcWiring()
{
    m_statusChanged = nullptr; // the strip hears nothing of what closes now
    // The TCP slave stops serving before anything it reaches goes; the link
    // window goes before the connection, whose close events it no longer logs.
    m_tcp.setPause(true);
    m_tcp.setActive(false);
    if (m_link)
        m_link->SetDestroying();
    m_window.SetTransactionLog(nullptr);
    m_alarms.reset();
    m_device.Trend().SetBands({});
    m_linkPanel.reset();
    m_link.reset();
    m_applyQueue.reset();
    m_linkWindow.reset();
    m_connection.Close();
}

void TPlcWiring::Publish(TPlcItem item, double value, bool maximum)
{
    // Only while the PLC link is in use: until then no map is served.
    if (!m_link)
        return;
    try {
        const TVariant v =
            PlcItemInfo(item).isFloat ? TVariant::Double(value) : TVariant::Word(quint16(value));
        m_map.Publish(item, v, maximum ? itMaxVal : itValue);
    } catch (const ETorvanError &e) {
        // A map that cannot be saved keeps the value; the operator hears of it once per save.
        ShowHandlerError(&m_window, e.message());
    }
}

TPlcLinkStatus TPlcWiring::PlcStatus() const
{
    return m_link && m_window.UsePlcLink ? m_link->Status() : TPlcLinkStatus{};
}

void TPlcWiring::FollowDelivered(TDeliveredConc &delivered)
{
    m_delivered = &delivered;
    QObject::connect(&delivered, &TDeliveredConc::Updated, &delivered,
                     [this, &delivered] { Publish(TPlcItem::ConcM, delivered.PlcValue(), false); });
}

void TPlcWiring::StartLinks()
{
    if (!m_window.UsePlcLink)
        return;
    m_window.btnLink->setEnabled(true);
    if (!m_linkWindow) {
        m_linkWindow = std::make_unique<TfrmModbusConnection>();
        auto *page = new TServerItemsPage(m_map);
        m_linkWindow->AttachItemMapPage(page);
        m_window.SetTransactionLog(&m_log);
        m_log.SetErrorHandler([w = QPointer<QWidget>(m_linkWindow.get())](const QString &text) {
            MessageBoxes().Error(w, text);
        });

        TPlcLinkHost host;
        // A PLC's writes wait while a write sequence runs (PlcApplyQueue.h).
        m_applyQueue = std::make_unique<TPlcApplyQueue>(
            m_device, [this](const std::vector<TPlcWrite> &writes) { ApplyPlcWrites(writes); },
            [this](const QString &line) {
                if (m_link)
                    m_link->LogLine(line);
            });
        host.ApplyPlcWrites = [this](const std::vector<TPlcWrite> &writes) { m_applyQueue->Offer(writes); };
        host.UnusableWrite = [this](const TPlcWrite &write) { return m_applyQueue->UnusableWrite(write); };
        host.SetPointInForce = [this](TPlcItem item) { return m_applyQueue->SetPointInForce(item); };
        host.CheckAlarms = [this] {
            if (m_alarms)
                m_alarms->AlarmTimerTimer();
        };
        host.OutputConc = [this] { return double(m_window.edtDilutedOput->Value()); };
        host.ShowWaitBox = [this](const QString &caption, const QString &label) {
            m_waitBox = new TInstrumentSearch;
            m_waitBox->setAttribute(Qt::WA_DeleteOnClose);
            m_waitBox->setWindowTitle(caption);
            m_waitBox->Label1->setText(label);
            m_waitBox->show();
        };
        host.HideWaitBox = [this] {
            if (m_waitBox)
                m_waitBox->close();
        };
        host.EnableAlarmTimer = [this] { m_window.AlarmTimer->start(); };
        host.CalcMaxOutputConc = [this] { return double(m_window.Calc.CalcMaxOutputConc()); };
        host.OutputUncertainty = [this] {
            const std::optional<TUncertaintyBudget> &budget = m_window.Calc.Budget();
            return budget ? double(budget->expanded) : std::numeric_limits<double>::quiet_NaN();
        };
        host.DeliveredConc = [this] {
            return m_delivered ? m_delivered->PlcValue() : std::numeric_limits<double>::quiet_NaN();
        };
        host.ShowError = [w = QPointer<QWidget>(m_linkWindow.get())](const QString &text) {
            ShowHandlerError(w, text);
        };
        m_link =
            std::make_unique<TPlcLink>(TPlcLinkParts{&m_connection, &m_server, &m_tcp, &m_map, &m_log}, host);
        QObject::connect(m_link.get(), &TPlcLink::StatusChanged, m_link.get(), [this] {
            if (m_statusChanged)
                m_statusChanged();
        });
        m_linkPanel = std::make_unique<TPlcLinkPanel>(*m_link, *m_linkWindow);
        if (m_recordsFeed)
            m_recordsFeed->FollowPlc(*m_link);

        TAlarmInputs alarms;
        alarms.Torvan1 = &m_window.Torvan1;
        alarms.DeviceOpen = [this] { return m_device.mcConnection.Active(); };
        alarms.Readings = [this] {
            auto has = [this](TTrendChannel channel) { return m_device.Reading(channel).value.has_value(); };
            return TAlarmReadouts{has(tcTemperature), has(tcReservoirFlow), has(tcDilutionFlow)};
        };
        alarms.Bands = [link = m_link.get()] {
            const TAlarmBandSettings &b = link->Settings().Bands;
            return TAlarmBands{b.TempBand, b.RFlowBand, b.DFlowBand};
        };
        alarms.DeliveryDeparts = [this] { return m_device.Stability().DeliveryDeparts(); };
        alarms.ShowFlags =
            AlarmLedColouring(m_window.ledTemperatureC, m_window.ledRFlowMfc, m_window.ledDFlowMfc);
        alarms.PublishAlarmWord = [this](quint16 word) {
            // STABLE goes with it, so an item added to the map meanwhile is
            // right by the next check; both are one save.
            TServerItemMap::TBatch batch(&m_map);
            m_map.Publish(TPlcItem::Alarms, TVariant::Word(word), itValue);
            m_map.Publish(TPlcItem::Stable, TVariant::Word(m_device.Stability().Stable() ? 1 : 0), itValue);
            try {
                batch.End();
            } catch (const ETorvanError &) {
                // The values stay in the map; the next save writes them.
            }
            if (m_recordsFeed)
                m_recordsFeed->AlarmWord(word);
        };
        m_alarms = std::make_unique<TAlarmCheck>(alarms);

        // The trend draws the same bands the alarm check reads.
        m_device.Trend().SetBands([link = QPointer<TPlcLink>(m_link.get())]() -> std::optional<TTrendBands> {
            if (!link)
                return std::nullopt;
            const TAlarmBandSettings &b = link->Settings().Bands;
            return TTrendBands{double(b.TempBand), double(b.RFlowBand), double(b.DFlowBand)};
        });
    }
    // Whatever ServerItems.dat held for STABLE is replaced at once, also when
    // the slave would not open (the map is loaded by then).
    m_link->StartPlcLink();
    m_device.PublishStable();
}

void TPlcWiring::ApplyPlcWrite(const QString &tag, double value)
{
    ApplyPlcWrites({{tag, value}});
}

void TPlcWiring::ApplyPlcWrites(const std::vector<TPlcWrite> &writes)
{
    // Computed from the inputs in force; an operator's unapplied edit waits in its field.
    TDevicePanel::TPlcWriteScope inForce(m_panel);
    TfrmTorvanCalc &w = m_window;
    // The window's inputs as they were, for a write that cannot be carried out.
    struct Input
    {
        TNumericEdit *field;
        QString text;
    };
    std::vector<Input> before;
    for (TNumericEdit *field : {w.edtDilutedOput, w.edtTemp, w.edtReservoirFlow, w.edtDilutionFlow})
        before.push_back({field, field->text()});
    // Whatever happens, the manual-input mode follows the check box again.
    struct Restore
    {
        TfrmTorvanCalc &w;
        ~Restore() { w.Calc.SetManualInput(w.cbxAllowInput->isChecked()); }
    };

    try {
        Restore restore{w};
        // The temperature and flows first, then a concentration, whose flow
        // is computed at them.
        const TPlcWrite *conc = nullptr;
        for (const TPlcWrite &write : writes) {
            if (write.tag == QLatin1String("CONC")) {
                conc = &write;
            } else if (write.tag == QLatin1String("RT")) {
                w.edtTemp->SetValue(write.value);
            } else if (write.tag == QLatin1String("RF")) {
                w.edtReservoirFlow->SetValue(write.value);
            } else if (write.tag == QLatin1String("DF")) {
                w.edtDilutionFlow->SetValue(write.value);
                w.Calc.SetManualInput(false); // the concentration follows from the flows
            }
        }
        if (conc)
            w.Calc.EnterPlcConcentration(conc->value);
        // The trend steps the set-points when Apply stored them, also when it
        // then fails on the way.
        struct NoteSetPoints
        {
            TDeviceLink &device;
            ~NoteSetPoints() { device.Trend().SetPointsChanged(); }
        } noteSetPoints{m_device};
        m_panel.Apply(TApplyOrigin::Plc);
    } catch (...) {
        // Apply saved and sent nothing: the window shows what is in force again.
        for (const Input &input : before)
            input.field->setText(input.text);
        try {
            w.btnCalculateClick();
        } catch (const std::exception &) {
            // The fields hold the texts they held; their results stay as computed last.
        }
        throw;
    }
}

void TPlcWiring::btnLinkClick()
{
    if (m_linkPanel)
        m_linkPanel->ShowModbusSettings();
}
