#pragma once
// The main window: the calculator's fields and results, the device readout,
// the button column and the tab strip. It holds its controls and the device
// record; the calculations run through TConcCalc, the device link's state is
// shown by TDevicePanel, and the composition root joins the window to the
// device and PLC links.
#include "ConcCalc.h"
#include "DevicePanel.h"
#include "StatusStrip.h"
#include "calc/GlobalUnit.h"
#include "device/DeliveredConc.h"
#include "widgets/CaptionLabel.h"
#include "widgets/LedDisplay.h"
#include "widgets/NumericEdit.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class TfrmUncertaintyBudget;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class ITransactionLogSink;

class TfrmTorvanCalc : public QWidget
{
    Q_OBJECT
  public:
    // Private window messages, posted (never sent) to the window itself.
    static constexpr int WM_USER = 0x0400;
    static constexpr int WM_STARTLINKS = WM_USER + 300;  // $052C
    static constexpr int WM_AFTERCREATE = WM_USER + 301; // $052D

    explicit TfrmTorvanCalc(QWidget *parent = nullptr);
    ~TfrmTorvanCalc() override;

    // Where failures of PLC requests are logged; not owned. Without one the
    // lines are dropped.
    void SetTransactionLog(ITransactionLogSink *log) { m_log = log; }
    void LogString(const QString &text);
    // The controls the device panel shows the device link's state in, and
    // the calculation Apply runs first.
    TDeviceControls DeviceControls();
    TApplyCalculation ApplyCalculation();

    // Shows the delivered concentration from the measured values and its
    // expanded uncertainty in the output field's unit ("42.2 ± 1.0 µg m­³
    // (k = 2)", on the Torvan basis "(k = 2 plus the basis's bias, added
    // linearly)"); blank without a value.
    void SetDeliveredConc(const std::optional<TDeliveredValue> &value);

    // The text of the About box (it names where the files are kept).
    void SetAboutText(const QString &text) { m_aboutText = text; }

    // --- Button column (btnTrend opens the trend view and btnRecords the
    // Records window, both wired by the composition root)
    QPushButton *btnComPort, *btnRefresh, *btnApply, *btnCalculate, *btnLink, *btnTrend, *btnRecords,
        *btnDefault, *btnAbout, *btnClose;
    // --- Tab strip and its panels
    QTabBar *TabSet1;
    QStackedWidget *pages;
    QWidget *pnlVariables, *pnlAdvanced;
    // --- Torvan Variables
    QGroupBox *GroupBox1, *GroupBox2;
    TCaptionLabel *Label1, *Label4, *Label6, *Label19, *Label7, *Label21, *Label13, *Label16, *Label15,
        *Label20, *Label14;
    TNumericEdit *edtTemp, *edtReservoirFlow, *edtDilutionFlow, *edtPermRate, *edtDilutedOput,
        *edtDilutedOputActual;
    QCheckBox *cbxAllowInput;
    // Beside the output field: its expanded uncertainty, a low-flow warning
    // and the button that opens the budget.
    QLabel *lblUncertainty, *lblUncertaintyWarning;
    QPushButton *btnBudget;
    // The delivered concentration from the measured values, with its caption.
    QLabel *lblDeliveredCaption, *lblDelivered;
    TLedDisplay *ledTemperatureC, *ledRFlowMfc, *ledDFlowMfc, *ledPressureTrans;
    // Under the LEDs: "Stable" or "Settling (...)", set by the composition root.
    QLabel *lblStability;
    // --- Advanced
    QGroupBox *GroupBox4, *GroupBox3, *gbHumidification;
    TCaptionLabel *Label2, *Label3, *Label5, *Label10, *Label11, *Label12, *Label8, *Label9, *Label17,
        *Label18;
    TChemLabel *ChemLabel1;
    TNumericEdit *edtPbar, *edtDp, *edtRefTemp, *edtSatFlow, *edtSaturator, *edtUncorrectedOput, *edtRatio,
        *edtWaterVapourConc, *edtHumidifiedChan;
    QLineEdit *edtSatConc;
    // The saturation basis in use, with the other basis's value beside it.
    TCaptionLabel *lblBasisCaption;
    QLabel *lblBasis;
    // --- The uncertainty budget's window, made when first opened
    TfrmUncertaintyBudget *frmUncertaintyBudget = nullptr;
    // --- The status strip along the bottom (the composition root feeds it the links' state)
    TStatusStrip *StatusStrip;
    // --- The alarm timer (started by the PLC link; the device link has its own poll timer)
    QTimer *AlarmTimer;

    // --- State fields
    TTorvan Torvan1;
    bool UsePlcLink = false;
    int TorvanIndex = 0;

    // The forward and inverse calculations on this window's fields.
    TConcCalc Calc;

    // --- Handlers
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void WMAfterCreate();
    void WMStartLinks();
    void TabSet1Change(int newTab);
    // Calculate: the inverse in manual input, else the forward calculation.
    // A refusal of the inverse is reported as its origin wants (see TConcCalc).
    void btnCalculateClick(TApplyOrigin origin = TApplyOrigin::Operator);
    void btnDefaultClick();
    void btnAboutClick();
    // Opens (or raises) the uncertainty budget's window.
    void btnBudgetClick();
    void edtTempKeyDown(int key);
    void edtTempExit();
    void edtReservoirFlowKeyDown(int key);
    void edtReservoirFlowExit();
    void edtDilutionFlowKeyDown(int key);
    void edtDilutionFlowExit();

    // The window's own handlers get the path of config.ini from here.
    static QString IniFileName();

  signals:
    // WM_STARTLINKS: the device link and then the PLC link start from here.
    void StartLinks();
    // The window closes: the device link stops its poll timer here.
    void Closing();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void BuildControls();
    void ConnectHandlers();
    void RelabelForModel();
    // Ctrl+Tab and its kin: the next (+1) or previous (-1) page of the tab strip.
    void SwitchPage(int step);
    // Draws as default the button that Enter presses with the focus on focus.
    void MarkEnterButton(QWidget *focus);
    // Runs an event handler; an exception that leaves it is shown in the
    // application's error box, as an unhandled handler error is.
    template <class F> void Handle(F &&handler);

    ITransactionLogSink *m_log = nullptr;
    QString m_aboutText;
    bool m_shown = false;
    // The application's focus changes move the default-button marking; cut
    // before the controls go, whose deletion moves the focus again.
    QMetaObject::Connection m_focusChanges;
};
