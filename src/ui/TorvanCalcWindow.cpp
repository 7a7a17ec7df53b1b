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
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <limits>
#include <utility>

namespace {

const QChar kSoftHyphen(0x00AD);
const QChar kSup1(0x00B9);
const QChar kSup3(0x00B3);
QString PerMinute()
{
    return QStringLiteral("min") + kSoftHyphen + kSup1;
}

const QString kCaption = QStringLiteral("Torvan Hg vapour pressure  concentration");
const QString kReservoirTemp = QStringLiteral("Hg Reservoir Temp (\u00B0C)");

struct FieldSpec
{
    const char *name;
    long double initial;
    int decimals;
    bool trim;
    bool bounded;
    long double lower, upper;
    bool readOnly, red, disabled, noTab;
};

TNumericEdit *MakeField(QWidget *parent, const FieldSpec &s)
{
    auto *e = new TNumericEdit(parent);
    e->setObjectName(QString::fromLatin1(s.name));
    e->SetDecimals(s.decimals);
    e->SetTrim(s.trim);
    if (s.bounded)
        e->SetBounds(s.lower, s.upper);
    if (s.red)
        e->SetTextColor(Qt::red);
    e->SetReadOnly(s.readOnly);
    e->setEnabled(!s.disabled);
    e->SetNoTab(s.noTab);
    e->SetValue(s.initial);
    return e;
}

TCaptionLabel *MakeLabel(QWidget *parent, const char *name, const QString &caption)
{
    auto *l = new TCaptionLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QGroupBox *MakeGroup(QWidget *parent, const char *name, const QString &title)
{
    auto *g = new QGroupBox(title, parent);
    g->setObjectName(QString::fromLatin1(name));
    return g;
}

// One row of a label and its field (or display) on a grid.
void AddRow(QGridLayout *grid, QWidget *label, QWidget *field)
{
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 2, Qt::AlignRight);
}

QGridLayout *MakeGrid(QWidget *owner)
{
    auto *grid = new QGridLayout(owner);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 12);
    grid->setVerticalSpacing(4);
    return grid;
}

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

void TfrmTorvanCalc::BuildControls()
{
    // Group box captions are bold; the type selector keeps the children's fonts.
    setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));

    // --- Torvan Variables panel
    pnlVariables = new QWidget(this);
    pnlVariables->setObjectName(QStringLiteral("pnlVariables"));
    auto *vars = new QVBoxLayout(pnlVariables);

    GroupBox1 = MakeGroup(pnlVariables, "GroupBox1", QStringLiteral("Torvan Variables"));
    auto *g1 = MakeGrid(GroupBox1);
    Label1 = MakeLabel(GroupBox1, "Label1", kReservoirTemp);
    edtTemp = MakeField(GroupBox1, {"edtTemp", 40, 1, true, true, 30, 60, false, false, false, false});
    Label4 = MakeLabel(GroupBox1, "Label4", QStringLiteral("Reservoir Flow (ml ") + PerMinute() + ")");
    edtReservoirFlow =
        MakeField(GroupBox1, {"edtReservoirFlow", 6, 1, true, true, 0, 20, false, false, false, false});
    Label6 = MakeLabel(GroupBox1, "Label6", QStringLiteral("Dilution Flow (l ") + PerMinute() + ")");
    edtDilutionFlow =
        MakeField(GroupBox1, {"edtDilutionFlow", 10, 1, true, true, 0, 20, false, false, false, false});
    Label19 = MakeLabel(GroupBox1, "Label19", QStringLiteral("Permeation Rate (ng/min)"));
    Label19->setEnabled(false);
    edtPermRate =
        MakeField(GroupBox1, {"edtPermRate", 0.06L, 5, true, true, 0, 100, false, false, true, false});
    AddRow(g1, Label1, edtTemp);
    AddRow(g1, Label4, edtReservoirFlow);
    AddRow(g1, Label6, edtDilutionFlow);
    AddRow(g1, Label19, edtPermRate);
    vars->addWidget(GroupBox1);

    Label7 = MakeLabel(pnlVariables, "Label7",
                       QStringLiteral("Diluted Output Concentration (ng l") + kSoftHyphen + kSup1 +
                           QStringLiteral(") (\u00B5g m") + kSoftHyphen + kSup3 + ")");
    QFont bold = Label7->font();
    bold.setBold(true);
    Label7->setFont(bold);
    vars->addWidget(Label7);

    auto *outputRow = new QHBoxLayout;
    edtDilutedOput =
        MakeField(pnlVariables, {"edtDilutedOput", 40.51L, 2, true, false, 0, 0, true, true, false, true});
    Label21 = MakeLabel(pnlVariables, "Label21", QStringLiteral("(actual conditions)"));
    Label21->setEnabled(false);
    edtDilutedOputActual =
        MakeField(pnlVariables, {"edtDilutedOputActual", 0, 2, true, false, 0, 0, true, true, true, true});
    outputRow->addWidget(edtDilutedOput);
    outputRow->addStretch(1);
    outputRow->addWidget(Label21);
    outputRow->addStretch(1);
    outputRow->addWidget(edtDilutedOputActual);
    vars->addLayout(outputRow);

    // The output's expanded uncertainty and a flow too low for its
    // controller, with the button to the whole budget.
    auto *uncertaintyRow = new QHBoxLayout;
    lblUncertainty = new QLabel(pnlVariables);
    lblUncertainty->setObjectName(QStringLiteral("lblUncertainty"));
    lblUncertaintyWarning = new QLabel(pnlVariables);
    lblUncertaintyWarning->setObjectName(QStringLiteral("lblUncertaintyWarning"));
    {
        QPalette red = lblUncertaintyWarning->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        lblUncertaintyWarning->setPalette(red);
    }
    btnBudget = new QPushButton(QStringLiteral("&Uncertainty..."), pnlVariables);
    btnBudget->setObjectName(QStringLiteral("btnBudget"));
    btnBudget->setToolTip(QStringLiteral("Uncertainty budget of the output concentration"));
    // Alt+U opens it; it stays out of the Tab order between the calculator's
    // inputs and the manual-input box, and a click leaves the focus where it is.
    btnBudget->setFocusPolicy(Qt::NoFocus);
    auto *uncertaintyText = new QVBoxLayout;
    uncertaintyText->addWidget(lblUncertainty);
    uncertaintyText->addWidget(lblUncertaintyWarning);
    uncertaintyRow->addLayout(uncertaintyText, 1);
    uncertaintyRow->addWidget(btnBudget, 0, Qt::AlignTop);
    vars->addLayout(uncertaintyRow);

    // The concentration the measured values deliver, beside the one the
    // set-points give; blank while a reading it needs is missing or stale.
    auto *deliveredRow = new QHBoxLayout;
    lblDeliveredCaption = new QLabel(QStringLiteral("Delivered (measured):"), pnlVariables);
    lblDeliveredCaption->setObjectName(QStringLiteral("lblDeliveredCaption"));
    lblDelivered = new QLabel(pnlVariables);
    lblDelivered->setObjectName(QStringLiteral("lblDelivered"));
    lblDelivered->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblDeliveredCaption->setBuddy(lblDelivered);
    deliveredRow->addWidget(lblDeliveredCaption);
    deliveredRow->addWidget(lblDelivered, 1);
    vars->addLayout(deliveredRow);

    cbxAllowInput = new QCheckBox(QStringLiteral("Allow manual input of output concentration"), pnlVariables);
    cbxAllowInput->setObjectName(QStringLiteral("cbxAllowInput"));
    vars->addWidget(cbxAllowInput);

    GroupBox2 = MakeGroup(pnlVariables, "GroupBox2", QStringLiteral("Digital Torvan Readout"));
    auto *g2 = MakeGrid(GroupBox2);
    auto makeLed = [&](const char *name) {
        auto *led = new TLedDisplay(GroupBox2);
        led->setObjectName(QString::fromLatin1(name));
        return led;
    };
    Label13 = MakeLabel(GroupBox2, "Label13", QStringLiteral("Hg Reservoir Temp  (\u00B0C)"));
    ledTemperatureC = makeLed("ledTemperatureC");
    Label16 = MakeLabel(GroupBox2, "Label16", QStringLiteral("Reservoir Flow (ml ") + PerMinute() + ")");
    ledRFlowMfc = makeLed("ledRFlowMfc");
    Label15 = MakeLabel(GroupBox2, "Label15", QStringLiteral("Dilution Flow (l ") + PerMinute() + ")");
    ledDFlowMfc = makeLed("ledDFlowMfc");
    Label20 = MakeLabel(GroupBox2, "Label20", QStringLiteral("Pressure (bar g)"));
    Label20->setEnabled(false);
    ledPressureTrans = makeLed("ledPressureTrans");
    AddRow(g2, Label13, ledTemperatureC);
    AddRow(g2, Label16, ledRFlowMfc);
    AddRow(g2, Label15, ledDFlowMfc);
    AddRow(g2, Label20, ledPressureTrans);
    lblStability = new QLabel(QStringLiteral("Settling"), GroupBox2);
    lblStability->setObjectName(QStringLiteral("lblStability"));
    g2->addWidget(lblStability, g2->rowCount(), 0, 1, -1);
    vars->addWidget(GroupBox2);

    Label14 =
        MakeLabel(pnlVariables, "Label14", QStringLiteral("At standard conditions (1 atm, 20 \u00B0C)"));
    QFont underlined = Label14->font();
    underlined.setUnderline(true);
    Label14->setFont(underlined);
    vars->addWidget(Label14);
    vars->addStretch(1);

    // --- Advanced panel
    pnlAdvanced = new QWidget(this);
    pnlAdvanced->setObjectName(QStringLiteral("pnlAdvanced"));
    auto *adv = new QVBoxLayout(pnlAdvanced);

    GroupBox4 = MakeGroup(pnlAdvanced, "GroupBox4", QStringLiteral("Saturator Conditions"));
    auto *g4 = MakeGrid(GroupBox4);
    Label2 = MakeLabel(GroupBox4, "Label2", QStringLiteral("Atmospheric pressure (in. Hg)"));
    edtPbar = MakeField(GroupBox4, {"edtPbar", 29.96L, kPressureFieldDecimals, kPressureFieldTrim, false, 0,
                                    0, false, false, false, false});
    Label3 = MakeLabel(GroupBox4, "Label3", QStringLiteral("dp"));
    ChemLabel1 = new TChemLabel(QStringLiteral("(in. H2O)"), GroupBox4);
    ChemLabel1->setObjectName(QStringLiteral("ChemLabel1"));
    auto *dpCaption = new QWidget(GroupBox4);
    auto *dpLayout = new QHBoxLayout(dpCaption);
    dpLayout->setContentsMargins(0, 0, 0, 0);
    dpLayout->addWidget(Label3);
    dpLayout->addWidget(ChemLabel1);
    dpLayout->addStretch(1);
    edtDp = MakeField(GroupBox4, {"edtDp", 0, kPressureFieldDecimals, kPressureFieldTrim, false, 0, 0, false,
                                  false, false, false});
    Label5 = MakeLabel(GroupBox4, "Label5", QStringLiteral("Reference Temperature (\u00B0C)"));
    edtRefTemp = MakeField(GroupBox4, {"edtRefTemp", 20, 4, true, false, 0, 0, false, false, false, false});
    AddRow(g4, Label2, edtPbar);
    AddRow(g4, dpCaption, edtDp);
    AddRow(g4, Label5, edtRefTemp);
    adv->addWidget(GroupBox4);

    GroupBox3 = MakeGroup(pnlAdvanced, "GroupBox3", QStringLiteral("At actual reservoir conditions"));
    auto *g3 = MakeGrid(GroupBox3);
    Label10 = MakeLabel(GroupBox3, "Label10", QStringLiteral("Reservoir Flow (ml ") + PerMinute() + ")");
    edtSatFlow =
        MakeField(GroupBox3, {"edtSatFlow", 6.4851L, 6, false, false, 0, 0, true, false, false, true});
    Label11 = MakeLabel(GroupBox3, "Label11",
                        QStringLiteral("Reservoir Output (ng ml") + kSoftHyphen + kSup1 + ")");
    edtSatConc = new QLineEdit(QStringLiteral("6.25E+01"), GroupBox3);
    edtSatConc->setObjectName(QStringLiteral("edtSatConc"));
    edtSatConc->setReadOnly(true);
    edtSatConc->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtSatConc->setMinimumWidth(69);
    {
        QPalette grey = edtSatConc->palette();
        grey.setColor(QPalette::Base, grey.color(QPalette::Button));
        edtSatConc->setPalette(grey);
    }
    lblBasisCaption = MakeLabel(GroupBox3, "lblBasisCaption", QStringLiteral("Saturation basis"));
    lblBasis = new QLabel(GroupBox3);
    lblBasis->setObjectName(QStringLiteral("lblBasis"));
    AddRow(g3, Label10, edtSatFlow);
    AddRow(g3, Label11, edtSatConc);
    AddRow(g3, lblBasisCaption, lblBasis);
    adv->addWidget(GroupBox3);

    auto *results = new QGridLayout;
    results->setColumnStretch(1, 1);
    Label12 = MakeLabel(pnlAdvanced, "Label12", QStringLiteral("Reservoir Output (ng ") + PerMinute() + ")");
    edtSaturator =
        MakeField(pnlAdvanced, {"edtSaturator", 405.4L, 2, true, false, 0, 0, true, true, false, true});
    Label8 = MakeLabel(pnlAdvanced, "Label8",
                       QStringLiteral("Uncorrected output concentration (ng l") + kSoftHyphen + kSup1 + ")");
    edtUncorrectedOput = MakeField(
        pnlAdvanced, {"edtUncorrectedOput", 37.48L, 2, true, false, 0, 0, true, false, false, true});
    Label9 = MakeLabel(pnlAdvanced, "Label9", QStringLiteral("Ratio"));
    edtRatio = MakeField(pnlAdvanced, {"edtRatio", 1.08L, 2, true, false, 0, 0, true, false, false, true});
    AddRow(results, Label12, edtSaturator);
    AddRow(results, Label8, edtUncorrectedOput);
    AddRow(results, Label9, edtRatio);
    adv->addLayout(results);

    gbHumidification = MakeGroup(pnlAdvanced, "gbHumidification", QStringLiteral("Humidification"));
    auto *gh = MakeGrid(gbHumidification);
    Label17 = MakeLabel(gbHumidification, "Label17", QStringLiteral("Water Vapour Concentration (% v/v)"));
    edtWaterVapourConc = MakeField(
        gbHumidification, {"edtWaterVapourConc", 0, 4, true, false, 0, 0, false, false, true, false});
    Label18 = MakeLabel(gbHumidification, "Label18", QStringLiteral("Humidified Channel "));
    edtHumidifiedChan = MakeField(gbHumidification,
                                  {"edtHumidifiedChan", 0, 0, false, true, 0, 0, false, false, true, false});
    AddRow(gh, Label17, edtWaterVapourConc);
    AddRow(gh, Label18, edtHumidifiedChan);
    adv->addWidget(gbHumidification);
    adv->addStretch(1);

    // --- Panels above the tab strip
    pages = new QStackedWidget(this);
    pages->addWidget(pnlVariables);
    pages->addWidget(pnlAdvanced);
    TabSet1 = new QTabBar(this);
    TabSet1->setObjectName(QStringLiteral("TabSet1"));
    TabSet1->setShape(QTabBar::RoundedSouth);
    TabSet1->addTab(QStringLiteral("Torvan Variables"));
    TabSet1->addTab(QStringLiteral("Advanced"));
    TabSet1->setCurrentIndex(0);
    // The Tab key reaches the tab strip (the arrow keys then switch the page);
    // a click on a tab leaves the focus where it is, in the field being left.
    TabSet1->setFocusPolicy(Qt::TabFocus);

    // --- Button column
    auto makeButton = [&](const char *name, const QString &caption, bool enabled, const QString &hint) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(enabled);
        b->setMinimumWidth(78);
        if (!hint.isEmpty())
            b->setToolTip(hint);
        return b;
    };
    btnComPort = makeButton("btnComPort", QStringLiteral("&Setup"), true, {});
    btnRefresh = makeButton("btnRefresh", QStringLiteral("&Refresh"), false, {});
    btnApply = makeButton("btnApply", QStringLiteral("&Apply"), false, {});
    btnApply->setDefault(true);
    btnCalculate = makeButton("btnCalculate", QStringLiteral("Ca&lculate"), true,
                              QStringLiteral("Diluted Output Concentration"));
    btnLink = makeButton("btnLink", QStringLiteral("Link"), false, {});
    btnTrend =
        makeButton("btnTrend", QStringLiteral("&Trend"), true, QStringLiteral("Readings against time"));
    // Alt+E: Alt+R is Refresh.
    btnRecords = makeButton("btnRecords", QStringLiteral("R&ecords..."), true,
                            QStringLiteral("Calibration records: events, Applies, alarms, stable stretches"));
    btnDefault = makeButton("btnDefault", QStringLiteral("&Default"), true, QStringLiteral("Load Default"));
    btnAbout = makeButton("btnAbout", QStringLiteral("A&bout"), true, {});
    btnClose = makeButton("btnClose", QStringLiteral("&Close"), true, {});

    auto *buttons = new QVBoxLayout;
    for (QPushButton *b :
         {btnComPort, btnRefresh, btnApply, btnCalculate, btnLink, btnTrend, btnRecords, btnDefault})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btnAbout);
    buttons->addWidget(btnClose);

    auto *right = new QVBoxLayout;
    right->addWidget(pages, 1);
    right->addWidget(TabSet1);

    auto *top = new QHBoxLayout;
    top->addLayout(buttons);
    top->addLayout(right, 1);

    // --- The status strip below everything
    StatusStrip = new TStatusStrip(this);
    auto *window = new QVBoxLayout(this);
    window->addLayout(top);
    window->addWidget(StatusStrip);
    window->setSizeConstraint(QLayout::SetFixedSize); // a fixed, non-resizable window

    // --- The PLC link's alarm timer
    AlarmTimer = new QTimer(this);
    AlarmTimer->setObjectName(QStringLiteral("AlarmTimer"));
    AlarmTimer->setInterval(10000);

    // Enter handling (default button, Enter on buttons) sees every key first.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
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
        text = QStringLiteral("%1 \u00B1 %2 %3 (k = %4)")
                   .arg(FieldText(value->value, edtDilutedOput->Decimals(), edtDilutedOput->Trim(), sep),
                        conc::TwoDigits(value->expanded, sep), conc::OutputUnit(Torvan1.Model))
                   .arg(TUncertaintyBudget::kCoverage);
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
