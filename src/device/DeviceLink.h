#pragma once
// The device link: the Modbus RTU master of the Torvan's RS-485 line.
//
// It owns the connection mcConnection and the four clients (reservoir flow,
// dilution flow, temperature controller, pressure transducer) and runs the
// poll machine (the steps of PollTable.h) on its own poll timer: the
// read-back after start-up, Setup and Refresh, the write sequence after
// Apply, and the endless measurement cycle.
//
// It works on values and links no widgets. Replies are decoded into the
// device record (TTorvan, shared with the calculation) and the readings, each
// with the time of its last good reply; what changed comes out as signals,
// which a view turns into LED texts, field values, bounds and captions.
// Setup, Apply and Refresh take values. What belongs to other layers (the
// PLC item map, the transaction log, the operator's boxes) is reached through
// callbacks (TDeviceCallbacks).
//
// Everything runs on the user-interface thread; one request is on the line
// at a time: a poll step queues its request with the timer stopped, and the
// request's completion starts the timer again.
#include "calc/GlobalUnit.h"
#include "calc/PlcItems.h"
#include "device/ApplyRequest.h"
#include "device/DeviceStatus.h"
#include "device/PollTable.h"
#include "device/ReadingFreshness.h"
#include "device/SetPointWrites.h"
#include "device/StabilityMonitor.h"
#include "device/TrendRecorder.h"
#include "modbus/ModbusClient.h"
#include "modbus/ModbusConnection.h"
#include "settings/TorvanSettings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <optional>

// What Setup changes: the port, the model and the address set of the controllers.
struct TDeviceSetup
{
    QString port;
    TTorvanModel model = tvm_T400;
    int addressSet = 0;
};

// What belongs to other layers.
struct TDeviceCallbacks
{
    // The Calculate button's action (a step of the write sequence runs it).
    std::function<void()> Calculate;
    // Whether the PLC link is in use: only then are values published.
    std::function<bool()> PlcLinkInUse;
    // Publishes a value to the PLC item map: the item (calc/PlcItems.h), the
    // value, and whether it is the item's maximum rather than its value.
    std::function<void(TPlcItem item, double value, bool maximum)> PublishPlcItem;
    // Runs publish, whose PublishPlcItem calls belong together (Apply's five
    // values), so that the item map takes them as one change and saves once.
    // Unset, publish simply runs.
    std::function<void(const std::function<void()> &publish)> PublishBatch;
    // A line for the transaction log.
    std::function<void(const QString &text)> LogString;
    // An error for the operator (the error box); every handler's failure goes here.
    std::function<void(const QString &text)> ShowError;
    // Start-up without a configured port: the operator is asked for one (Setup).
    std::function<void()> RunSetup;
    // After a set-point was refused or not answered, in place of Calculate at
    // the end of the read-back: the calculation on the set-points now in
    // force, as a request whose settings the link saves to config.ini and
    // whose output concentration ("CONC", its maximum and "CONCU") it
    // publishes. Unset or nothing: Calculate runs as after any read-back.
    std::function<std::optional<TApplyRequest>()> InForceRequest;
};

class TDeviceLink : public QObject
{
    Q_OBJECT
  public:
    // record: the device record it decodes into and reads the model, port and
    // full scales from; not owned. addressSet: the stored address set.
    TDeviceLink(TTorvan &record, int addressSet, const TDeviceCallbacks &callbacks,
                QObject *parent = nullptr);
    ~TDeviceLink() override;

    // --- The connection and its clients.
    modbus::TModbusConnection mcConnection;
    modbus::TModbusClient mcTorvanRF, mcTorvanDF, mcTorvanTC, mcTorvan1PT;
    // Set by the temperature controller's first acknowledged write of its control
    // register or the registers before and after the set-point; never cleared.
    bool TCWriteAck = false;

    // The callbacks to the other layers; the PLC link sets its publisher here when it starts.
    TDeviceCallbacks &Callbacks() { return m_callbacks; }
    // The readings of each measurement cycle, for the trend view.
    TTrendRecorder &Trend() { return m_trend; }
    // Whether the output has settled, judged on the readings and set-points
    // as they arrive; the link publishes it as "STABLE" and the trend
    // records it. Its settings come from the composition root.
    TStabilityMonitor &Stability() { return m_stability; }
    const TStabilityMonitor &Stability() const { return m_stability; }
    // Publishes "STABLE" (1 or 0) as the monitor says now. The link does so
    // when it changes; the composition root once the PLC link has started,
    // so a value left in ServerItems.dat from before never stands, and with
    // the alarm word at every alarm check.
    void PublishStable();

    // --- State.
    const TTorvan &Record() const { return m_record; }
    int AddressSet() const { return m_addressSet; }
    // A measured value: temperature, reservoir flow, dilution flow, pressure.
    const TDeviceReading &Reading(TTrendChannel channel) const { return m_freshness.Reading(channel); }
    // Whether each instrument answers, the write sequence's hold and the
    // outcome of the last Apply (DeviceStatus.h); StatusChanged follows each change.
    TDeviceStatus Status() const;
    // The set-point whose write is on the line, its completion awaited (the
    // records tell it as written when the program stops meanwhile).
    std::optional<TInstrument> SetPointOnLine() const;

    // The temperature controller's limits as read back (degC, not rounded),
    // none before the first read-back.
    std::optional<long double> TempLimit(bool upper) const { return m_tempLimits[upper ? 1 : 0]; }
    // The value last published for an item ("RT", "RF", "DF": the set-point
    // read back or applied), whether or not the PLC link is in use; none before.
    std::optional<double> LastPublished(TPlcItem item) const;

    // --- Operations.
    // The device part of the start-up: opens the configured port and starts
    // the read-back. What needs the operator (Setup when no port is
    // configured, the error box when the port cannot be opened) waits for
    // StartLinksOperatorStep, so the PLC link can start in between: a plant's
    // PLC does not wait for someone at the screen.
    void StartLinks();
    void StartLinksOperatorStep();
    void SetDeviceAddresses(int index);
    // Setup confirmed: moves the link to the port, model and address set,
    // opens the port, reads back and stores the three in config.ini. A port
    // that does not open raises EModbusError; then nothing is stored and
    // polling stays stopped.
    void Setup(const TDeviceSetup &setup);
    // Saves the request's settings and, with the port open, writes its
    // set-points (the write sequence), then publishes them. For a PLC write
    // it raises ETorvanError, having saved and sent nothing, when the
    // calculation refused the value, the device port is not open, a number
    // the record keeps is no number or a set-point does not fit its
    // register; like any Apply it raises when config.ini cannot be saved,
    // and with the port open when a number is no number (after the save;
    // polling goes on).
    //
    // A set-point the device refuses (an exception reply) or does not
    // answer, or one that does not fit its register, is not in force: once
    // the write sequence is over the operator gets one error box naming each
    // such set-point and the reason (for a PLC write each is a log line
    // instead), and a read-back follows, which puts the device's own
    // set-points back into the record and the fields.
    void Apply(const TApplyRequest &request);
    // Reads the device's set-points and limits back (nothing while the port is closed).
    void Refresh();
    // The register value Apply writes for a flow set-point as its field shows
    // it: the counts the controller reported at the last read-back when the
    // field still shows that set-point at the same full scale (so Apply right
    // after a read-back writes the device's own counts, whatever the field's
    // decimals), else flow x (32000 / full scale) truncated. Nothing when that
    // does not fit the register.
    std::optional<quint16> FlowSetPointRegister(bool reservoir, long double flow) const;
    void StopDevicePolling();
    // The main window closes: the poll timer stops.
    void StopPollTimer() { m_pollTimer.stop(); }

    // --- Poll machine and reply handlers.
    static constexpr int kPollIntervalMs = 250;
    // The step the next tick runs, and whether the poll timer is running.
    TPollStepId PollStep() const { return m_pollStep; }
    bool PollTimerActive() const { return m_pollTimer.isActive(); }
    // A tick of the poll timer: runs the step's row of the poll table.
    void PollTick();
    void mcTorvanTCHoldingRegistersRead(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                                        quint16 FirstReg, quint16 RegCount, const QList<quint16> &RegValues);
    void mcTorvan1PTInputRegistersRead(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                                       quint16 FirstReg, quint16 RegCount, const QList<quint16> &RegValues);
    void mcTorvanTCSingleRegisterWrite(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                                       quint16 RegAddr, quint16 RegValue);
    void mcTorvanTCTransactionProcessed(modbus::TModbusClient *Sender, const modbus::TTransactionInfo &Info,
                                        quint8 FunctionCode, bool CustomFunction);

    // While the configured port is closed after a loss or a failed open at
    // start-up, it is tried again at this interval (ms).
    static constexpr int kReopenIntervalMs = 5000;
    bool Reopening() const { return m_reopen.isActive(); }

    // A reading goes stale when two measurement cycles have ended without
    // refreshing it, or, while no cycle runs (the write sequence held for the
    // temperature controller's acknowledge, a port lost, a long read-back),
    // when no good reply came for as long as two cycles can take on the
    // model in use: every request waiting out its reply time-out (8 s, or
    // 10.5 s with the pressure transducer's step).
    static constexpr int kReplyTimeoutMs = 1000;
    static constexpr int kStaleAfterCycles = TReadingFreshness::kStaleAfterCycles;
    int StaleAfterMs() const;

    // The write sequence holds for the temperature controller's acknowledge
    // at most this long (ms): by default as long as two measurement cycles
    // can take on the model in use (StaleAfterMs), or the seconds of
    // [Torvan] AckHoldSeconds in config.ini (read at start-up). Then the
    // temperature set-point counts as not taken, the hold ends with a log
    // line and AckHoldEnded, and a read-back follows. Refresh ends it earlier.
    int AckHoldLimitMs() const { return m_ackHoldLimitMs > 0 ? m_ackHoldLimitMs : StaleAfterMs(); }
    // 0 for the default.
    void SetAckHoldLimitMs(int ms) { m_ackHoldLimitMs = ms; }
    static inline const QString kAckHoldSecondsKey = QStringLiteral("AckHoldSeconds");

  signals:
    // After each tick of the poll timer, whatever the tick did (the benchmark
    // and the tests time and count the ticks by it).
    void PollTicked();
    // A good reading arrived (temperature and flows as decoded, pressure in bar).
    void ReadingChanged(TTrendChannel channel, double value);
    // An instrument stayed silent long enough: its reading is gone.
    void ReadingCleared(TTrendChannel channel);
    // A reading was not refreshed in time: what is shown of it is old.
    // ReadingChanged follows with the next good reply.
    void ReadingStale(TTrendChannel channel);
    // A measurement cycle ended; readings it did not refresh for too long
    // have gone stale just before.
    void MeasurementCycleEnded();
    // A set-point read back from the device (temperature, reservoir or
    // dilution flow), rounded to two decimals, a flow to its field's
    // decimals where they are more (four for a litre unit).
    void SetPointRead(TTrendChannel channel, long double value);
    // The temperature controller's limit read back, rounded to whole degrees.
    void TempLimitRead(bool upper, long double bound);
    // A flow controller's unit (the record's unit index changed already).
    void FlowUnitRead(bool reservoir, int unitIdx);
    // A flow controller's full scale that can bound its set-point (finite, above 0).
    void FullScaleRead(bool reservoir, float fullScale);
    // Setup chose a model, previous being the one before (the record's
    // model, labels and applied pressures changed already). Whoever shows
    // the pressure inputs converts them when the units differ
    // (PressureTextForModel) and, when the model differs, recalculates.
    void ModelChanged(TTorvanModel previous);
    // An Apply starts a write sequence (emitted before polling stops for it).
    void WriteSequenceStarted();
    // The write sequence held for the temperature controller's acknowledge
    // longer than AckHoldLimitMs and ended without it: text says so (the
    // log line, for the records and the service's status lines).
    void AckHoldEnded(const QString &text);
    // Setup chose this port, model and address set (emitted before the port
    // opens, so also for a Setup whose port then fails to open).
    void SetupChosen(const TDeviceSetup &setup);
    // A read-back starts (start-up, Setup, Refresh, a port back): Refresh is available.
    void ReadBackStarted();
    // Refresh waits before its read-back: Refresh is not available meanwhile.
    void RefreshStarted();
    // What Status() gives changed: an instrument stopped or started
    // answering, the write sequence began or ended holding for the
    // acknowledge, an Apply began, a set-point of it was taken or not, the model.
    void StatusChanged();

  private:
    // Sets the step the next tick runs and starts the poll timer.
    void StartPollingAt(TPollStepId step);
    // The step for the model in use (a step the model lacks gives way to the next).
    TPollStepId StepOnModel(TPollStepId step) const;
    // Runs the request of a poll step's row; false when it sent nothing.
    bool SendPollRequest(const TPollStep &row);
    modbus::TModbusClient *PollClient(TPollClient client);
    // Queue the write of a set-point; false (reported) when it does not fit the register.
    bool WriteFlowSetPoint(modbus::TModbusClient &client, quint16 reg, const TFieldValue &flow,
                           bool reservoir, const QString &what);
    bool WriteTempSetPoint(modbus::TModbusClient &client, quint16 reg);
    // A set-point of the write sequence that is not in force: logged at once
    // for a PLC write, kept for the operator's box at the sequence's end.
    void SetPointFailed(const QString &text);
    // The write sequence has sent its last write: what failed is reported
    // and read back; else the measurement cycle follows.
    void WriteSequenceDone();
    // Shows the operator's box of the set-points not in force, before a
    // read-back: the one at the sequence's end, or one that replaces a
    // sequence that did not end (held for the acknowledge).
    void ReportSetPointFailures();
    // Raises when a PLC write cannot be carried out (see Apply).
    void CheckPlcApply(const TApplyRequest &request);
    // The read-back after a set-point not in force ends here: what is in
    // force is saved and its concentration published (InForceRequest).
    void RestoreInForce();
    // Publishes an Apply's output concentration: "CONC", its maximum, "CONCU".
    void PublishOutput(const TApplyRequest &request);
    void Publish(TPlcItem item, double value, bool maximum);
    bool PlcLinkInUse() const;
    void GoodReading(TTrendChannel channel, double value);
    void ClearReading(TTrendChannel channel);
    void MarkStale(TTrendChannel channel);
    // A measurement cycle ended: a reading it did not refresh counts a cycle missed.
    void CycleEnded();
    // The stale check's tick: readings without a good reply for StaleAfterMs.
    void CheckStaleReadings();
    void SetFlowUnit(bool reservoir, int unitIdx);
    void SetFullScale(bool reservoir, float fullScale);
    void StartReadBack();
    // The last Apply as it starts: each set-point as in force and as requested.
    TApplyRecord ApplyRecordOf(const TApplyRequest &request) const;
    void ConnectionClosed();
    void TryReopen();
    void ShowError(const QString &text);
    // The hold for the acknowledge lasted AckHoldLimitMs: it ends (see AckHoldLimitMs).
    void EndAckHold();
    // Runs a handler; an exception that leaves it goes to the operator's error box.
    template <class F> void Handle(F &&handler);

    TTorvan &m_record;
    int m_addressSet = 0;
    TDeviceCallbacks m_callbacks;
    TTrendRecorder m_trend;
    TStabilityMonitor m_stability;
    // The readings, timed on m_sinceStart; the stale check runs while one holds a value.
    TReadingFreshness m_freshness;
    QElapsedTimer m_sinceStart;
    QTimer m_staleCheck;
    // The poll timer: each tick runs one step; stopped while a step's request is on the line.
    QTimer m_pollTimer;
    TPollStepId m_pollStep = pollReadBack;
    QTimer m_reopen;
    bool m_closingOnPurpose = false;
    // Since when the write sequence holds for the acknowledge (m_sinceStart ms).
    std::optional<qint64> m_heldSinceMs;
    int m_ackHoldLimitMs = 0;
    std::array<std::optional<long double>, 2> m_tempLimits;
    std::array<std::optional<double>, kPlcItems.size()> m_published;
    // Left by StartLinks for StartLinksOperatorStep.
    bool m_startNeedsSetup = false;
    QString m_startError;
    // The set-points of the last Apply, the write on the line, what failed,
    // and the counts the device holds for each flow.
    TSetPointWrites m_writes;
    // The read-back running follows a set-point that is not in force.
    bool m_readBackAfterFailure = false;
    // Status: each instrument's, the hold, the last Apply.
    TDeviceStatusKeeper m_status{[this] { emit StatusChanged(); }};
};
