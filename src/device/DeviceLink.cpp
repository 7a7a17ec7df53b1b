#include "DeviceLink.h"

#include "DeviceNumbers.h"
#include "SelectCom.h"
#include "TorvanRegisters.h"

#include "calc/FloatText.h"
#include "modbus/Delay.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "settings/TorvanSettings.h"
#include "widgets/CaptionLabel.h"
#include "widgets/LedDisplay.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <cmath>
#include <utility>

using namespace modbus;
using namespace torvanreg;

namespace {

const QChar kSoftHyphen(0x00AD);
const QString kReservoirTemp = QStringLiteral("Hg Reservoir Temp (\u00B0C)");
const QString kPermeationTemp = QStringLiteral("Permeation Tube Temp (\u00B0C)");
const QString kReservoirFlow = QStringLiteral("Reservoir Flow ");
const QString kPermeationFlow = QStringLiteral("Permeation Tube Flow ");

QString SaturatorOutputCaption()
{
    return QStringLiteral("Diluted Output Concentration (ng l") + kSoftHyphen + QChar(0x00B9) +
           QStringLiteral(") (\u00B5g m") + kSoftHyphen + QChar(0x00B3) + QStringLiteral(")");
}
QString PermeationOutputCaption()
{
    return QStringLiteral("Diluted Output Concentration (ng m") + kSoftHyphen + QChar(0x00B3) +
           QStringLiteral(")");
}

// Two registers, high-order word first, as the single they carry.
float RegistersToSingle(const QList<quint16> &values)
{
    return HexToSingle(QString::asprintf("%04X%04X", unsigned(values.value(0)), unsigned(values.value(1))));
}

// A controller's client carries its address as its tag: which controller
// it is, in either address set.
template <class Address> bool TagIs(int tag, Address address)
{
    for (const TControllerAddresses &set : kAddressSets)
        if (tag == set.*address)
            return true;
    return false;
}
bool IsRF(int tag)
{
    return TagIs(tag, &TControllerAddresses::rf);
}
bool IsDF(int tag)
{
    return TagIs(tag, &TControllerAddresses::df);
}
bool IsTC(int tag)
{
    return TagIs(tag, &TControllerAddresses::tc);
}

QString FlowUnwritableText(const QString &what, const QString &text, float fullScale)
{
    return QStringLiteral("The %1 set-point %2 was not written: with the controller's full scale of "
                          "%3 it does not fit the controller's register (0 to 65535)")
        .arg(what, text, FloatToStrGeneral(fullScale));
}

QString TempUnwritableText(const QString &text)
{
    return QStringLiteral("The temperature set-point %1 was not written: it does not fit the "
                          "controller's register (0 to 6553.5)")
        .arg(text);
}

// How a transaction ended, for the log.
QString ReplyText(const TTransactionInfo &info)
{
    switch (info.Reply) {
    case srNone:
        return QStringLiteral("no reply");
    case srExceptionReply:
        return QStringLiteral("exception %1")
            .arg(QString::number(info.ExceptionCode, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    default:
        return QStringLiteral("an invalid reply");
    }
}

// The hourglass over a handler's work, and back whatever happens.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

template <class F> void TDeviceLink::Handle(F &&handler)
{
    ShowErrorsOf(c.form, std::forward<F>(handler));
}

TDeviceLink::TDeviceLink(const TDeviceControls &controls, const TDeviceState &state,
                         const TDeviceCallbacks &callbacks, QObject *parent)
    : QObject(parent), c(controls), t(*state.Torvan1), s(state), cb(callbacks), m_trend(*state.Torvan1)
{
    RunSetupDialog = [](TfrmComSelect &dialog) { return dialog.exec(); };

    // The Torvan's line: 9600 8E1, RTU, no flow control, DTR and RTS on,
    // 1000 ms to reply and to send, one attempt per request.
    mcConnection.setConnectionMode(cmClient);
    mcConnection.setBaudRate(br9600);
    mcConnection.setDataBits(db8);
    mcConnection.setParity(psEven);
    mcConnection.setStopBits(sb1);
    mcConnection.setFlowControl(flNone);
    mcConnection.setDTREnabled(true);
    mcConnection.setRTSEnabled(true);
    mcConnection.setReplyTimeout(1000);
    mcConnection.setSendTimeout(1000);
    mcConnection.setAttempts(1);
    connect(&mcConnection, &TModbusConnection::OnAfterClose, this, [this] { ConnectionClosed(); });

    struct Design
    {
        TModbusClient *client;
        int address;
    };
    const TControllerAddresses &first = kAddressSets[0];
    for (const Design &d : {Design{&mcTorvanRF, first.rf}, Design{&mcTorvanDF, first.df},
                            Design{&mcTorvanTC, first.tc}, Design{&mcTorvan1PT, kPressureTransducer}}) {
        d.client->setConnection(&mcConnection);
        d.client->setServerAddress(d.address);
        d.client->setTag(d.address);
        connect(d.client, &TModbusClient::OnTransactionProcessed, this,
                [this](TModbusClient *sender, const TTransactionInfo &info, quint8 fn, bool custom) {
                    Handle([&] { mcTorvanTCTransactionProcessed(sender, info, fn, custom); });
                });
    }
    for (TModbusClient *client : {&mcTorvanRF, &mcTorvanDF, &mcTorvanTC})
        connect(client, &TModbusClient::OnHoldingRegistersRead, this,
                [this](TModbusClient *sender, const TTransactionInfo &info, quint16 first, quint16 count,
                       const QList<quint16> &values) {
                    Handle([&] { mcTorvanTCHoldingRegistersRead(sender, info, first, count, values); });
                });
    connect(&mcTorvan1PT, &TModbusClient::OnInputRegistersRead, this,
            [this](TModbusClient *sender, const TTransactionInfo &info, quint16 first, quint16 count,
                   const QList<quint16> &values) {
                Handle([&] { mcTorvan1PTInputRegistersRead(sender, info, first, count, values); });
            });
    connect(&mcTorvanTC, &TModbusClient::OnSingleRegisterWrite, this,
            [this](TModbusClient *sender, const TTransactionInfo &info, quint16 reg, quint16 value) {
                Handle([&] { mcTorvanTCSingleRegisterWrite(sender, info, reg, value); });
            });
    // A coarse timer may fire up to 5 % early; the ticks keep their 250 ms.
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        Handle([&] { PollTick(); });
        emit PollTicked();
    });

    m_reopen.setInterval(kReopenIntervalMs);
    connect(&m_reopen, &QTimer::timeout, this, [this] { TryReopen(); });

    // The address set stored in config.ini, as window creation sets it.
    SetDeviceAddresses(*s.TorvanIndex);
}

TDeviceLink::~TDeviceLink()
{
    m_reopen.stop();
    m_closingOnPurpose = true;
}

// ---------------------------------------------------------------------------
// Start-up, addresses, Setup

void TDeviceLink::StartLinks()
{
    if (t.Port == QLatin1String("COM0")) {
        // No port configured: Setup opens one and starts polling if confirmed.
        m_startNeedsSetup = true;
        return;
    }
    try {
        mcConnection.setPort(t.Port);
        mcConnection.Open();
    } catch (const EModbusError &e) {
        m_startError = e.message();
        m_reopen.start(); // the adapter may be plugged in later
    }
    StartPollingAt(pollReadBack);
    c.btnRefresh->setEnabled(true);
}

void TDeviceLink::StartLinksOperatorStep()
{
    if (std::exchange(m_startNeedsSetup, false)) {
        Handle([&] { btnComPortClick(); });
        return;
    }
    const QString error = std::exchange(m_startError, QString());
    // Opened meanwhile by the tries every few seconds: nothing to tell.
    if (!error.isEmpty() && !mcConnection.Active())
        MessageBoxes().Error(c.form, error);
}

void TDeviceLink::SetDeviceAddresses(int index)
{
    if (index < 0 || index >= kAddressSetCount)
        return; // only from a hand-edited file: the addresses stay
    const TControllerAddresses &set = kAddressSets[index];
    mcTorvanRF.setServerAddress(set.rf);
    mcTorvanDF.setServerAddress(set.df);
    mcTorvanTC.setServerAddress(set.tc);
    mcTorvanRF.setTag(set.rf);
    mcTorvanDF.setTag(set.df);
    mcTorvanTC.setTag(set.tc);
}

void TDeviceLink::btnComPortClick()
{
    TfrmComSelect dialog(t.Port, c.form);
    // Preselect the current model and address set; the port list keeps its first item.
    dialog.ModelComboBox->setCurrentIndex(dialog.ModelComboBox->findText(TorvanModelName(t.Model).mid(4, 6)));
    dialog.NumberComboBox->setCurrentIndex(*s.TorvanIndex);

    struct RepaintSetup
    {
        QPushButton *button;
        ~RepaintSetup() { button->update(); }
    } repaint{c.btnComPort};

    if (RunSetupDialog(dialog) != QDialog::Accepted)
        return;

    m_pollTimer.stop();
    m_reopen.stop(); // Setup opens the chosen port itself

    const QString port = dialog.PortsComboBox->currentText();
    if (mcConnection.Active() && mcConnection.Port() != port) {
        m_closingOnPurpose = true;
        mcConnection.Close();
        m_closingOnPurpose = false;
    }
    mcConnection.setPort(port);
    t.Port = port;

    const QString modelText = dialog.ModelComboBox->currentText();
    t.Model = TorvanModelFromName(QStringLiteral("tvm_") + modelText);

    *s.TorvanIndex = dialog.NumberComboBox->currentIndex();
    SetDeviceAddresses(*s.TorvanIndex);

    Recaption();

    mcConnection.Open(); // a failure ends Setup here: nothing is stored and polling stays stopped
    Delay(0, 500);

    StartPollingAt(pollReadBack);
    c.btnRefresh->setEnabled(true);

    UseIniFile(ConfigFileName(), [&](TIniFile &ini) {
        ini.WriteString(torvankeys::kSectionTorvan, torvankeys::kPort, port);
        ini.WriteString(torvankeys::kSectionTorvan, torvankeys::kModel, QStringLiteral("tvm_") + modelText);
        ini.WriteInteger(torvankeys::kSectionTorvan, torvankeys::kAddressID, *s.TorvanIndex);
    });
}

void TDeviceLink::Recaption()
{
    const TTorvanModel model = t.Model;
    if (model == tvm_T400 || model == tvm_T400X) {
        if (c.TabSet1->count() < 2)
            c.TabSet1->addTab(QStringLiteral("Advanced"));
    } else if (model == tvm_T400L) {
        if (c.TabSet1->count() > 1)
            c.TabSet1->removeTab(1);
    }

    const bool permeation = model == tvm_T400L;
    const bool transducer = model == tvm_T400X;
    if (model == tvm_T400 || model == tvm_T400L || model == tvm_T400X) {
        const QString temp = permeation ? kPermeationTemp : kReservoirTemp;
        const QString flow = permeation ? kPermeationFlow : kReservoirFlow;
        t.RF_Label = flow;
        t.TC_Label = temp;
        c.Label1->SetCaption(temp);
        c.Label13->SetCaption(temp);
        c.Label4->SetCaption(flow);
        c.Label16->SetCaption(flow);
        c.Label7->SetCaption(permeation ? PermeationOutputCaption() : SaturatorOutputCaption());
        if (model == tvm_T400) {
            c.Label2->SetCaption(QStringLiteral("Atmospheric pressure (in. Hg)"));
            c.Label3->SetCaption(QStringLiteral("dp"));
            c.ChemLabel1->SetCaption(QStringLiteral("(in. H2O)"));
        } else if (model == tvm_T400X) {
            c.Label2->SetCaption(QStringLiteral("Atmospheric pressure (bar a)"));
            c.Label3->SetCaption(QStringLiteral("Reservoir pressure (bar g)"));
            c.ChemLabel1->SetCaption(QString());
        } else {
            c.pages->setCurrentWidget(c.pnlVariables);
        }
    }
    c.Label19->setEnabled(permeation);
    c.edtPermRate->setEnabled(permeation);
    c.Label21->setEnabled(transducer);
    c.edtDilutedOputActual->setEnabled(transducer);
    c.Label20->setEnabled(transducer);
}

// ---------------------------------------------------------------------------
// Apply and Refresh

void TDeviceLink::btnApplyClick()
{
    {
        WaitCursor wait;
        c.btnApply->setEnabled(false);
        struct EnableApply
        {
            QPushButton *button;
            ~EnableApply() { button->setEnabled(true); }
        } enableApply{c.btnApply};

        const bool forPlc = s.PlcWriteRequest && *s.PlcWriteRequest;
        if (cb.TakeCalcRefusal)
            cb.TakeCalcRefusal(); // nothing of an earlier calculation counts
        if (cb.Calculate)
            cb.Calculate();
        if (forPlc)
            CheckPlcApply();

        TorvanApplySettings v;
        v.Temp = c.edtTemp->text();
        v.Pbar = c.edtPbar->text();
        v.Dp = c.edtDp->text();
        v.ReservoirFlow = c.edtReservoirFlow->text();
        v.RefTemp = c.edtRefTemp->text();
        v.DilutionFlow = c.edtDilutionFlow->text();
        v.DilutedOput = c.edtDilutedOput->text();
        v.ReservoirOput = c.edtSatConc->text();
        v.AllowConcInput = c.cbxAllowInput->isChecked();
        v.WaterVapourConc = c.edtWaterVapourConc->text();
        v.HumidifiedChannel = c.edtHumidifiedChan->text();
        v.PermeationRate = c.edtPermRate->text();
        v.Model = t.Model;
        WriteTorvanApplySettings(ConfigFileName(), v);

        if (mcConnection.Active()) {
            StopDevicePolling();
            t.spPbar = static_cast<double>(c.edtPbar->Value());
            t.spDp = static_cast<double>(c.edtDp->Value());
            t.spRefTemp = static_cast<double>(c.edtRefTemp->Value());
            if (const auto satConc = TextToFloat(c.edtSatConc->text()))
                t.spROutput = static_cast<double>(*satConc);
            t.spRFlow = static_cast<double>(c.edtReservoirFlow->Value());
            t.spDFlow = static_cast<double>(c.edtDilutionFlow->Value());
            t.spTC = static_cast<double>(c.edtTemp->Value());
            m_writeForPlc = forPlc;
            StartPollingAt(pollWriteSequence);
        }
    }
    if (s.UsePlcLink && *s.UsePlcLink) {
        Publish(QStringLiteral("RF"), static_cast<double>(c.edtReservoirFlow->Value()), false);
        Publish(QStringLiteral("DF"), static_cast<double>(c.edtDilutionFlow->Value()), false);
        Publish(QStringLiteral("RT"), static_cast<double>(c.edtTemp->Value()), false);
        Publish(QStringLiteral("CONC"), static_cast<double>(c.edtDilutedOput->Value()), false);
        Publish(QStringLiteral("CONC"), cb.CalcMaxOutputConc ? cb.CalcMaxOutputConc() : 0.0, true);
    }
}

// A PLC gets the reply to its write only after Apply: what is known by then
// decides it, so nothing is saved or sent for a write that cannot be carried
// out. What the device answers comes after the reply and is logged.
void TDeviceLink::CheckPlcApply()
{
    if (cb.TakeCalcRefusal) {
        const QString refusal = cb.TakeCalcRefusal();
        if (!refusal.isEmpty())
            throw ETorvanError(refusal);
    }
    if (!mcConnection.Active())
        throw ETorvanError(
            QStringLiteral("The device port %1 is not open: no set-point can be sent").arg(t.Port));
    if (!FlowSetPointCounts(c.edtReservoirFlow->Value(), t.RFMaxVol))
        throw ETorvanError(
            FlowUnwritableText(QStringLiteral("reservoir flow"), c.edtReservoirFlow->text(), t.RFMaxVol));
    if (!FlowSetPointCounts(c.edtDilutionFlow->Value(), t.DFMaxVol))
        throw ETorvanError(
            FlowUnwritableText(QStringLiteral("dilution flow"), c.edtDilutionFlow->text(), t.DFMaxVol));
    if (!TempSetPointTenths(c.edtTemp->Value()))
        throw ETorvanError(TempUnwritableText(c.edtTemp->text()));
}

void TDeviceLink::btnRefreshClick()
{
    if (!mcConnection.Active())
        return;
    WaitCursor wait;
    m_pollTimer.stop();
    c.btnRefresh->setEnabled(false);
    Delay(0, 500);
    StartPollingAt(pollReadBack);
    c.btnRefresh->setEnabled(true);
}

void TDeviceLink::StopDevicePolling()
{
    m_pollTimer.stop();
    const int n = mcConnection.CountPendingTransactions();
    const int ms = n * 100;
    if (ms > 0)
        Delay(static_cast<std::uint16_t>(std::min(ms / 1000, 1)), static_cast<std::uint16_t>(ms % 1000));
    mcConnection.DiscardPendingTransactions();
}

void TDeviceLink::Publish(const QString &tag, double value, bool maximum)
{
    if (cb.PublishPlcItem)
        cb.PublishPlcItem(tag, 0, value, maximum);
}

// ---------------------------------------------------------------------------
// The poll machine

void TDeviceLink::StartPollingAt(TPollStepId step)
{
    m_pollStep = StepOnModel(step);
    m_pollTimer.start();
}

TPollStepId TDeviceLink::StepOnModel(TPollStepId step) const
{
    return PollStepOnModel(step, t.Model == tvm_T400X);
}

TModbusClient *TDeviceLink::PollClient(TPollClient client)
{
    switch (client) {
    case pcRF:
        return &mcTorvanRF;
    case pcDF:
        return &mcTorvanDF;
    case pcTC:
        return &mcTorvanTC;
    case pcPT:
        return &mcTorvan1PT;
    case pcNone:
        break;
    }
    return nullptr;
}

void TDeviceLink::PollTick()
{
    if (!mcConnection.Active())
        return; // keeps ticking until the port is open
    // Completions that have arrived are handled first.
    QCoreApplication::processEvents();
    if (!mcConnection.Active())
        return; // the port went away meanwhile
    m_pollTimer.stop();

    const TPollStep &row = PollStepRow(m_pollStep);
    // The trend gets one row per measurement cycle: its readings start empty
    // at the cycle's first step and go in at the idle step that ends it.
    if (row.step == StepOnModel(pollCycle))
        m_trend.CycleStarted();
    else if (row.action == paIdle)
        m_trend.CycleComplete();

    if ((row.flags & pfHoldsForAck) && !TCWriteAck) {
        m_pollTimer.start(); // held until the temperature controller acknowledges
        return;
    }
    const bool sent = SendPollRequest(row);
    m_pollStep = StepOnModel(row.next);
    // The request's completion starts the timer again; without a request (or
    // where the next step does not wait for it) the next tick comes now.
    if (!sent || (row.flags & pfNoWait))
        m_pollTimer.start();
}

bool TDeviceLink::SendPollRequest(const TPollStep &row)
{
    TModbusClient *client = PollClient(row.client);
    switch (row.action) {
    case paRead:
        client->ReadHoldingRegisters(row.reg, row.countOrValue);
        return true;
    case paReadInput:
        client->ReadInputRegisters(row.reg, row.countOrValue);
        return true;
    case paWrite:
        client->WriteSingleRegister(row.reg, row.countOrValue);
        return true;
    case paWriteRFSetPoint:
        return WriteFlowSetPoint(*client, row.reg, c.edtReservoirFlow, t.RFMaxVol,
                                 QStringLiteral("reservoir flow"));
    case paWriteDFSetPoint:
        return WriteFlowSetPoint(*client, row.reg, c.edtDilutionFlow, t.DFMaxVol,
                                 QStringLiteral("dilution flow"));
    case paWriteTempSetPoint:
        return WriteTempSetPoint(*client, row.reg);
    case paCalculate:
        if (cb.Calculate)
            cb.Calculate();
        return false;
    case paIdle:
        return false;
    }
    return false;
}

bool TDeviceLink::WriteFlowSetPoint(TModbusClient &client, quint16 reg, TNumericEdit *field, float fullScale,
                                    const QString &what)
{
    const long double flow = field->Value();
    if (const auto counts = FlowSetPointCounts(flow, fullScale)) {
        client.WriteSingleRegister(reg, *counts);
        NotePlcSetPoint(client, what, field->text());
        return true;
    }
    ReportUnwritable(FlowUnwritableText(what, field->text(), fullScale));
    return false;
}

bool TDeviceLink::WriteTempSetPoint(TModbusClient &client, quint16 reg)
{
    const long double temp = c.edtTemp->Value();
    if (const auto tenths = TempSetPointTenths(temp)) {
        client.WriteSingleRegister(reg, *tenths);
        NotePlcSetPoint(client, QStringLiteral("temperature"), c.edtTemp->text());
        return true;
    }
    ReportUnwritable(TempUnwritableText(c.edtTemp->text()));
    return false;
}

void TDeviceLink::ReportUnwritable(const QString &text)
{
    if (m_writeForPlc) {
        if (cb.LogString)
            cb.LogString(text);
        return;
    }
    // Shown once the tick is over, so the poll machine is not held by the box.
    QMetaObject::invokeMethod(
        this, [this, text] { MessageBoxes().Error(c.form, text); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Reply handlers

void TDeviceLink::mcTorvanTCHoldingRegistersRead(TModbusClient *Sender, const TTransactionInfo &Info,
                                                 quint16 FirstReg, quint16 /*RegCount*/,
                                                 const QList<quint16> &RegValues)
{
    const int tag = Sender->Tag();
    if (Info.Reply == srNone) {
        auto count = [&](std::int32_t &counter, TLedDisplay *led) {
            if (++counter == 5) {
                led->SetText(QString());
                counter = 0;
            }
        };
        if (IsRF(tag))
            count(t.RF_FaultCounter, c.ledRFlowMfc);
        else if (IsDF(tag))
            count(t.DF_FaultCounter, c.ledDFlowMfc);
        else if (IsTC(tag))
            count(t.TC_FaultCounter, c.ledTemperatureC);
        return;
    }
    if (Info.Reply != srNormalReply || RegValues.isEmpty())
        return;

    const quint16 raw = RegValues.at(0);
    switch (FirstReg) {
    case kMeasuredTemp:
        t.msTemp = static_cast<float>(raw / 10.0L);
        c.ledTemperatureC->SetText(LedNumberText(t.msTemp, 1));
        m_trend.Reading(tcTemperature, t.msTemp);
        break;
    case kMeasuredFlow:
        if (IsRF(tag)) {
            t.msRFlow = static_cast<float>(FlowFromCounts(raw, t.RFMaxVol));
            c.ledRFlowMfc->SetText(LedNumberText(t.msRFlow, 2));
            m_trend.Reading(tcReservoirFlow, t.msRFlow);
        } else if (IsDF(tag)) {
            t.msDFlow = static_cast<float>(FlowFromCounts(raw, t.DFMaxVol));
            c.ledDFlowMfc->SetText(LedNumberText(t.msDFlow, 2));
            m_trend.Reading(tcDilutionFlow, t.msDFlow);
        }
        break;
    case kFlowSetPoint: {
        const bool rf = IsRF(tag);
        if (!rf && !IsDF(tag))
            break;
        const long double value = RoundHalfEven(FlowFromCounts(raw, rf ? t.RFMaxVol : t.DFMaxVol), 2);
        if (!std::isfinite(value))
            break; // a full scale that is no number gives no set-point
        TNumericEdit *field = rf ? c.edtReservoirFlow : c.edtDilutionFlow;
        (rf ? t.spRFlow : t.spDFlow) = static_cast<double>(value);
        field->SetValue(value);
        if (*s.UsePlcLink)
            Publish(rf ? QStringLiteral("RF") : QStringLiteral("DF"), static_cast<double>(field->Value()),
                    false);
        break;
    }
    case kFlowUnit:
        if (IsRF(tag))
            SetFlowUnit(true, raw);
        else if (IsDF(tag))
            SetFlowUnit(false, raw);
        break;
    case kTempSetPoint: {
        const long double value = RoundHalfEven(raw / 10.0L, 2);
        t.spTC = static_cast<double>(value);
        c.edtTemp->SetValue(value);
        if (*s.UsePlcLink)
            Publish(QStringLiteral("RT"), static_cast<double>(c.edtTemp->Value()), false);
        break;
    }
    case kTempUpperLimit: {
        const long double bound = RoundHalfEven(raw / 10.0L, 0);
        c.edtTemp->SetUpperBound(bound);
        if (c.edtTemp->Value() > bound)
            c.edtTemp->SetValue(bound);
        if (*s.UsePlcLink)
            Publish(QStringLiteral("RT"), static_cast<double>(bound), true);
        break;
    }
    case kTempLowerLimit: {
        const long double bound = RoundHalfEven(raw / 10.0L, 0);
        c.edtTemp->SetLowerBound(bound);
        if (c.edtTemp->Value() < bound)
            c.edtTemp->SetValue(bound);
        break;
    }
    case kFullScale:
        if (IsRF(tag))
            SetFullScale(true, RegistersToSingle(RegValues));
        else if (IsDF(tag))
            SetFullScale(false, RegistersToSingle(RegValues));
        break;
    default:
        break;
    }
}

void TDeviceLink::SetFlowUnit(bool reservoir, int unitIdx)
{
    (reservoir ? t.RF_UnitIdx : t.DF_UnitIdx) = unitIdx;
    const QString caption = (reservoir ? t.RF_Label : t.DF_Label) + FlowUnitText(unitIdx);
    (reservoir ? c.Label4 : c.Label6)->SetCaption(caption);
    (reservoir ? c.Label16 : c.Label15)->SetCaption(caption);
    // A flow in litres needs more decimals than one, or small flows show as 0.
    (reservoir ? c.edtReservoirFlow : c.edtDilutionFlow)->SetDecimals(IsLitreBased(unitIdx) ? 4 : 1);
}

void TDeviceLink::SetFullScale(bool reservoir, float fullScale)
{
    (reservoir ? t.RFMaxVol : t.DFMaxVol) = fullScale;
    // Only a finite full scale above 0 can bound the field.
    if (!UsableFullScale(fullScale))
        return;
    TNumericEdit *field = reservoir ? c.edtReservoirFlow : c.edtDilutionFlow;
    field->SetUpperBound(fullScale);
    if (field->Value() > fullScale)
        field->SetValue(fullScale);
    if (*s.UsePlcLink)
        Publish(reservoir ? QStringLiteral("RF") : QStringLiteral("DF"), static_cast<double>(fullScale),
                true);
}

void TDeviceLink::mcTorvan1PTInputRegistersRead(TModbusClient *Sender, const TTransactionInfo &Info,
                                                quint16 FirstReg, quint16 /*RegCount*/,
                                                const QList<quint16> &RegValues)
{
    if (Sender->Tag() != kPressureTransducer)
        return;
    if (Info.Reply == srNormalReply) {
        t.Pbar_FaultCounter = 0;
        if (FirstReg == kPressure) {
            t.spPTActualPressure = RegistersToSingle(RegValues);
            c.ledPressureTrans->SetText(LedPressureText(t.spPTActualPressure));
            m_trend.Reading(tcPressure, t.spPTActualPressure);
        }
    } else if (Info.Reply == srNone) {
        if (++t.Pbar_FaultCounter > 5) {
            c.ledPressureTrans->SetText(QString());
            t.Pbar_FaultCounter = 0;
        }
    }
}

void TDeviceLink::mcTorvanTCSingleRegisterWrite(TModbusClient *, const TTransactionInfo &Info,
                                                quint16 RegAddr, quint16)
{
    if (Info.Reply == srNormalReply &&
        (RegAddr == kControl || RegAddr == kPreSetPoint || RegAddr == kPostSetPoint))
        TCWriteAck = true;
}

void TDeviceLink::NotePlcSetPoint(TModbusClient &client, const QString &what, const QString &text)
{
    if (!m_writeForPlc)
        return;
    m_plcSetPointClient = &client;
    m_plcSetPoint = QStringLiteral("The %1 set-point %2").arg(what, text);
}

void TDeviceLink::mcTorvanTCTransactionProcessed(TModbusClient *Sender, const TTransactionInfo &Info, quint8,
                                                 bool)
{
    // A PLC's set-point that the device did not take: the PLC had its reply
    // already, so the log says it.
    if (Sender == m_plcSetPointClient && Info.FunctionCode == fcWriteSingleRegister) {
        if (Info.Reply != srNormalReply && cb.LogString)
            cb.LogString(m_plcSetPoint + QStringLiteral(" was not taken by the device: ") + ReplyText(Info));
        m_plcSetPointClient = nullptr;
        m_plcSetPoint.clear();
    }
    m_pollTimer.start(); // moves the machine to its next step
}

// ---------------------------------------------------------------------------
// A port that went away

void TDeviceLink::ConnectionClosed()
{
    if (m_closingOnPurpose)
        return;
    // Lost (the adapter pulled): the trend breaks here; try again until it is back.
    m_trend.PortLost();
    if (!m_reopen.isActive())
        m_reopen.start();
}

void TDeviceLink::TryReopen()
{
    if (mcConnection.Active()) {
        m_reopen.stop();
        return;
    }
    try {
        mcConnection.setPort(t.Port);
        mcConnection.Open();
    } catch (const EModbusError &) {
        return; // still away; the next try follows
    }
    m_reopen.stop();
    StartReadBack();
}

void TDeviceLink::StartReadBack()
{
    StartPollingAt(pollReadBack);
    c.btnRefresh->setEnabled(true);
}
