#pragma once
// The device link: the Modbus RTU master of the Torvan's RS-485 line.
//
// It owns the connection mcConnection and the four clients (reservoir flow,
// dilution flow, temperature controller, pressure transducer) and runs the
// poll machine (the steps of PollTable.h) on its own poll timer: the
// read-back after start-up, Setup and Refresh, the write sequence after
// Apply, and the endless measurement cycle. The main window keeps the
// controls and state; the link gets exactly those it uses (TDeviceControls,
// TDeviceState) and reaches the other layers through callbacks
// (TDeviceCallbacks).
//
// Everything runs on the user-interface thread; one request is on the line
// at a time: a poll step queues its request with the timer stopped, and the
// request's completion starts the timer again.
#include "calc/GlobalUnit.h"
#include "device/PollTable.h"
#include "device/TrendRecorder.h"
#include "modbus/ModbusClient.h"
#include "modbus/ModbusConnection.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QWidget;
class TCaptionLabel;
class TChemLabel;
class TLedDisplay;
class TNumericEdit;
class TfrmComSelect;

// The window's controls the device link reads and writes.
struct TDeviceControls
{
    QWidget *form = nullptr; // parent of the boxes and the setup dialog
    QPushButton *btnComPort = nullptr, *btnRefresh = nullptr, *btnApply = nullptr;
    // Inputs read by Apply, and those the read-back fills.
    TNumericEdit *edtTemp = nullptr, *edtReservoirFlow = nullptr, *edtDilutionFlow = nullptr,
                 *edtPbar = nullptr, *edtDp = nullptr, *edtRefTemp = nullptr, *edtDilutedOput = nullptr,
                 *edtDilutedOputActual = nullptr, *edtWaterVapourConc = nullptr, *edtHumidifiedChan = nullptr,
                 *edtPermRate = nullptr;
    QLineEdit *edtSatConc = nullptr;
    QCheckBox *cbxAllowInput = nullptr;
    TLedDisplay *ledTemperatureC = nullptr, *ledRFlowMfc = nullptr, *ledDFlowMfc = nullptr,
                *ledPressureTrans = nullptr;
    // Captions that follow the model and the flow units.
    TCaptionLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr,
                  *Label6 = nullptr, *Label7 = nullptr, *Label13 = nullptr, *Label15 = nullptr,
                  *Label16 = nullptr, *Label19 = nullptr, *Label20 = nullptr, *Label21 = nullptr;
    TChemLabel *ChemLabel1 = nullptr;
    QTabBar *TabSet1 = nullptr;
    QStackedWidget *pages = nullptr;
    QWidget *pnlVariables = nullptr;
};

// The window's state fields the device link uses.
struct TDeviceState
{
    TTorvan *Torvan1 = nullptr;
    int *TorvanIndex = nullptr;
    const bool *UsePlcLink = nullptr;
    const bool *PlcWriteRequest = nullptr;
};

// What belongs to other layers.
struct TDeviceCallbacks
{
    // The Calculate button's action.
    std::function<void()> Calculate;
    // Why the last calculation refused the value of a PLC write (its log
    // text), or empty; clears it.
    std::function<QString()> TakeCalcRefusal;
    // The highest output concentration the inverse calculation accepts.
    std::function<float()> CalcMaxOutputConc;
    // Publishes a value to the PLC item map: item name, register address,
    // value, and whether it is the item's maximum rather than its value.
    std::function<void(const QString &tag, quint16 address, double value, bool maximum)> PublishPlcItem;
    // A line for the transaction log.
    std::function<void(const QString &text)> LogString;
};

class TDeviceLink : public QObject
{
    Q_OBJECT
  public:
    TDeviceLink(const TDeviceControls &controls, const TDeviceState &state, const TDeviceCallbacks &callbacks,
                QObject *parent = nullptr);
    ~TDeviceLink() override;

    // --- The connection and its clients.
    modbus::TModbusConnection mcConnection;
    modbus::TModbusClient mcTorvanRF, mcTorvanDF, mcTorvanTC, mcTorvan1PT;
    // Set by the temperature controller's first acknowledged write of its control
    // register or the registers before and after the set-point; never cleared.
    bool TCWriteAck = false;

    // The callbacks to the other layers; the PLC link sets its publisher here when it starts.
    TDeviceCallbacks &Callbacks() { return cb; }
    // The readings of each measurement cycle, for the trend view.
    TTrendRecorder &Trend() { return m_trend; }

    // Runs the setup dialog; returns its result. Replaced by tests to drive the dialog.
    std::function<int(TfrmComSelect &)> RunSetupDialog;

    // --- Operations.
    // The device part of WM_STARTLINKS: opens the configured port and starts
    // the read-back. What needs the operator (Setup when no port is
    // configured, the error box when the port cannot be opened) waits for
    // StartLinksOperatorStep, so the PLC link can start in between: a plant's
    // PLC does not wait for someone at the screen.
    void StartLinks();
    void StartLinksOperatorStep();
    void SetDeviceAddresses(int index);
    void btnComPortClick();
    // For a PLC write (PlcWriteRequest set) Apply raises ETorvanError, having
    // saved and sent nothing, when the calculation refused the value, the
    // device port is not open or a set-point does not fit its register; like
    // any Apply it raises when config.ini cannot be saved. A set-point the
    // device then refuses or does not answer is logged.
    void btnApplyClick();
    void btnRefreshClick();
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

  signals:
    // After each tick of the poll timer, whatever the tick did (the benchmark
    // and the tests time and count the ticks by it).
    void PollTicked();

  private:
    void Recaption();
    // Sets the step the next tick runs and starts the poll timer.
    void StartPollingAt(TPollStepId step);
    // The step for the model in use (a step the model lacks gives way to the next).
    TPollStepId StepOnModel(TPollStepId step) const;
    // Runs the request of a poll step's row; false when it sent nothing.
    bool SendPollRequest(const TPollStep &row);
    modbus::TModbusClient *PollClient(TPollClient client);
    // Queue the write of a set-point; false (reported) when it does not fit the register.
    bool WriteFlowSetPoint(modbus::TModbusClient &client, quint16 reg, TNumericEdit *field, float fullScale,
                           const QString &what);
    bool WriteTempSetPoint(modbus::TModbusClient &client, quint16 reg);
    void ReportUnwritable(const QString &text);
    // Raises when a PLC write cannot be carried out (see btnApplyClick).
    void CheckPlcApply();
    // Remembers a set-point write queued for a PLC's write sequence.
    void NotePlcSetPoint(modbus::TModbusClient &client, const QString &what, const QString &text);
    void Publish(const QString &tag, double value, bool maximum);
    void SetFlowUnit(bool reservoir, int unitIdx);
    void SetFullScale(bool reservoir, float fullScale);
    void StartReadBack();
    void ConnectionClosed();
    void TryReopen();
    // Runs a handler; an exception that leaves it is shown in the error box.
    template <class F> void Handle(F &&handler);

    TDeviceControls c;
    TTorvan &t;
    TDeviceState s;
    TDeviceCallbacks cb;
    TTrendRecorder m_trend;
    // The poll timer: each tick runs one step; stopped while a step's request is on the line.
    QTimer m_pollTimer;
    TPollStepId m_pollStep = pollReadBack;
    QTimer m_reopen;
    bool m_closingOnPurpose = false;
    // Left by StartLinks for StartLinksOperatorStep.
    bool m_startNeedsSetup = false;
    QString m_startError;
    bool m_writeForPlc = false; // the write sequence running was started by a PLC write
    // The set-point write of a PLC's write sequence on the line: its client and what it is.
    modbus::TModbusClient *m_plcSetPointClient = nullptr;
    QString m_plcSetPoint;
};
