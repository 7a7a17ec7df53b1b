// The main window's controls: its fields, captions, groups, buttons and
// pages, built in code with the names, captions, decimals and bounds the
// handlers and the tests refer to. The window's behaviour is in
// TorvanCalcWindow.cpp.
#include "TorvanCalcWindow.h"

#include "device/DeviceNumbers.h"
#include "widgets/ElidedLabel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Stands in for the minus sign of an exponent: put before kSup1 or kSup3 it makes the raised -1 or
// -3 of the unit captions, so both characters always go in together.
const QChar kSoftHyphen(0x00AD);
const QChar kSup1(0x00B9);
const QChar kSup3(0x00B3);
// Gives only the unit's tail. Callers put the volume or mass unit and the opening bracket before
// it and add the closing bracket themselves, as in "(ml " + PerMinute() + ")".
QString PerMinute()
{
    return QStringLiteral("min") + kSoftHyphen + kSup1;
}

// Only Label1 uses this text. Label13 in the readout group has its own literal, with two spaces
// before the bracket, so an edit here does not reach it.
const QString kReservoirTemp = QStringLiteral("Hg Reservoir Temp (\u00B0C)");

// The settings of one numeric field, filled by position in the calls below, so the order of the
// members matters: swapped bools would still compile. For example {"edtTemp", 40, 1, true, true,
// 30, 60, false, false, false, false} starts at 40 with 1 decimal, trim on, bounds 30 to 60, and
// is editable, in the normal colour, enabled and in the Tab order.
struct FieldSpec
{
    const char *name;
    long double initial;
    int decimals;
    bool trim;
    bool bounded;
    // Read only when bounded is true. Fields without bounds pass 0, 0 here just to fill the
    // positions before the four flags that follow.
    long double lower, upper;
    // readOnly and disabled are independent: edtPermRate is disabled but not read-only,
    // edtSaturator is read-only but enabled. Each read-only field made below also sets noTab,
    // which keeps the results out of the way of someone tabbing through the inputs.
    bool readOnly, red, disabled, noTab;
};

// Turns a FieldSpec into a field owned by parent. The value goes in last, when decimals, trim and
// bounds are already in place, so keep SetValue at the end when adding a setting.
TNumericEdit *MakeField(QWidget *parent, const FieldSpec &s)
{
    auto *e = new TNumericEdit(parent);
    // The object name repeats the member's name in the window class; a lookup by name depends on
    // that, so rename both together.
    e->setObjectName(QString::fromLatin1(s.name));
    e->SetDecimals(s.decimals);
    e->SetTrim(s.trim);
    // Without bounds the call is skipped altogether, rather than made with 0, 0, and the field
    // keeps the widget's own default.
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
    // Read once, before anything is added: after the label is in, rowCount() would already give
    // the next row and the field would land one line lower. An empty QGridLayout reports one row,
    // so the first pair goes to row 1 and row 0 stays empty.
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    // The alignment keeps the field at its preferred width against the right edge; without it the
    // field would fill the cell.
    grid->addWidget(field, row, 2, Qt::AlignRight);
}

// Makes the three-column grid AddRow expects: caption in 0, field in 2, and an empty column 1 that
// takes the spare width and keeps at least 12 pixels between them. The grid becomes owner's
// layout, so call it once for each group box.
QGridLayout *MakeGrid(QWidget *owner)
{
    auto *grid = new QGridLayout(owner);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 12);
    grid->setVerticalSpacing(4);
    return grid;
}

} // namespace

// Must run once before anything touches the controls, as nearly all the control pointers have no
// initial value in the header. Each control has a Qt parent under this window, which deletes it.
// No Tab order is set here, so Qt's default applies, the order of construction: moving a MakeField
// call also moves its field in the Tab sequence.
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
    // Disabled together with its caption Label19, so that the whole row looks greyed out. It still
    // holds its starting rate of 0.06, with 5 decimals.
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

    // The two stretches of equal weight keep Label21 midway between the output field and the
    // actual-conditions field.
    auto *outputRow = new QHBoxLayout;
    // Starts read-only, which matches cbxAllowInput starting unticked. Change one starting state
    // and the other has to follow.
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
        // WindowText is the role a QLabel draws its text in; the rest of the palette stays as
        // inherited.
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
    // The stretch gives the two stacked texts all the spare width, while the button stays level
    // with the upper one.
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
    // The caption has no ampersand, so the buddy adds no shortcut; it ties the caption to its
    // value for accessibility tools.
    lblDeliveredCaption->setBuddy(lblDelivered);
    deliveredRow->addWidget(lblDeliveredCaption);
    deliveredRow->addWidget(lblDelivered, 1);
    vars->addLayout(deliveredRow);

    cbxAllowInput = new QCheckBox(QStringLiteral("Allow manual input of output concentration"), pnlVariables);
    cbxAllowInput->setObjectName(QStringLiteral("cbxAllowInput"));
    vars->addWidget(cbxAllowInput);

    GroupBox2 = MakeGroup(pnlVariables, "GroupBox2", QStringLiteral("Digital Torvan Readout"));
    auto *g2 = MakeGrid(GroupBox2);
    // Parents each display to GroupBox2, so the group has to exist before the first call.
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
    // Its text changes while the fixed window shows it: cut, never widening the window.
    lblStability = new TElidedLabel(QStringLiteral("Settling"), GroupBox2);
    lblStability->setObjectName(QStringLiteral("lblStability"));
    // rowCount() is the first free row below the four LED rows, and the column span of -1
    // stretches the label to the grid's right edge. Add further LED rows above this line, or they
    // will appear under the stability text.
    g2->addWidget(lblStability, g2->rowCount(), 0, 1, -1);
    vars->addWidget(GroupBox2);

    Label14 =
        MakeLabel(pnlVariables, "Label14", QStringLiteral("At standard conditions (1 atm, 20 \u00B0C)"));
    QFont underlined = Label14->font();
    underlined.setUnderline(true);
    Label14->setFont(underlined);
    vars->addWidget(Label14);
    // The stacked pages share the size of the larger one; this stretch takes up the spare height
    // at the bottom, so the controls stay together at the top.
    vars->addStretch(1);

    // --- Advanced panel
    pnlAdvanced = new QWidget(this);
    pnlAdvanced->setObjectName(QStringLiteral("pnlAdvanced"));
    auto *adv = new QVBoxLayout(pnlAdvanced);

    GroupBox4 = MakeGroup(pnlAdvanced, "GroupBox4", QStringLiteral("Saturator Conditions"));
    auto *g4 = MakeGrid(GroupBox4);
    Label2 = MakeLabel(GroupBox4, "Label2", QStringLiteral("Atmospheric pressure (in. Hg)"));
    // Decimals and trim of edtPbar and edtDp come from the shared pressure constants, not from
    // literals, so a change to those constants alters both fields at once.
    edtPbar = MakeField(GroupBox4, {"edtPbar", 29.96L, kPressureFieldDecimals, kPressureFieldTrim, false, 0,
                                    0, false, false, false, false});
    Label3 = MakeLabel(GroupBox4, "Label3", QStringLiteral("dp"));
    ChemLabel1 = new TChemLabel(QStringLiteral("(in. H2O)"), GroupBox4);
    ChemLabel1->setObjectName(QStringLiteral("ChemLabel1"));
    // AddRow takes a single widget for the caption, so "dp" and its unit are wrapped in one. The
    // layout takes both labels over as children of the wrapper, and zero margins keep the text in
    // line with the captions above and below.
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
    // The starting results on this page fit together: 6.4851 ml/min at 62.5 ng/ml gives about 405
    // ng/min, which in roughly 10 l/min is about 40.5 ng/l, and 40.51 / 37.48 is the ratio 1.08.
    // Change one starting value and the others no longer agree with it.
    edtSatFlow =
        MakeField(GroupBox3, {"edtSatFlow", 6.4851L, 6, false, false, 0, 0, true, false, false, true});
    Label11 = MakeLabel(GroupBox3, "Label11",
                        QStringLiteral("Reservoir Output (ng ml") + kSoftHyphen + kSup1 + ")");
    // A plain line edit, since its text is in exponent form (6.25E+01 is 62.5). It does not pass
    // through MakeField, so read-only state, alignment and colour are set by hand here.
    edtSatConc = new QLineEdit(QStringLiteral("6.25E+01"), GroupBox3);
    edtSatConc->setObjectName(QStringLiteral("edtSatConc"));
    edtSatConc->setReadOnly(true);
    edtSatConc->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edtSatConc->setMinimumWidth(69);
    {
        QPalette grey = edtSatConc->palette();
        // Read-only alone does not change a line edit's background; painting Base in the button
        // colour shows that the field takes no input.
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

    // Built without MakeGrid because it is nested in the page's layout and has no owner widget of
    // its own. It still needs the stretch on column 1, as AddRow fills columns 0 and 2 here too.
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
    // The pages go in with the same order as the tabs below, so one index means the same page in
    // both: 0 is the variables, 1 is Advanced. Insert a new page at the same place in each.
    pages->addWidget(pnlVariables);
    pages->addWidget(pnlAdvanced);
    TabSet1 = new QTabBar(this);
    TabSet1->setObjectName(QStringLiteral("TabSet1"));
    // Draws the tabs hanging downwards, to suit a strip that sits under the pages.
    TabSet1->setShape(QTabBar::RoundedSouth);
    TabSet1->addTab(QStringLiteral("Torvan Variables"));
    TabSet1->addTab(QStringLiteral("Advanced"));
    TabSet1->setCurrentIndex(0);
    // The Tab key reaches the tab strip (the arrow keys then switch the page);
    // a click on a tab leaves the focus where it is, in the field being left.
    TabSet1->setFocusPolicy(Qt::TabFocus);

    // --- Button column
    auto makeButton = [&](const char *name, const QString &caption, bool enabled, const QString &hint) {
        // The letter after the ampersand in the caption becomes the Alt shortcut. S, R, A, L, T,
        // E, D, B and C are taken in this column and U by btnBudget; a repeated letter would be
        // ambiguous, and Qt then only moves the focus between the buttons instead of pressing one.
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(enabled);
        b->setMinimumWidth(78);
        if (!hint.isEmpty())
            b->setToolTip(hint);
        return b;
    };
    btnComPort = makeButton("btnComPort", QStringLiteral("&Setup"), true, {});
    // btnRefresh, btnApply and btnLink start disabled, and nothing in this method enables them.
    btnRefresh = makeButton("btnRefresh", QStringLiteral("&Refresh"), false, {});
    btnApply = makeButton("btnApply", QStringLiteral("&Apply"), false, {});
    // Qt presses a default button on Enter only inside a QDialog. In this plain QWidget the flag
    // affects the drawing, and Enter is handled through the event filter installed at the end.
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
    // A new button needs a place in this list, or it stays outside the layout in the window's top
    // left corner. btnAbout and btnClose are left out because they go below the stretch, at the
    // foot of the column.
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
    // The window follows its layout's size hint, also when the hint changes later, so a longer
    // text in a plain QLabel can make the whole window grow.
    window->setSizeConstraint(QLayout::SetFixedSize); // a fixed, non-resizable window

    // --- The PLC link's alarm timer
    AlarmTimer = new QTimer(this);
    AlarmTimer->setObjectName(QStringLiteral("AlarmTimer"));
    // 10000 ms, so one tick every 10 s once started. Only the interval is set here; the timer does
    // not run yet.
    AlarmTimer->setInterval(10000);

    // Enter handling (default button, Enter on buttons) sees every key first.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}
