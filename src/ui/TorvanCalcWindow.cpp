#include "TorvanCalcWindow.h"

#include "UncertaintyBudget.h"
#include "calc/FloatText.h"
#include "calc/TransactionLogSink.h"
#include "device/DeviceNumbers.h"
#include "device/ModelCaptions.h"
#include "device/StartupRecord.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "settings/TorvanSettings.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <limits>
#include <utility>

namespace {

const QString kCaption = QStringLiteral("Torvan Hg vapour pressure  concentration");

} // namespace

template <class F> void TfrmTorvanCalc::Handle(F &&handler)
{
    ShowErrorsOf(this, std::forward<F>(handler));
}

TfrmTorvanCalc::TfrmTorvanCalc(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmTorvanCalc"));
    setWindowTitle(kCaption);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildControls();
    TCalcFields fields(this, edtTemp, edtReservoirFlow, edtDilutionFlow, edtPermRate, edtDilutedOput,
                       edtDilutedOputActual, edtPbar, edtDp, edtRefTemp, edtSatFlow, edtSaturator,
                       edtUncorrectedOput, edtRatio, edtSatConc, cbxAllowInput, btnApply, &Torvan1,
                       [this](const QString &text) { LogString(text); });
    fields.lblBasis = lblBasis;
    fields.lblUncertainty = lblUncertainty;
    fields.lblUncertaintyWarning = lblUncertaintyWarning;
    fields.lblConditions = Label14;
    Calc.SetFields(fields);
    Calc.BudgetChanged = [this] {
        if (frmUncertaintyBudget)
            frmUncertaintyBudget->ShowBudget(Calc.Budget(), TNumericEdit::DecimalSeparator());
    };
    ConnectHandlers();
    FormCreate();
}

TfrmTorvanCalc::~TfrmTorvanCalc()
{
    disconnect(m_focusChanges);
    FormDestroy();
}

QString TfrmTorvanCalc::IniFileName()
{
    return ConfigFileName();
}

void TfrmTorvanCalc::LogString(const QString &text)
{
    if (m_log)
        m_log->LogString(text);
}

TDeviceControls TfrmTorvanCalc::DeviceControls()
{
    TDeviceControls c;
    c.form = this;
    c.btnComPort = btnComPort;
    c.btnRefresh = btnRefresh;
    c.btnApply = btnApply;
    c.edtTemp = edtTemp;
    c.edtReservoirFlow = edtReservoirFlow;
    c.edtDilutionFlow = edtDilutionFlow;
    c.edtPbar = edtPbar;
    c.edtDp = edtDp;
    c.edtRefTemp = edtRefTemp;
    c.edtDilutedOput = edtDilutedOput;
    c.edtDilutedOputActual = edtDilutedOputActual;
    c.edtWaterVapourConc = edtWaterVapourConc;
    c.edtHumidifiedChan = edtHumidifiedChan;
    c.edtPermRate = edtPermRate;
    c.edtSatConc = edtSatConc;
    c.cbxAllowInput = cbxAllowInput;
    c.ledTemperatureC = ledTemperatureC;
    c.ledRFlowMfc = ledRFlowMfc;
    c.ledDFlowMfc = ledDFlowMfc;
    c.ledPressureTrans = ledPressureTrans;
    c.Label1 = Label1;
    c.Label2 = Label2;
    c.Label3 = Label3;
    c.Label4 = Label4;
    c.Label6 = Label6;
    c.Label7 = Label7;
    c.Label13 = Label13;
    c.Label15 = Label15;
    c.Label16 = Label16;
    c.Label19 = Label19;
    c.Label20 = Label20;
    c.Label21 = Label21;
    c.ChemLabel1 = ChemLabel1;
    c.TabSet1 = TabSet1;
    c.pages = pages;
    c.pnlVariables = pnlVariables;
    return c;
}

TApplyCalculation TfrmTorvanCalc::ApplyCalculation()
{
    TApplyCalculation calculation;
    calculation.Calculate = [this](TApplyOrigin origin) { btnCalculateClick(origin); };
    calculation.TakeCalcRefusal = [this] { return Calc.TakePlcRefusal(); };
    calculation.CalcMaxOutputConc = [this] { return Calc.CalcMaxOutputConc(); };
    calculation.OutputUncertainty = [this] {
        return Calc.Budget() ? double(Calc.Budget()->expanded) : std::numeric_limits<double>::quiet_NaN();
    };
    return calculation;
}

void TfrmTorvanCalc::ConnectHandlers()
{
    auto onKey = [this](TNumericEdit *e, void (TfrmTorvanCalc::*h)(int)) {
        connect(e, &TNumericEdit::KeyDown, this, [this, h](int key) { Handle([&] { (this->*h)(key); }); });
    };
    auto onExit = [this](TNumericEdit *e, void (TfrmTorvanCalc::*h)()) {
        connect(e, &TNumericEdit::Exited, this, [this, h] { Handle([&] { (this->*h)(); }); });
    };
    for (TNumericEdit *e : {edtTemp, edtPbar, edtDp, edtRefTemp, edtWaterVapourConc}) {
        onKey(e, &TfrmTorvanCalc::edtTempKeyDown);
        onExit(e, &TfrmTorvanCalc::edtTempExit);
    }
    onKey(edtReservoirFlow, &TfrmTorvanCalc::edtReservoirFlowKeyDown);
    onExit(edtReservoirFlow, &TfrmTorvanCalc::edtReservoirFlowExit);
    for (TNumericEdit *e : {edtDilutionFlow, edtPermRate}) {
        onKey(e, &TfrmTorvanCalc::edtDilutionFlowKeyDown);
        onExit(e, &TfrmTorvanCalc::edtDilutionFlowExit);
    }

    connect(edtSatFlow, &QLineEdit::textChanged, this, [this] { Handle([&] { Calc.edtSatFlowChange(); }); });
    connect(edtSaturator, &QLineEdit::textChanged, this,
            [this] { Handle([&] { Calc.edtSaturatorChange(); }); });
    connect(edtDilutedOput, &QLineEdit::textChanged, this,
            [this] { Handle([&] { Calc.edtDilutedOputChange(); }); });
    connect(edtDilutedOput, &TNumericEdit::KeyDown, this,
            [this](int key) { Handle([&] { Calc.edtDilutedOputKeyDown(key); }); });
    connect(edtDilutedOput, &TNumericEdit::Exited, this,
            [this] { Handle([&] { Calc.edtDilutedOputExit(); }); });
    connect(cbxAllowInput, &QCheckBox::toggled, this, [this] { Handle([&] { Calc.cbxAllowInputClick(); }); });

    connect(btnCalculate, &QPushButton::clicked, this, [this] { Handle([&] { btnCalculateClick(); }); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { Handle([&] { btnDefaultClick(); }); });
    connect(btnAbout, &QPushButton::clicked, this, [this] { Handle([&] { btnAboutClick(); }); });
    connect(btnBudget, &QPushButton::clicked, this, [this] { Handle([&] { btnBudgetClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(TabSet1, &QTabBar::currentChanged, this, [this](int tab) { TabSet1Change(tab); });
    connect(pages, &QStackedWidget::currentChanged, TabSet1, &QTabBar::setCurrentIndex);

    // The pages from anywhere in the window, as in a tabbed dialog: Ctrl+Tab
    // and Ctrl+PgDn to the next, Ctrl+Shift+Tab and Ctrl+PgUp to the one before.
    const auto pageKeys = [this](std::initializer_list<QKeySequence> keys, int step) {
        for (const QKeySequence &key : keys) {
            auto *shortcut = new QShortcut(key, this);
            connect(shortcut, &QShortcut::activated, this, [this, step] { SwitchPage(step); });
        }
    };
    pageKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
    // Shift+Tab comes as Backtab, with or without the Shift modifier.
    pageKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_Backtab),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
             -1);

    // Enter presses the focused button, or Apply from anywhere else: the
    // default-button marking goes with it, so the button Enter would press is
    // always the one drawn as default.
    m_focusChanges = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget *, QWidget *now) { MarkEnterButton(now); });
}

void TfrmTorvanCalc::SwitchPage(int step)
{
    const int count = TabSet1->count();
    if (count > 1)
        TabSet1->setCurrentIndex((TabSet1->currentIndex() + step + count) % count);
}

void TfrmTorvanCalc::MarkEnterButton(QWidget *focus)
{
    if (!focus || focus->window() != this)
        return; // another window, or none: the marking stays as it was
    auto *pressed = qobject_cast<QPushButton *>(focus);
    if (!pressed)
        pressed = btnApply;
    for (QPushButton *b : {btnComPort, btnRefresh, btnApply, btnCalculate, btnLink, btnTrend, btnRecords,
                           btnDefault, btnAbout, btnClose})
        b->setDefault(b == pressed);
}

void TfrmTorvanCalc::FormCreate()
{
    // One read of config.ini; the file is not held open.
    QString readError;
    const TorvanStartupSettings s = [&] {
        const TIniFile ini(IniFileName());
        readError = ini.ReadError();
        return ReadTorvanStartupSettings(ini);
    }();
    Torvan1 = StartupRecord(s);
    TorvanIndex = s.AddressID;
    edtTemp->setText(s.Temp);
    edtPbar->setText(s.Pbar);
    edtDp->setText(s.Dp);
    edtReservoirFlow->setText(s.ReservoirFlow);
    edtRefTemp->setText(s.RefTemp);
    edtDilutionFlow->setText(s.DilutionFlow);
    Calc.SetManualInput(s.AllowConcInput);
    edtWaterVapourConc->setText(s.WaterVapourConc);
    edtHumidifiedChan->setText(s.HumidifiedChannel);
    edtPermRate->setText(s.PermeationRate);

    RelabelForModel(); // the device link sets the addresses of TorvanIndex when it is built
    UsePlcLink = s.UsePlcLink;
    Calc.SetCalcSettings(s.Basis, s.Uncertainty);

    if (Torvan1.Model != tvm_T400L)
        Calc.CalcReservoirConditions();
    Calc.CalcOutputConc();

    // The calculations above enable Apply; nothing has been entered yet.
    btnApply->setEnabled(false);
    for (TLedDisplay *led : {ledTemperatureC, ledRFlowMfc, ledDFlowMfc, ledPressureTrans})
        led->SetText(QString());

    // A file that exists but cannot be read (a folder in its place, no
    // permission, an I/O error) gives the defaults like a missing one, but the
    // operator is told now, before the window shows them, and not only by the
    // first save, which refuses to write over a file it never read.
    if (!readError.isEmpty())
        MessageBoxes().Error(nullptr, UnreadableSettingsText(IniFileName(), readError));
    // An unknown saturation basis or an unusable uncertainty: told once, with
    // what is used instead.
    if (!s.Notices.isEmpty())
        MessageBoxes().Error(nullptr, s.Notices.join(QLatin1Char('\n')));

    QMetaObject::invokeMethod(
        this, [this] { WMAfterCreate(); }, Qt::QueuedConnection);
}

void TfrmTorvanCalc::RelabelForModel()
{
    // At creation the controls show the T400's captions; only what another
    // model changes is relabelled (Setup relabels every caption).
    const TModelCaptions captions = ModelCaptions(Torvan1.Model);
    if (captions.permeation) {
        Label1->SetCaption(captions.temp);
        Label13->SetCaption(captions.temp);
        Label4->SetCaption(captions.flow);
        Label16->SetCaption(captions.flow);
        Label7->SetCaption(captions.output);
        Label19->setEnabled(true);
        edtPermRate->setEnabled(true);
        TabSet1->removeTab(1);
    } else if (captions.transducer) {
        Label21->setEnabled(true);
        edtDilutedOputActual->setEnabled(true);
        Label20->setEnabled(true);
        Label2->SetCaption(captions.pbar);
        Label3->SetCaption(captions.dp);
        ChemLabel1->SetCaption(captions.dpUnit);
    }
}

void TfrmTorvanCalc::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (!m_shown) {
        m_shown = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
    FormShow();
}

void TfrmTorvanCalc::FormShow()
{
    Handle([&] { cbxAllowInput->setChecked(Calc.ManualInput()); });
    QMetaObject::invokeMethod(
        this, [this] { WMStartLinks(); }, Qt::QueuedConnection);
}

void TfrmTorvanCalc::WMAfterCreate()
{
    // Nothing to do: the message marks the end of creation.
}

void TfrmTorvanCalc::WMStartLinks()
{
    emit StartLinks(); // the device link, then the PLC link, attach here from their own layers
}

void TfrmTorvanCalc::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TfrmTorvanCalc::FormClose()
{
    emit Closing();
    AlarmTimer->stop();
}

void TfrmTorvanCalc::FormDestroy()
{
    // The PLC link (the composition root) pauses and deactivates its TCP
    // slave when it goes, before this window.
}

void TfrmTorvanCalc::TabSet1Change(int newTab)
{
    if (newTab == 0)
        pages->setCurrentWidget(pnlVariables);
    else if (newTab == 1)
        pages->setCurrentWidget(pnlAdvanced);
}

bool TfrmTorvanCalc::eventFilter(QObject *watched, QEvent *event)
{
    // Only the widget with the focus acts: a key that widget ignored is
    // passed on to its parents, and must not be handled twice.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->hasFocus()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter on a focused button clicks that button.
            if (auto *button = qobject_cast<QPushButton *>(watched)) {
                if (button->isEnabled())
                    button->click();
                return true;
            }
            // Apply is the default button: while enabled it takes Enter from every field.
            if (btnApply->isEnabled()) {
                btnApply->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Buttons and input fields

void TfrmTorvanCalc::btnCalculateClick(TApplyOrigin origin)
{
    if (Calc.ManualInput()) {
        Calc.CalcFlowFromConc(origin);
        return;
    }
    if (Torvan1.Model != tvm_T400L)
        Calc.CalcReservoirConditions();
    Calc.CalcOutputConc();
}

void TfrmTorvanCalc::btnDefaultClick()
{
    // Values with a fraction take the user's decimal separator, so the
    // fields read them back on a decimal-comma locale too.
    const bool litre = IsLitreBased(Torvan1.RF_UnitIdx);
    if (Torvan1.Model == tvm_T400L) {
        edtTemp->setText(QStringLiteral("50"));
        edtReservoirFlow->setText(litre ? FloatToStrGeneral(0.015L) : QStringLiteral("15"));
        edtDilutionFlow->setText(QStringLiteral("6"));
        edtPermRate->setText(FloatToStrGeneral(0.06L));
        Calc.CalcOutputConc();
        return;
    }
    edtTemp->setText(QStringLiteral("40"));
    edtPbar->setText(FloatToStrGeneral(DefaultPbar(Torvan1.Model)));
    edtDp->setText(QStringLiteral("0"));
    edtReservoirFlow->setText(litre ? FloatToStrGeneral(0.006L) : QStringLiteral("6"));
    edtRefTemp->setText(QStringLiteral("20"));
    edtDilutionFlow->setText(QStringLiteral("10"));
    // The outputs as well, as Calculate does: the reservoir conditions lead on
    // to them only when the flow at actual conditions changes, and the
    // dilution flow may be all that the defaults changed.
    Calc.CalcReservoirConditions();
    Calc.CalcOutputConc();
}

void TfrmTorvanCalc::btnBudgetClick()
{
    if (!frmUncertaintyBudget)
        frmUncertaintyBudget = new TfrmUncertaintyBudget(this);
    frmUncertaintyBudget->ShowBudget(Calc.Budget(), TNumericEdit::DecimalSeparator());
    frmUncertaintyBudget->show();
    frmUncertaintyBudget->raise();
    frmUncertaintyBudget->activateWindow();
}

void TfrmTorvanCalc::SetDeliveredConc(const std::optional<TDeliveredValue> &value)
{
    QString text;
    if (value) {
        // The value as the output field shows its own, the uncertainty to two significant digits.
        const QChar sep = TNumericEdit::DecimalSeparator();
        text = QStringLiteral("%1 \u00B1 %2 %3 (%4)")
                   .arg(FieldText(value->value, edtDilutedOput->Decimals(), edtDilutedOput->Trim(), sep),
                        conc::TwoDigits(value->expanded, sep), conc::OutputUnit(Torvan1.Model),
                        conc::CoverageText(value->basisBias));
    }
    // A plain label draws the unit's soft hyphen as nothing ("µg m³"); the
    // caption's form shows the exponent's minus.
    text = TCaptionLabel::DisplayText(text);
    if (lblDelivered->text() != text)
        lblDelivered->setText(text);
}

void TfrmTorvanCalc::btnAboutClick()
{
    MessageBoxes().Information(this, QStringLiteral("About"), m_aboutText);
}

void TfrmTorvanCalc::edtTempKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        edtTempExit();
}

void TfrmTorvanCalc::edtTempExit()
{
    if (Torvan1.Model != tvm_T400L)
        Calc.CalcReservoirConditions();
}

void TfrmTorvanCalc::edtReservoirFlowKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        edtReservoirFlowExit();
}

void TfrmTorvanCalc::edtReservoirFlowExit()
{
    if (Torvan1.Model == tvm_T400L)
        Calc.CalcOutputConc();
    else
        Calc.CalcReservoirConditions();
}

void TfrmTorvanCalc::edtDilutionFlowKeyDown(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    Calc.CalcOutputConc();
    btnClose->setFocus(Qt::OtherFocusReason); // a button that cannot take the focus is simply skipped
}

void TfrmTorvanCalc::edtDilutionFlowExit()
{
    Calc.CalcOutputConc();
}
