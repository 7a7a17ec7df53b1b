#include "DeviceLink.h"

#include "DeviceNumbers.h"
#include "ModelCaptions.h"
#include "TorvanRegisters.h"

#include "calc/FloatText.h"
#include "calc/VapourCalc.h"
#include "modbus/Delay.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

using namespace modbus;
using namespace torvanreg;

namespace {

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

} // namespace

template <class F> void TDeviceLink::Handle(F &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        ShowError(ExceptionText(e));
    }
}

void TDeviceLink::ShowError(const QString &text)
{
    if (m_callbacks.ShowError)
        m_callbacks.ShowError(text);
}

TDeviceLink::TDeviceLink(TTorvan &record, int addressSet, const TDeviceCallbacks &callbacks, QObject *parent)
    : QObject(parent), m_record(record), m_addressSet(addressSet), m_callbacks(callbacks), m_trend(record)
{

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
    mcConnection.setReplyTimeout(kReplyTimeoutMs);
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

    // Runs while there is a reading that may go stale.
    m_sinceStart.start();
    m_staleCheck.setInterval(kPollIntervalMs * 2);
    connect(&m_staleCheck, &QTimer::timeout, this, [this] { CheckStaleReadings(); });

    // Stability is judged against the set-points in force: those of the
    // record at start, then Apply's and the read-back's.
    m_stability.SetSetPoints(m_record.spTC, m_record.spRFlow, m_record.spDFlow);
    // The T400X's delivered concentration uses the transducer's pressure.
    m_stability.SetPressureJudged(m_record.Model == tvm_T400X);
    connect(&m_stability, &TStabilityMonitor::StableChanged, this, [this](bool stable) {
        m_trend.SetStable(stable);
        PublishStable();
    });

    // The address set stored in config.ini.
    SetDeviceAddresses(m_addressSet);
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
    {
        const TIniFile ini(ConfigFileName());
        const int seconds = ini.ReadInteger(torvankeys::kSectionTorvan, kAckHoldSecondsKey, 0);
        if (seconds > 0)
            m_ackHoldLimitMs = std::min(seconds, 24 * 3600) * 1000;
    }
    if (m_record.Port == QLatin1String("COM0")) {
        // No port configured: Setup opens one and starts polling if confirmed.
        m_startNeedsSetup = true;
        return;
    }
    try {
        mcConnection.setPort(m_record.Port);
        mcConnection.Open();
    } catch (const EModbusError &e) {
        m_startError = e.message();
        m_reopen.start(); // the adapter may be plugged in later
        m_status.PortNotOpen();
    }
    StartReadBack();
}

void TDeviceLink::StartLinksOperatorStep()
{
    if (std::exchange(m_startNeedsSetup, false)) {
        if (m_callbacks.RunSetup)
            Handle([&] { m_callbacks.RunSetup(); });
        return;
    }
    const QString error = std::exchange(m_startError, QString());
    // Opened meanwhile by the tries every few seconds: nothing to tell.
    if (!error.isEmpty() && !mcConnection.Active())
        ShowError(error);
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

void TDeviceLink::Setup(const TDeviceSetup &setup)
{
    m_pollTimer.stop();
    m_reopen.stop(); // Setup opens the chosen port itself

    if (mcConnection.Active() && mcConnection.Port() != setup.port) {
        m_closingOnPurpose = true;
        mcConnection.Close();
        m_closingOnPurpose = false;
    }
    mcConnection.setPort(setup.port);
    m_record.Port = setup.port;
    const TTorvanModel previous = m_record.Model;
    m_record.Model = setup.model;
    m_addressSet = setup.addressSet;
    SetDeviceAddresses(m_addressSet);

    if (m_record.Model == tvm_T400 || m_record.Model == tvm_T400L || m_record.Model == tvm_T400X) {
        const TModelCaptions captions = ModelCaptions(m_record.Model);
        m_record.RF_Label = captions.flow;
        m_record.TC_Label = captions.temp;
    }
    // The pressures applied last, in the new model's units.
    m_record.spPbar = double(PbarInUnitsOf(m_record.spPbar, previous, m_record.Model));
    m_record.spDp = double(DpInUnitsOf(m_record.spDp, previous, m_record.Model));
    m_stability.SetPressureJudged(m_record.Model == tvm_T400X);
    emit ModelChanged(previous);
    emit SetupChosen(setup);
    emit StatusChanged(); // the pressure transducer comes or goes with the model

    try {
        mcConnection.Open(); // a failure ends Setup here: nothing is stored and polling stays stopped
    } catch (const EModbusError &) {
        // No instrument can answer now, and no write sequence waits any more.
        m_status.SetHeld(false);
        m_status.PortNotOpen();
        throw;
    }
    Delay(0, 500);

    StartReadBack();

    UseIniFile(ConfigFileName(), [&](TIniFile &ini) {
        const QString &T = torvankeys::kSectionTorvan;
        // The pressures stored for the model stored so far, in the units of
        // the new one, so that the next start reads them in the right units.
        const TTorvanModel stored = TorvanModelFromName(ini.ReadString(T, torvankeys::kModel, QString()));
        const QChar separator = LocaleDecimalSeparator();
        for (const auto &[key, input] : {std::pair{torvankeys::kPbar, TPressureInput::Pbar},
                                         std::pair{torvankeys::kDp, TPressureInput::Dp}}) {
            if (!ini.ValueExists(T, key))
                continue; // read as the new model's default
            if (const auto text =
                    PressureTextForModel(ini.ReadString(T, key, QString()), input, stored, setup.model,
                                         kPressureFieldDecimals, kPressureFieldTrim, separator))
                ini.WriteString(T, key, *text);
        }
        ini.WriteString(T, torvankeys::kPort, setup.port);
        ini.WriteString(T, torvankeys::kModel, TorvanModelName(setup.model));
        ini.WriteInteger(T, torvankeys::kAddressID, m_addressSet);
    });
}

// ---------------------------------------------------------------------------
// Apply and Refresh

void TDeviceLink::Apply(const TApplyRequest &request)
{
    const bool forPlc = request.origin == TApplyOrigin::Plc;
    // The status shows this Apply from here on: what it wrote, or why nothing.
    TApplyRecord applied = ApplyRecordOf(request);
    const auto nothingWritten = [&](const QString &why) {
        applied.notWritten = why;
        for (TSetPointOutcome &s : applied.setPoints)
            s.state = TSetPointOutcome::NotWritten;
        m_status.SetLastApply(applied);
    };
    double pbar = 0, dp = 0, refTemp = 0, reservoirFlow = 0, dilutionFlow = 0, temp = 0;
    try {
        if (forPlc)
            CheckPlcApply(request);
        WriteTorvanApplySettings(ConfigFileName(), request.settings);
        if (mcConnection.Active()) {
            // The numbers are read before polling stops: one that is no number
            // ends Apply with the measurement cycle still running.
            pbar = static_cast<double>(request.pbar.Value());
            dp = static_cast<double>(request.dp.Value());
            refTemp = static_cast<double>(request.refTemp.Value());
            reservoirFlow = static_cast<double>(request.reservoirFlow.Value());
            dilutionFlow = static_cast<double>(request.dilutionFlow.Value());
            temp = static_cast<double>(request.temp.Value());
        }
    } catch (const std::exception &e) {
        nothingWritten(ExceptionText(e));
        throw;
    }

    if (!mcConnection.Active()) {
        nothingWritten(QStringLiteral("the device port %1 is not open").arg(m_record.Port));
    } else {
        emit WriteSequenceStarted();
        StopDevicePolling();
        // The Apply before, still writing, is over: what it did not write is
        // said in its record, which is kept, not replaced unseen.
        m_status.EndPending(TSetPointOutcome::NotWritten,
                            QStringLiteral("a new Apply replaced the write sequence"));
        applied = ApplyRecordOf(request); // as in force after what that one wrote
        m_record.spPbar = pbar;
        m_record.spDp = dp;
        m_record.spRefTemp = refTemp;
        if (request.satConc)
            m_record.spROutput = static_cast<double>(*request.satConc);
        m_record.spRFlow = reservoirFlow;
        m_record.spDFlow = dilutionFlow;
        m_record.spTC = temp;
        m_stability.SetSetPoints(temp, reservoirFlow, dilutionFlow);
        m_writes.Start(request.temp, request.reservoirFlow, request.dilutionFlow, forPlc);
        // After the wait above, in which a write of the sequence before may still have completed.
        m_status.SetLastApply(applied);
        StartPollingAt(pollWriteSequence);
    }
    if (PlcLinkInUse()) {
        const auto publish = [&] {
            Publish(TPlcItem::Rf, static_cast<double>(request.reservoirFlow.Value()), false);
            Publish(TPlcItem::Df, static_cast<double>(request.dilutionFlow.Value()), false);
            Publish(TPlcItem::Rt, static_cast<double>(request.temp.Value()), false);
            PublishOutput(request);
        };
        if (m_callbacks.PublishBatch)
            m_callbacks.PublishBatch(publish);
        else
            publish();
    }
}

void TDeviceLink::PublishOutput(const TApplyRequest &request)
{
    Publish(TPlcItem::Conc, static_cast<double>(request.outputConc.Value()), false);
    Publish(TPlcItem::Conc, request.maxOutputConc ? request.maxOutputConc() : 0.0, true);
    Publish(TPlcItem::ConcU,
            request.outputUncertainty ? request.outputUncertainty()
                                      : std::numeric_limits<double>::quiet_NaN(),
            false);
}

void TDeviceLink::RestoreInForce()
{
    const std::optional<TApplyRequest> request = m_callbacks.InForceRequest();
    if (!request)
        return;
    // config.ini holds what the device runs at, not the Apply it refused.
    WriteTorvanApplySettings(ConfigFileName(), request->settings);
    if (!PlcLinkInUse())
        return;
    const auto publish = [&] { PublishOutput(*request); };
    if (m_callbacks.PublishBatch)
        m_callbacks.PublishBatch(publish);
    else
        publish();
}

// A PLC gets the reply to its write only after Apply: what is known by then
// decides it, so nothing is saved or sent for a write that cannot be carried
// out. What the device answers comes after the reply and is logged.
void TDeviceLink::CheckPlcApply(const TApplyRequest &request)
{
    if (!request.calcRefusal.isEmpty())
        throw ETorvanError(request.calcRefusal);
    if (!mcConnection.Active())
        throw ETorvanError(
            QStringLiteral("The device port %1 is not open: no set-point can be sent").arg(m_record.Port));
    // The numbers the record keeps, in the order Apply reads them.
    request.pbar.Value();
    request.dp.Value();
    request.refTemp.Value();
    if (!FlowSetPointRegister(true, request.reservoirFlow.Value()))
        throw ETorvanError(FlowUnwritableText(QStringLiteral("reservoir flow"), request.reservoirFlow.text,
                                              m_record.RFMaxVol));
    if (!FlowSetPointRegister(false, request.dilutionFlow.Value()))
        throw ETorvanError(FlowUnwritableText(QStringLiteral("dilution flow"), request.dilutionFlow.text,
                                              m_record.DFMaxVol));
    if (!TempSetPointTenths(request.temp.Value()))
        throw ETorvanError(TempUnwritableText(request.temp.text));
}

std::optional<quint16> TDeviceLink::FlowSetPointRegister(bool reservoir, long double flow) const
{
    return m_writes.FlowCounts(reservoir, flow, reservoir ? m_record.RFMaxVol : m_record.DFMaxVol);
}

void TDeviceLink::Refresh()
{
    if (!mcConnection.Active())
        return;
    m_pollTimer.stop();
    emit RefreshStarted();
    Delay(0, 500);
    StartReadBack();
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

std::optional<double> TDeviceLink::LastPublished(TPlcItem item) const
{
    return m_published[static_cast<std::size_t>(item)];
}

void TDeviceLink::Publish(TPlcItem item, double value, bool maximum)
{
    if (!maximum)
        m_published[static_cast<std::size_t>(item)] = value;
    if (m_callbacks.PublishPlcItem && PlcLinkInUse())
        m_callbacks.PublishPlcItem(item, value, maximum);
}

void TDeviceLink::PublishStable()
{
    Publish(TPlcItem::Stable, m_stability.Stable() ? 1 : 0, false);
}

// ---------------------------------------------------------------------------
// The poll machine

void TDeviceLink::StartPollingAt(TPollStepId step)
{
    m_heldSinceMs.reset(); // a hold counts from its own start
    m_pollStep = StepOnModel(step);
    m_pollTimer.start();
}

TPollStepId TDeviceLink::StepOnModel(TPollStepId step) const
{
    return PollStepOnModel(step, m_record.Model == tvm_T400X);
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
        const qint64 now = m_sinceStart.elapsed();
        if (!m_heldSinceMs)
            m_heldSinceMs = now;
        if (now - *m_heldSinceMs >= AckHoldLimitMs()) {
            EndAckHold();
            return;
        }
        m_status.SetHeld(true);
        m_pollTimer.start(); // held until the temperature controller acknowledges
        return;
    }
    m_heldSinceMs.reset();
    m_status.SetHeld(false);
    const bool sent = SendPollRequest(row);
    m_pollStep = StepOnModel(row.next);
    // The request's completion starts the timer again; without a request (or
    // where the next step does not wait for it) the next tick comes now.
    if (!sent || (row.flags & pfNoWait))
        m_pollTimer.start();
    if (row.action == paIdle)
        CycleEnded();
    if (InWriteSequence(row.step) && !InWriteSequence(row.next))
        WriteSequenceDone();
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
        return WriteFlowSetPoint(*client, row.reg, m_writes.Flow(true), true,
                                 QStringLiteral("reservoir flow"));
    case paWriteDFSetPoint:
        return WriteFlowSetPoint(*client, row.reg, m_writes.Flow(false), false,
                                 QStringLiteral("dilution flow"));
    case paWriteTempSetPoint:
        return WriteTempSetPoint(*client, row.reg);
    case paCalculate:
        // A calculation that raises (an input that is no number) is reported
        // like any handler's failure, and the poll machine goes on: the step
        // raising out of the tick would leave the timer stopped for good.
        if (std::exchange(m_readBackAfterFailure, false) && m_callbacks.InForceRequest)
            Handle([&] { RestoreInForce(); });
        else if (m_callbacks.Calculate)
            Handle([&] { m_callbacks.Calculate(); });
        return false;
    case paIdle:
        return false;
    }
    return false;
}

bool TDeviceLink::WriteFlowSetPoint(TModbusClient &client, quint16 reg, const TFieldValue &flow,
                                    bool reservoir, const QString &what)
{
    const long double value = flow.Value();
    const float fullScale = reservoir ? m_record.RFMaxVol : m_record.DFMaxVol;
    if (const auto counts = FlowSetPointRegister(reservoir, value)) {
        client.WriteSingleRegister(reg, *counts);
        m_writes.OnLine({&client, reg, *counts, QStringLiteral("The %1 set-point %2").arg(what, flow.text),
                         reservoir ? 0 : 1, fullScale, value});
        return true;
    }
    SetPointFailed(FlowUnwritableText(what, flow.text, fullScale));
    m_status.SetPointOutcome(reservoir ? instReservoirFlow : instDilutionFlow, TSetPointOutcome::NotWritten,
                             QStringLiteral("it does not fit the controller's register"));
    return false;
}

bool TDeviceLink::WriteTempSetPoint(TModbusClient &client, quint16 reg)
{
    const TFieldValue &temp = m_writes.Temp();
    if (const auto tenths = TempSetPointTenths(temp.Value())) {
        client.WriteSingleRegister(reg, *tenths);
        m_writes.OnLine(
            {&client, reg, *tenths, QStringLiteral("The temperature set-point %1").arg(temp.text)});
        return true;
    }
    SetPointFailed(TempUnwritableText(temp.text));
    m_status.SetPointOutcome(instTemperature, TSetPointOutcome::NotWritten,
                             QStringLiteral("it does not fit the controller's register"));
    return false;
}

void TDeviceLink::SetPointFailed(const QString &text)
{
    m_writes.Failed(text);
    // The PLC had its reply already: the log says it.
    if (m_writes.ForPlc() && m_callbacks.LogString)
        m_callbacks.LogString(text);
}

void TDeviceLink::WriteSequenceDone()
{
    // Every set-point write has completed by now (the steps after the
    // temperature set-point waited for it). One that is not in force must
    // not stay in the fields and the record as if it were: the read-back
    // puts the device's own set-points there.
    if (m_writes.AnyFailed())
        StartReadBack();
}

void TDeviceLink::EndAckHold()
{
    m_heldSinceMs.reset();
    m_status.SetHeld(false);
    const QString seconds = QString::number((AckHoldLimitMs() + 999) / 1000);
    const QString why = QStringLiteral("no acknowledge from the controller within %1 s").arg(seconds);
    // The temperature set-point was never sent: it is not in force.
    m_status.SetPointOutcome(instTemperature, TSetPointOutcome::Refused, why);
    SetPointFailed(QStringLiteral("The temperature set-point %1 was not taken by the device: %2")
                       .arg(m_writes.Temp().text, why));
    const QString text = QStringLiteral("The temperature controller did not acknowledge within %1 s: the "
                                        "write sequence ends and the set-points are read back")
                             .arg(seconds);
    if (m_callbacks.LogString)
        m_callbacks.LogString(text);
    emit AckHoldEnded(text);
    StartReadBack();
}

void TDeviceLink::ReportSetPointFailures()
{
    const QStringList failures = m_writes.TakeFailures();
    if (failures.isEmpty())
        return;
    const QString text = failures.join(QLatin1Char('\n'));
    // Shown once the tick is over, so the poll machine is not held by the box.
    QMetaObject::invokeMethod(
        this, [this, text] { ShowError(text); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Reply handlers

void TDeviceLink::mcTorvanTCHoldingRegistersRead(TModbusClient *Sender, const TTransactionInfo &Info,
                                                 quint16 FirstReg, quint16 /*RegCount*/,
                                                 const QList<quint16> &RegValues)
{
    const int tag = Sender->Tag();
    if (Info.Reply == srNone) {
        auto count = [&](std::int32_t &counter, TTrendChannel channel) {
            if (++counter == 5) {
                ClearReading(channel);
                counter = 0;
            }
        };
        if (IsRF(tag))
            count(m_record.RF_FaultCounter, tcReservoirFlow);
        else if (IsDF(tag))
            count(m_record.DF_FaultCounter, tcDilutionFlow);
        else if (IsTC(tag))
            count(m_record.TC_FaultCounter, tcTemperature);
        return;
    }
    if (Info.Reply != srNormalReply || RegValues.isEmpty())
        return;

    const quint16 raw = RegValues.at(0);
    switch (FirstReg) {
    case kMeasuredTemp:
        m_record.msTemp = static_cast<float>(raw / 10.0L);
        GoodReading(tcTemperature, m_record.msTemp);
        break;
    case kMeasuredFlow:
        if (IsRF(tag)) {
            m_record.msRFlow = static_cast<float>(FlowFromCounts(raw, m_record.RFMaxVol));
            GoodReading(tcReservoirFlow, m_record.msRFlow);
        } else if (IsDF(tag)) {
            m_record.msDFlow = static_cast<float>(FlowFromCounts(raw, m_record.DFMaxVol));
            GoodReading(tcDilutionFlow, m_record.msDFlow);
        }
        break;
    case kFlowSetPoint: {
        const bool rf = IsRF(tag);
        if (!rf && !IsDF(tag))
            break;
        // Rounded to two decimals, or to the field's when it has more (four
        // for a litre unit), so a small flow is not read as a bigger one.
        const float fullScale = rf ? m_record.RFMaxVol : m_record.DFMaxVol;
        const int decimals = FlowFieldDecimals(rf ? m_record.RF_UnitIdx : m_record.DF_UnitIdx, fullScale);
        const long double value = RoundHalfEven(FlowFromCounts(raw, fullScale), std::max(2, decimals));
        if (!std::isfinite(value))
            break; // a full scale that is no number gives no set-point
        // What the field shows for it, and the counts behind that.
        const long double shown = ShownValue(value, decimals);
        m_writes.DeviceFlow(rf, {raw, fullScale, shown});
        (rf ? m_record.spRFlow : m_record.spDFlow) = static_cast<double>(value);
        m_stability.SetSetPoint(rf ? tcReservoirFlow : tcDilutionFlow, static_cast<double>(value));
        emit SetPointRead(rf ? tcReservoirFlow : tcDilutionFlow, value);
        // Published as the field shows it.
        Publish(rf ? TPlcItem::Rf : TPlcItem::Df, static_cast<double>(shown), false);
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
        m_writes.DeviceTemp(value);
        m_record.spTC = static_cast<double>(value);
        m_stability.SetSetPoint(tcTemperature, static_cast<double>(value));
        emit SetPointRead(tcTemperature, value);
        Publish(TPlcItem::Rt, static_cast<double>(ShownValue(value, kTempFieldDecimals)), false);
        break;
    }
    case kTempUpperLimit: {
        m_tempLimits[1] = raw / 10.0L;
        const long double bound = RoundHalfEven(raw / 10.0L, 0);
        emit TempLimitRead(true, bound);
        Publish(TPlcItem::Rt, static_cast<double>(bound), true);
        break;
    }
    case kTempLowerLimit:
        m_tempLimits[0] = raw / 10.0L;
        emit TempLimitRead(false, RoundHalfEven(raw / 10.0L, 0));
        break;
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
    (reservoir ? m_record.RF_UnitIdx : m_record.DF_UnitIdx) = unitIdx;
    emit FlowUnitRead(reservoir, unitIdx);
}

void TDeviceLink::SetFullScale(bool reservoir, float fullScale)
{
    (reservoir ? m_record.RFMaxVol : m_record.DFMaxVol) = fullScale;
    // Only a finite full scale above 0 can bound the field.
    if (!UsableFullScale(fullScale))
        return;
    emit FullScaleRead(reservoir, fullScale);
    Publish(reservoir ? TPlcItem::Rf : TPlcItem::Df, static_cast<double>(fullScale), true);
}

bool TDeviceLink::PlcLinkInUse() const
{
    return m_callbacks.PlcLinkInUse && m_callbacks.PlcLinkInUse();
}

void TDeviceLink::GoodReading(TTrendChannel channel, double value)
{
    m_freshness.Good(channel, value, QDateTime::currentDateTimeUtc(), m_sinceStart.elapsed());
    if (!m_staleCheck.isActive())
        m_staleCheck.start();
    emit ReadingChanged(channel, value);
    m_trend.Reading(channel, value);
    m_stability.SetReading(channel, value);
}

void TDeviceLink::ClearReading(TTrendChannel channel)
{
    m_freshness.Clear(channel);
    emit ReadingCleared(channel);
    m_stability.SetReading(channel, std::nullopt);
}

void TDeviceLink::MarkStale(TTrendChannel channel)
{
    if (!m_freshness.MarkStale(channel))
        return; // none to go stale: not yet read, lost or stale already
    emit ReadingStale(channel);
    m_stability.SetReading(channel, std::nullopt);
}

void TDeviceLink::CycleEnded()
{
    for (TTrendChannel channel : m_freshness.CycleEnded())
        MarkStale(channel);
    emit MeasurementCycleEnded();
}

void TDeviceLink::CheckStaleReadings()
{
    for (TTrendChannel channel : m_freshness.Expired(m_sinceStart.elapsed(), StaleAfterMs()))
        MarkStale(channel);
    if (!m_freshness.AnyValue())
        m_staleCheck.stop(); // started again by the next good reading
}

int TDeviceLink::StaleAfterMs() const
{
    // The measurement cycle's steps on the model in use, each tick's 250 ms
    // plus, for a step that asks an instrument, its reply time-out.
    int longestCycleMs = 0;
    TPollStepId step = StepOnModel(pollCycle);
    for (;;) {
        const TPollStep &row = PollStepRow(step);
        longestCycleMs += kPollIntervalMs;
        if (row.client != pcNone)
            longestCycleMs += kReplyTimeoutMs;
        if (row.action == paIdle)
            break;
        step = StepOnModel(row.next);
    }
    return kStaleAfterCycles * longestCycleMs;
}

void TDeviceLink::mcTorvan1PTInputRegistersRead(TModbusClient *Sender, const TTransactionInfo &Info,
                                                quint16 FirstReg, quint16 /*RegCount*/,
                                                const QList<quint16> &RegValues)
{
    if (Sender->Tag() != kPressureTransducer)
        return;
    if (Info.Reply == srNormalReply) {
        m_record.Pbar_FaultCounter = 0;
        if (FirstReg == kPressure) {
            m_record.spPTActualPressure = RegistersToSingle(RegValues);
            GoodReading(tcPressure, m_record.spPTActualPressure);
        }
    } else if (Info.Reply == srNone) {
        if (++m_record.Pbar_FaultCounter > 5) {
            ClearReading(tcPressure);
            m_record.Pbar_FaultCounter = 0;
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

void TDeviceLink::mcTorvanTCTransactionProcessed(TModbusClient *Sender, const TTransactionInfo &Info, quint8,
                                                 bool)
{
    // The completion of the set-point write on the line: anything but a
    // normal reply means the device did not take it.
    if (const std::optional<TSetPointWrites::TWrite> write = m_writes.Completed(Sender, Info)) {
        const TInstrument instrument = write->flow == 0   ? instReservoirFlow
                                       : write->flow == 1 ? instDilutionFlow
                                                          : instTemperature;
        if (Info.Reply != srNormalReply) {
            SetPointFailed(write->what + QStringLiteral(" was not taken by the device: ") + ReplyText(Info));
            m_status.SetPointOutcome(instrument, TSetPointOutcome::Refused, ReplyText(Info));
        } else {
            if (write->flow >= 0)
                m_writes.DeviceFlow(write->flow == 0, {write->value, write->fullScale, write->shown});
            else
                m_writes.DeviceTemp(write->value / 10.0L);
            m_status.SetPointOutcome(instrument, TSetPointOutcome::Taken);
        }
    }
    if (Sender == &mcTorvanRF)
        m_status.InstrumentReplied(instReservoirFlow, Info.Reply != srNone);
    else if (Sender == &mcTorvanDF)
        m_status.InstrumentReplied(instDilutionFlow, Info.Reply != srNone);
    else if (Sender == &mcTorvanTC)
        m_status.InstrumentReplied(instTemperature, Info.Reply != srNone);
    else if (Sender == &mcTorvan1PT)
        m_status.InstrumentReplied(instPressure, Info.Reply != srNone);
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
    m_status.PortNotOpen();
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
        mcConnection.setPort(m_record.Port);
        mcConnection.Open();
    } catch (const EModbusError &) {
        return; // still away; the next try follows
    }
    m_reopen.stop();
    StartReadBack();
}

void TDeviceLink::StartReadBack()
{
    // After a set-point that is not in force, the read-back's end tells what is.
    if (m_writes.AnyFailed())
        m_readBackAfterFailure = true;
    // A write sequence a read-back replaces before its end wrote no more.
    m_status.EndPending(TSetPointOutcome::NotWritten,
                        QStringLiteral("a read-back replaced the write sequence"));
    ReportSetPointFailures();
    StartPollingAt(pollReadBack);
    emit ReadBackStarted();
}

// ---------------------------------------------------------------------------
// Status

TDeviceStatus TDeviceLink::Status() const
{
    return m_status.Status(m_record.Model == tvm_T400X);
}

std::optional<TInstrument> TDeviceLink::SetPointOnLine() const
{
    const std::optional<TSetPointWrites::TWrite> &write = m_writes.OnLineWrite();
    if (!write)
        return std::nullopt;
    return write->flow < 0 ? instTemperature : write->flow == 0 ? instReservoirFlow : instDilutionFlow;
}

TApplyRecord TDeviceLink::ApplyRecordOf(const TApplyRequest &request) const
{
    const QChar separator = LocaleDecimalSeparator();
    // A set-point in force as its field shows it.
    const auto flowText = [&](double value, int unitIdx, float fullScale) {
        return FieldText(value, FlowFieldDecimals(unitIdx, fullScale), true, separator);
    };
    TApplyRecord r;
    r.at = QDateTime::currentDateTimeUtc();
    r.origin = request.origin;
    const auto pending = [](TInstrument instrument, const QString &before, const QString &after) {
        TSetPointOutcome s;
        s.instrument = instrument;
        s.before = before;
        s.after = after;
        return s;
    };
    // Before: what the device holds (read back, or taken from a write),
    // else the record's set-point; never what an Apply asked for and did
    // not get written.
    const auto flowBefore = [&](bool reservoir) {
        if (const auto &held = m_writes.DeviceFlowOf(reservoir))
            return flowText(double(held->shown), reservoir ? m_record.RF_UnitIdx : m_record.DF_UnitIdx,
                            held->fullScale);
        return reservoir ? flowText(m_record.spRFlow, m_record.RF_UnitIdx, m_record.RFMaxVol)
                         : flowText(m_record.spDFlow, m_record.DF_UnitIdx, m_record.DFMaxVol);
    };
    const long double tempBefore = m_writes.DeviceTemp().value_or(m_record.spTC);
    r.setPoints = {
        pending(instReservoirFlow, flowBefore(true), request.reservoirFlow.text),
        pending(instDilutionFlow, flowBefore(false), request.dilutionFlow.text),
        pending(instTemperature, FieldText(tempBefore, kTempFieldDecimals, true, separator),
                request.temp.text),
    };
    return r;
}
