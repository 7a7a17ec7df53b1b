// The main window driven offscreen through its real widgets: start-up from
// config.ini, the forward and inverse calculations for the three models, the
// messages, the Enter and exit rules and the PLC request path.
#include "calc/FloatText.h"
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"
#include "ui/TorvanCalcWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The captions store the minus of a unit exponent as a soft hyphen, while the text a label draws
// has U+207B in its place. Comparisons with Caption() therefore need this character and
// comparisons with text() the drawn one.
const QString kShy = QString(QChar(0x00AD));

// Each test gets its own temporary program folder, from which the window takes config.ini when it
// starts. A test that needs settings calls WriteConfig first and Open after it; unit index and
// full scale are set on Torvan1 afterwards, followed by a new calculation.
class MainWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The program folder is shared by the whole process, so it has to point to the temporary
        // folder before a window is built.
        SetProgramFolder(dir.path());
    }
    void TearDown() override
    {
        // The window goes first, while the program folder and the locale are still the ones it was
        // opened with.
        window.reset();
        SetProgramFolder(QString());
        // The default locale belongs to the process. Without this, the decimal comma set by the
        // German tests would carry over into tests that expect a point.
        QLocale::setDefault(QLocale::c());
    }

    // Opening with WriteOnly truncates, so a second call in the same test replaces the former
    // settings completely. The text reaches the disk when the file object goes out of scope,
    // before the caller can open a window. A failed ASSERT leaves this helper but does not stop
    // the calling test.
    void WriteConfig(const QByteArray &text)
    {
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // The returned reference is valid until the window is reset or Open is called again. Tests
    // that open a second window reset the first one beforehand, because the assignment below
    // builds the new window before it destroys the old one.
    TfrmTorvanCalc &Open()
    {
        window = std::make_unique<TfrmTorvanCalc>();
        window->SetTransactionLog(&log);
        window->show();
        window->activateWindow();
        // Focus, and with it the exit handlers and hasFocus(), works only in the active window, so
        // the tests wait for it. EXPECT is used because the ASSERT macros need a function that
        // returns void.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QCoreApplication::processEvents();
        return *window;
    }

    // Types a text into a field that has the focus, replacing what it shows.
    static void Type(QWidget *field, const QString &text)
    {
        // Moving the focus may run the exit handler of the field left behind. The text then
        // arrives as key presses (select all, delete, one key per character), so the field sees
        // what a user would do, unlike with setText().
        field->setFocus();
        QCoreApplication::processEvents();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    static QString Fixed(long double v, int decimals, bool trim = true)
    {
        return TNumericEdit::FormatValue(v, decimals, trim, QLatin1Char('.'));
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    RecordingLog log;
    // Declared last and so destroyed first: the window holds a pointer to the log above it.
    std::unique_ptr<TfrmTorvanCalc> window;
};

// The forward chain for the T400 defaults (t 40, RF 6 ml/min, DF 10,
// Pbar 29.96, dp 0, tref 20), worked out by hand with every value read back
// as its field shows it:
//   flow        6 * 29.95 / 29.96 * 313.15 / 293.15 = 6.4072074  -> 6.407207
//   saturator   6.407207 * 62.5 = 400.4504                        -> 400.45
//   uncorrected 62.5 * 6 / (10 + 0.006) = 37.4775                 -> 37.48
//   diluted     62.510151 * 6.4072032 / 10.006 = 40.0275, from the
//               unrounded saturation concentration and flow        -> 40.03
//   ratio       40.03 / 37.48 = 1.0680                            -> 1.07
struct ForwardT400
{
    // The results are kept as the texts the fields show, so that a comparison also covers rounding
    // and the number of decimals.
    QString satFlow, saturator, uncorrected, diluted, ratio;
};

const ForwardT400 kT400Defaults{"6.407207", "400.45", "37.48", "40.03", "1.07"};

// Permeation model, PR 0.06, DF 6, RF 15 ml/min: 0.06 / 6.015 * 1000 = 9.9751.
const QString kPermeationOutput = QStringLiteral("9.98");

// No config.ini is written here, so each value checked below is the default of a missing key.
TEST_F(MainWindowTest, StartsWithoutConfigOnTheDesignedDefaults)
{
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.Torvan1.Model, tvm_T400);
    EXPECT_EQ(w.Torvan1.Port, QStringLiteral("COM0"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Torvan Hg vapour pressure  concentration"));
    EXPECT_EQ(w.edtTemp->text(), "40");
    EXPECT_EQ(w.edtReservoirFlow->text(), "6");
    EXPECT_EQ(w.edtDilutionFlow->text(), "10");
    EXPECT_EQ(w.edtPbar->text(), "29.96");
    EXPECT_EQ(w.edtDp->text(), "0");
    EXPECT_EQ(w.edtRefTemp->text(), "20");
    EXPECT_EQ(w.edtSatConc->text(), "6.25E+01");

    const ForwardT400 &e = kT400Defaults;
    EXPECT_EQ(w.edtSatFlow->text(), e.satFlow);
    EXPECT_EQ(w.edtSaturator->text(), e.saturator);
    EXPECT_EQ(w.edtUncorrectedOput->text(), e.uncorrected);
    EXPECT_EQ(w.edtDilutedOput->text(), e.diluted);
    EXPECT_EQ(w.edtRatio->text(), e.ratio);

    EXPECT_FALSE(w.btnApply->isEnabled());
    EXPECT_FALSE(w.btnRefresh->isEnabled());
    EXPECT_FALSE(w.btnLink->isEnabled());
    EXPECT_TRUE(w.edtDilutedOput->isReadOnly());
    EXPECT_FALSE(w.cbxAllowInput->isChecked());
    for (TLedDisplay *led : {w.ledTemperatureC, w.ledRFlowMfc, w.ledDFlowMfc, w.ledPressureTrans})
        EXPECT_TRUE(led->Text().isEmpty());
    EXPECT_EQ(w.TabSet1->count(), 2);
    EXPECT_EQ(w.pages->currentWidget(), w.pnlVariables);
    // The selected tab decides which page of the stack is shown; the first is the variables page,
    // the second the advanced one.
    w.TabSet1->setCurrentIndex(1);
    EXPECT_EQ(w.pages->currentWidget(), w.pnlAdvanced);
    EXPECT_FALSE(w.isWindow() && w.sizePolicy().horizontalPolicy() == QSizePolicy::Expanding);
    EXPECT_TRUE(boxes.errors.isEmpty());
}

// Caption() must return the text as it was set, while text() holds the form for drawing, with the
// superscript minus or, for formulas, subscript markup. U+00B9 and U+00B3 are the superscript
// digits one and three.
TEST_F(MainWindowTest, UnitCaptionsKeepTheirTextAndShowTheMinusSign)
{
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.Label4->Caption(), QStringLiteral("Reservoir Flow (ml min") + kShy + QChar(0x00B9) + ")");
    // Per litre and per cubic metre: "ng l-1", "ug m-3".
    EXPECT_EQ(w.Label7->Caption(), QStringLiteral("Diluted Output Concentration (ng l") + kShy +
                                       QChar(0x00B9) + ") (\u00B5g m" + kShy + QChar(0x00B3) + ")");
    EXPECT_EQ(w.Label8->Caption(),
              QStringLiteral("Uncorrected output concentration (ng l") + kShy + QChar(0x00B9) + ")");
    EXPECT_EQ(w.Label11->Caption(), QStringLiteral("Reservoir Output (ng ml") + kShy + QChar(0x00B9) + ")");
    EXPECT_EQ(w.Label12->Caption(), QStringLiteral("Reservoir Output (ng min") + kShy + QChar(0x00B9) + ")");
    // On screen the soft hyphen is drawn as a superscript minus: "min⁻¹".
    EXPECT_EQ(w.Label4->text(), QStringLiteral("Reservoir Flow (ml min\u207B\u00B9)"));
    EXPECT_EQ(w.ChemLabel1->Caption(), QStringLiteral("(in. H2O)"));
    EXPECT_TRUE(w.ChemLabel1->text().contains(QStringLiteral("H<sub>2</sub>O")));
}

TEST_F(MainWindowTest, LitreBasedReservoirUnitGivesTheSameResults)
{
    TfrmTorvanCalc &w = Open();
    // A litre-based reservoir controller of 0.02 l/min: 0.006 l/min is 9600
    // of its counts (of 20 l/min it would be 9.6, written as 10: 0.00625).
    w.Torvan1.RF_UnitIdx = 7; // (l min-1)
    w.Torvan1.RFMaxVol = 0.02f;
    // The same flow as the default 6 ml/min, written in litres, so the results have to equal the
    // T400 defaults.
    w.edtReservoirFlow->setText("0.006");
    w.btnCalculate->click();
    const ForwardT400 &e = kT400Defaults;
    EXPECT_EQ(w.edtSatFlow->text(), e.satFlow);
    EXPECT_EQ(w.edtSaturator->text(), e.saturator);
    EXPECT_EQ(w.edtUncorrectedOput->text(), e.uncorrected);
    EXPECT_EQ(w.edtDilutedOput->text(), e.diluted);

    // Indices 4 and 9 (cubic metres) take the millilitre formulas.
    w.Torvan1.RF_UnitIdx = 4;
    w.edtReservoirFlow->setText("6");
    w.btnCalculate->click();
    EXPECT_EQ(w.edtDilutedOput->text(), e.diluted);
}

TEST_F(MainWindowTest, PermeationModelRelabelsAndComputesFromThePermeationRate)
{
    // No permeation rate is given, so the expected 9.98 also depends on its default of 0.06. The
    // reservoir flow is in ml/min and the dilution flow in l/min: 15 ml/min adds 0.015 to the 6.
    WriteConfig("[Torvan]\nModel=tvm_T400L\nTemp=50\nReservoirFlow=15\nDilutionFlow=6\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.TabSet1->count(), 1);
    EXPECT_EQ(w.TabSet1->tabText(0), "Torvan Variables");
    EXPECT_TRUE(w.edtPermRate->isEnabled());
    EXPECT_TRUE(w.Label19->isEnabled());
    EXPECT_EQ(w.Label1->Caption(), QStringLiteral("Permeation Tube Temp (\u00B0C)"));
    EXPECT_EQ(w.Label16->Caption(), QStringLiteral("Permeation Tube Flow "));
    EXPECT_EQ(w.Label7->Caption(),
              QStringLiteral("Diluted Output Concentration (ng m") + kShy + QChar(0x00B3) + ")");
    EXPECT_EQ(w.Torvan1.RF_Label, QStringLiteral("Permeation Tube Flow "));
    EXPECT_EQ(w.edtDilutedOput->text(), kPermeationOutput);

    // Enter in the reservoir flow recomputes the output from the permeation
    // rate: 0.06 / 6.030 * 1000 = 9.9502.
    Type(w.edtReservoirFlow, "30");
    // Enter reaches the action of the field only while Apply is disabled; with Apply enabled it
    // would click that button instead.
    QTest::keyClick(w.edtReservoirFlow, Qt::Key_Return);
    EXPECT_EQ(w.edtDilutedOput->text(), "9.95");
}

TEST_F(MainWindowTest, PressureTransducerModelUsesBarAndShowsActualConditions)
{
    WriteConfig("[Torvan]\nModel=tvm_T400X\nPbar=1.01325\nDp=0\nRefTemp=40\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.Label2->Caption(), QStringLiteral("Atmospheric pressure (bar a)"));
    EXPECT_EQ(w.Label3->Caption(), QStringLiteral("Reservoir pressure (bar g)"));
    EXPECT_TRUE(w.ChemLabel1->Caption().isEmpty());
    EXPECT_TRUE(w.edtDilutedOputActual->isEnabled());
    EXPECT_TRUE(w.Label20->isEnabled());
    EXPECT_EQ(w.TabSet1->count(), 2);
    // With standard pressure and the reference temperature equal to t the
    // flow stays 6 * 1.01325 / 1.01325 * 313.15 / 313.15 = 6, the reservoir
    // output 6 * 62.5 = 375, and both outputs are 62.51015 * 6 / 10.006 =
    // 37.4836.
    EXPECT_EQ(w.edtSatFlow->Value(), 6);
    EXPECT_EQ(w.edtDilutedOput->text(), "37.48");
    EXPECT_EQ(w.edtDilutedOputActual->text(), "37.48");

    // Raising dp lowers the flow at actual conditions by Pbar / (dp + Pbar):
    // 6 * 1.01325 / 2.0265 = 3; the diluted output halves to 18.7418.
    w.edtDp->setText("1.01325");
    w.btnCalculate->click();
    EXPECT_EQ(w.edtSatFlow->Value(), 3);
    // The divisor keeps the entered 6 ml/min, not the 3 at actual conditions: 62.51015 * 3 / (10 +
    // 0.006) = 18.7418. With 0.003 in its place the result would be 18.7474 and show as 18.75.
    EXPECT_EQ(w.edtDilutedOput->text(), "18.74");
    // The output at actual conditions does not follow the reservoir pressure: it stays at 37.4836,
    // here twice the 18.7418 above.
    EXPECT_EQ(w.edtDilutedOputActual->text(), "37.48");

    // Default gives the standard atmosphere in bar.
    w.btnDefault->click();
    EXPECT_EQ(w.edtPbar->text(), "1.01325");
}

TEST_F(MainWindowTest, DefaultButtonFollowsModelAndUnit)
{
    TfrmTorvanCalc &w = Open();
    w.edtTemp->setText("55");
    // Indices 0 and 3 are litre-based units, so the default flows of 6 and 15 ml/min must appear
    // as 0.006 and 0.015.
    w.Torvan1.RF_UnitIdx = 0;
    w.btnDefault->click();
    EXPECT_EQ(w.edtTemp->text(), "40");
    EXPECT_EQ(w.edtReservoirFlow->text(), "0.006");
    EXPECT_EQ(w.edtSatConc->text(), "6.25E+01");

    // From here on the reference w is dangling; the second half works with l alone.
    window.reset();
    WriteConfig("[Torvan]\nModel=tvm_T400L\n");
    TfrmTorvanCalc &l = Open();
    l.Torvan1.RF_UnitIdx = 3;
    l.btnDefault->click();
    EXPECT_EQ(l.edtTemp->text(), "50");
    EXPECT_EQ(l.edtReservoirFlow->text(), "0.015");
    EXPECT_EQ(l.edtDilutionFlow->text(), "6");
    // 0.015 l/min is the same flow as 15 ml/min, so the output equals the one worked out for the
    // permeation model: 0.06 / 6.015 * 1000.
    EXPECT_EQ(l.edtDilutedOput->text(), kPermeationOutput);
}

TEST_F(MainWindowTest, InverseGivesBackTheReservoirFlow)
{
    TfrmTorvanCalc &w = Open();
    const QString shownFor6 = w.edtDilutedOput->text();
    // Ticking the box turns the calculation round: the output becomes the input, the reservoir
    // flow becomes the read-only result, and the focus moves to the output field.
    w.cbxAllowInput->setChecked(true);
    EXPECT_TRUE(w.Calc.ManualInput());
    EXPECT_FALSE(w.edtDilutedOput->isReadOnly());
    EXPECT_TRUE(w.edtReservoirFlow->isReadOnly());
    EXPECT_TRUE(w.edtDilutedOput->hasFocus());

    // A wrong flow is put in first, so the test cannot pass merely because the old 6 was left
    // standing.
    w.edtReservoirFlow->setText("3");
    w.edtDilutedOput->setText(shownFor6);
    w.btnCalculate->click();
    // 40.03 (40.0275 rounded) asks for 10 / (29.95 * 313.15 / 293.15 *
    // 62.51015 / (40.03 * 29.96) - 0.001) = 6.00037 ml/min, 9600.59 counts of
    // 20 ml/min: 9601 are written, which deliver 40.03 again.
    EXPECT_EQ(std::lround(double(w.edtReservoirFlow->Value()) * 1600), 9601)
        << w.edtReservoirFlow->text().toStdString();
    EXPECT_EQ(w.edtDilutedOput->text(), shownFor6);
    EXPECT_TRUE(w.btnApply->isEnabled());
    EXPECT_TRUE(boxes.errors.isEmpty());

    // Clearing the box gives the fields their former roles back.
    w.cbxAllowInput->setChecked(false);
    EXPECT_TRUE(w.edtDilutedOput->isReadOnly());
    EXPECT_FALSE(w.edtReservoirFlow->isReadOnly());
}

TEST_F(MainWindowTest, InverseSolvesTheForwardCalculationOfEachModelAndUnit)
{
    struct Case
    {
        const char *config;
        int unitIdx;
        const char *flow;
    };
    // The cases differ in pressure unit and flow unit. Index 5 takes millilitres, 7 and 0 take
    // litres, so 0.5 and 1.5 are far larger flows than the 6 of the first case.
    const Case cases[] = {
        {"[Torvan]\nModel=tvm_T400X\nPbar=0.98\nDp=0.05\n", 5, "6"}, // bar values, 1.01325 bar standard
        {"[Torvan]\nModel=tvm_T400\n", 7, "0.5"},                    // litres per minute
        {"[Torvan]\nModel=tvm_T400X\nPbar=1.01325\n", 0, "1.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        window.reset();
        WriteConfig(c.config);
        TfrmTorvanCalc &w = Open();
        // The unit is changed behind the window's back, so the flow must be entered again and
        // Calculate clicked before the output belongs to the new unit.
        w.Torvan1.RF_UnitIdx = c.unitIdx;
        w.edtReservoirFlow->setText(c.flow);
        w.btnCalculate->click();
        const QString shown = w.edtDilutedOput->text();

        w.cbxAllowInput->setChecked(true);
        w.edtReservoirFlow->setText("3");
        w.edtDilutedOput->setText(shown);
        w.btnCalculate->click();
        // Compared as text, without a tolerance: although the inverse starts from the rounded
        // output, it must end on the count of the typed flow. For 0.5 l/min that is 0.5 * 1600 =
        // 800 counts of 20 l/min.
        EXPECT_EQ(w.edtReservoirFlow->text(), c.flow);
        EXPECT_TRUE(boxes.errors.isEmpty());
    }
}

TEST_F(MainWindowTest, InverseGivesBackTheDilutionFlowForThePermeationModel)
{
    WriteConfig("[Torvan]\nModel=tvm_T400L\nReservoirFlow=15\nDilutionFlow=6\n");
    TfrmTorvanCalc &w = Open();
    const QString shownFor6 = w.edtDilutedOput->text();
    w.cbxAllowInput->setChecked(true);
    // With the permeation model the inverse solves for the dilution flow, so that field is locked
    // and the reservoir flow stays open for input.
    EXPECT_TRUE(w.edtDilutionFlow->isReadOnly());
    EXPECT_FALSE(w.edtReservoirFlow->isReadOnly());
    w.edtDilutionFlow->setText("2");
    w.edtDilutedOput->setText(shownFor6);
    w.btnCalculate->click();
    // 9.98 (9.975 rounded) asks for 0.06 * 1000 / 9.98 - 0.015 = 5.99702
    // l/min, 9595.24 counts of 20 l/min: 9595 (5.996875).
    EXPECT_EQ(std::lround(double(w.edtDilutionFlow->Value()) * 1600), 9595)
        << w.edtDilutionFlow->text().toStdString();
    const QString dilutionFlow = w.edtDilutionFlow->text();

    // A wanted value that needs a negative dilution flow.
    w.edtDilutedOput->setText("50000");
    // The flow needed would be 0.06 * 1000 / 50000 - 0.015 = -0.0138 l/min. It is refused, and the
    // dilution flow keeps its last valid text.
    w.btnCalculate->click();
    EXPECT_EQ(boxes.errors.value(0), "The calculated Flow Value is below the acceptable limit of 0");
    EXPECT_EQ(w.edtDilutionFlow->text(), dilutionFlow);
}

TEST_F(MainWindowTest, InverseRefusesInvalidAndOutOfLimitConcentrations)
{
    struct Case
    {
        const char *wanted;
        QString message;
    };
    // With the T400 defaults the flow is 10 / (1999.907 / (wanted * 29.96) - 0.001). For 100000
    // the divisor is 0.000668 - 0.001, which is negative, so the flow falls below 0. For 1000 it
    // is 0.06675 - 0.001, which gives about 152 ml/min, far above 20.
    const Case cases[] = {
        {"0", "Invalid concentration value"},
        {"", "Invalid concentration value"},
        {"100000", "The calculated Flow Value is below the acceptable limit of 0"},
        {"1000", "The calculated Flow Value is above the acceptable limit of 20"},
    };
    TfrmTorvanCalc &w = Open();
    w.cbxAllowInput->setChecked(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted);
        w.btnClose->setFocus(); // leaving the output field computes with its old text
        // Cleared after the focus change, because leaving the field can report the refused text of
        // the previous case once more. The flow is read after that too, so it is the one just
        // before the click.
        boxes.errors.clear();
        const QString flow = w.edtReservoirFlow->text();
        w.edtDilutedOput->setText(QString::fromLatin1(c.wanted));
        w.btnCalculate->click();
        EXPECT_EQ(boxes.errors, QStringList{c.message});
        EXPECT_EQ(w.edtReservoirFlow->text(), flow);
        EXPECT_EQ(w.edtDilutedOput->text(), QString::fromLatin1(c.wanted));
        // The refused text stays in the field and the focus returns to it, ready for correction.
        EXPECT_TRUE(w.edtDilutedOput->hasFocus());
    }
    // Messages of a calculation started by the button go to the boxes; the log is for requests
    // from the PLC.
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(MainWindowTest, BoundsInMessagesFollowTheLocaleAndShortestForm)
{
    TfrmTorvanCalc &w = Open();
    // A bound with a fraction shows that the message uses the shortest form, 19.5 without padding
    // zeros. The wanted 1000 needs about 152 ml/min, so it exceeds this bound as well.
    w.edtReservoirFlow->SetUpperBound(19.5L);
    w.cbxAllowInput->setChecked(true);
    w.edtDilutedOput->setText("1000");
    w.btnCalculate->click();
    EXPECT_EQ(boxes.errors.value(0), "The calculated Flow Value is above the acceptable limit of 19.5");
}

TEST_F(MainWindowTest, PlcRequestLogsFailuresInsteadOfShowingBoxes)
{
    TfrmTorvanCalc &w = Open();
    w.cbxAllowInput->setChecked(true);
    w.btnClose->setFocus();
    const QString flow = w.edtReservoirFlow->text();
    w.edtDilutedOput->setText("12.34");

    w.Calc.EnterPlcConcentration(0);
    // The handler is called directly because the origin has to be passed in. With Plc the messages
    // go to the log, and the limit message leaves out the number of the bound.
    w.btnCalculateClick(TApplyOrigin::Plc);
    EXPECT_EQ(w.edtDilutedOput->text(), "12.34"); // the previous value is back
    EXPECT_EQ(log.lines, QStringList{"Invalid concentration value"});

    w.Calc.EnterPlcConcentration(1000);
    w.btnCalculateClick(TApplyOrigin::Plc);
    EXPECT_EQ(log.lines.value(1), "The calculated Flow Value is above the acceptable limit");
    // Unlike the invalid 0, which is replaced by the previous text, a value that is valid but out
    // of reach remains in the field.
    EXPECT_EQ(w.edtDilutedOput->text(), "1000"); // an out-of-limit value stays
    EXPECT_EQ(w.edtReservoirFlow->text(), flow); // as it was

    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(MainWindowTest, MaximumOutputIsAcceptedByTheInverseAndNothingAboveIt)
{
    for (const QByteArray &config :
         {QByteArray(), QByteArray("[Torvan]\nModel=tvm_T400X\nPbar=1.01325\n"),
          QByteArray("[Torvan]\nModel=tvm_T400L\nReservoirFlow=15\nDilutionFlow=6\n")}) {
        SCOPED_TRACE(config.constData());
        window.reset();
        WriteConfig(config);
        TfrmTorvanCalc &w = Open();
        boxes.errors.clear();
        const float max = w.Calc.CalcMaxOutputConc();
        // The present output is always within reach.
        EXPECT_GE(max, float(w.edtDilutedOput->Value()));

        w.cbxAllowInput->setChecked(true);
        w.btnClose->setFocus();
        // SetValue passes the maximum as a number, without rounding it to a displayed text first.
        w.edtDilutedOput->SetValue(max);
        w.btnCalculate->click();
        EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('|').toStdString();

        w.edtDilutedOput->SetValue(max + 0.01L);
        w.btnCalculate->click();
        // ASSERT, since the next check reads the first entry and the list might be empty.
        ASSERT_EQ(boxes.errors.size(), 1);
        // The maximum lies at opposite ends of the flow range. The permeation model gets its
        // highest output with the dilution flow at 0, here 0.06 / 0.015 * 1000 = 4000; the other
        // models get it with the reservoir flow at its upper bound.
        EXPECT_TRUE(boxes.errors[0].startsWith(
            w.Torvan1.Model == tvm_T400L ? "The calculated Flow Value is below the acceptable limit"
                                         : "The calculated Flow Value is above the acceptable limit"));
    }
}

TEST_F(MainWindowTest, EnterThenExitRunsTheInverseOnce)
{
    TfrmTorvanCalc &w = Open();
    w.cbxAllowInput->setChecked(true);
    // An invalid 0 makes each run of the inverse leave one message, so the number of boxes counts
    // the runs.
    Type(w.edtDilutedOput, "0");
    // This matters for the next step: with Apply enabled, Enter would click it and the field would
    // not compute.
    EXPECT_FALSE(w.btnApply->isEnabled());
    QTest::keyClick(w.edtDilutedOput, Qt::Key_Return);
    EXPECT_EQ(boxes.errors, QStringList{"Invalid concentration value"});
    QTest::keyClick(w.edtDilutedOput, Qt::Key_Tab);
    EXPECT_EQ(boxes.errors.size(), 1); // leaving did not compute again

    // Leaving without Enter computes.
    Type(w.edtDilutedOput, "0");
    QTest::keyClick(w.edtDilutedOput, Qt::Key_Tab);
    EXPECT_EQ(boxes.errors.size(), 2);
}

TEST_F(MainWindowTest, TypingIntoTheOutputFieldNeitherRecomputesNorEnablesApply)
{
    TfrmTorvanCalc &w = Open();
    w.cbxAllowInput->setChecked(true);
    const QString ratio = w.edtRatio->text();
    // Key presses change just the text; the calculation waits for Enter, for leaving the field or
    // for Calculate.
    Type(w.edtDilutedOput, "20");
    EXPECT_EQ(w.edtRatio->text(), ratio);
    EXPECT_FALSE(w.btnApply->isEnabled());
}

TEST_F(MainWindowTest, FieldBoundsAreCheckedOnExitAndTheCalculationStillRuns)
{
    TfrmTorvanCalc &w = Open();
    Type(w.edtTemp, "61");
    QTest::keyClick(w.edtTemp, Qt::Key_Tab);
    EXPECT_EQ(boxes.errors, QStringList{"Your entered Value is above the acceptable limit of 60.0"});
    // The exit handler computes with the value out of bounds, reports it and brings the focus
    // back, so the next Type starts in the same field.
    EXPECT_TRUE(w.edtTemp->hasFocus());
    EXPECT_EQ(w.edtTemp->text(), "61");
    EXPECT_NE(w.edtSatConc->text(), "6.25E+01"); // recomputed with 61

    boxes.errors.clear();
    Type(w.edtTemp, "29");
    QTest::keyClick(w.edtTemp, Qt::Key_Tab);
    EXPECT_EQ(boxes.errors, QStringList{"Your entered Value is below the acceptable limit of 30.0"});

    // A text that is no number is reported by the field; its exit handler does not run.
    boxes.errors.clear();
    // This is the result for 29, the last number computed. It must stay, because a text that
    // cannot be converted does not reach the calculation.
    const QString satConc = w.edtSatConc->text();
    Type(w.edtTemp, "4x");
    QTest::keyClick(w.edtTemp, Qt::Key_Tab);
    EXPECT_EQ(boxes.errors, QStringList{"'4x' is not a valid floating point value"});
    EXPECT_EQ(w.edtSatConc->text(), satConc);
    EXPECT_TRUE(w.edtTemp->hasFocus());
}

TEST_F(MainWindowTest, EnterRulesFollowTheDefaultButton)
{
    TfrmTorvanCalc &w = Open();
    // The spy separates the two meanings of Enter: a click on Apply is counted, the field's own
    // action is not.
    QSignalSpy applyClicks(w.btnApply, &QPushButton::clicked);

    // Apply disabled: Enter in the dilution flow recomputes and moves to
    // Close. 62.51015 * 6.4072032 / (5 + 0.006) = 80.0071.
    Type(w.edtDilutionFlow, "5");
    QTest::keyClick(w.edtDilutionFlow, Qt::Key_Return);
    EXPECT_EQ(w.edtDilutedOput->text(), "80.01");
    // The move to Close puts the focus on a button, where the next Enter would close the window;
    // Type below therefore sets the focus back to a field.
    EXPECT_TRUE(w.btnClose->hasFocus());
    EXPECT_TRUE(w.btnApply->isEnabled()); // the new output enabled Apply

    // Apply enabled: Enter in any field clicks Apply and the field's own action does not run.
    const QString output = w.edtDilutedOput->text();
    Type(w.edtDilutionFlow, "7");
    QTest::keyClick(w.edtDilutionFlow, Qt::Key_Return);
    EXPECT_EQ(applyClicks.count(), 1);
    // The 7 is in the field but the output still belongs to 5, which shows that Enter went to
    // Apply alone.
    EXPECT_EQ(w.edtDilutedOput->text(), output);

    // Enter on a focused button clicks it: Close closes the window.
    w.btnClose->setFocus();
    QTest::keyClick(w.btnClose, Qt::Key_Return);
    EXPECT_FALSE(w.isVisible());
    // Still one click: Enter on Close did not go to Apply as well.
    EXPECT_EQ(applyClicks.count(), 1);
}

TEST_F(MainWindowTest, DefaultRefreshesEveryResultEvenWhenTheFlowAtActualConditionsStays)
{
    // Only the dilution flow differs from the defaults, so the flow at actual
    // conditions and the reservoir output come back unchanged; the outputs
    // must still follow the dilution flow of 10 (the start-up results).
    TfrmTorvanCalc &w = Open();
    Type(w.edtDilutionFlow, "5");
    QTest::keyClick(w.edtDilutionFlow, Qt::Key_Return);
    // ASSERT, because the refresh below proves nothing unless the outputs have first moved away
    // from the defaults.
    ASSERT_EQ(w.edtDilutedOput->text(), "80.01");
    w.btnDefault->click();
    const ForwardT400 &e = kT400Defaults;
    EXPECT_EQ(w.edtDilutionFlow->text(), "10");
    EXPECT_EQ(w.edtSatFlow->text(), e.satFlow);
    EXPECT_EQ(w.edtSaturator->text(), e.saturator);
    EXPECT_EQ(w.edtUncorrectedOput->text(), e.uncorrected);
    EXPECT_EQ(w.edtDilutedOput->text(), e.diluted);
    EXPECT_EQ(w.edtRatio->text(), e.ratio);
}

TEST_F(MainWindowTest, ConfigValuesAreReadWhateverTheirLetterCase)
{
    // Section names and keys are written in mixed case, unlike in the other tests; the model name
    // keeps its usual spelling.
    WriteConfig(
        "[TORVAN]\nmodel=tvm_T400X\nTEMP=45.5\nreservoirflow=4\nAllowConcInput=1\n[modbus]\nUSEPLCLINK=1\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.Torvan1.Model, tvm_T400X);
    EXPECT_EQ(w.edtTemp->text(), "45.5");
    EXPECT_DOUBLE_EQ(w.Torvan1.spTC, 45.5);
    EXPECT_EQ(w.edtReservoirFlow->text(), "4");
    EXPECT_TRUE(w.UsePlcLink);
    EXPECT_TRUE(w.Calc.ManualInput());
    EXPECT_TRUE(w.cbxAllowInput->isChecked()); // applied when the window was shown
    EXPECT_TRUE(w.edtReservoirFlow->isReadOnly());
}

TEST_F(MainWindowTest, MalformedConfigValuesGiveDefaultsAndTheFieldShowsTheText)
{
    // An unknown model name falls back to T400 and an unreadable number to the default of its key.
    // The field shows the raw text all the same, so edtTemp holds "abc" while spTC is 40.
    WriteConfig("[Torvan]\nTemp=abc\nAddressID=x\nModel=tvm_Unknown\nReservoirOput=junk\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.Torvan1.Model, tvm_T400);
    EXPECT_EQ(w.TorvanIndex, 0);
    EXPECT_EQ(w.edtTemp->text(), "abc");
    EXPECT_DOUBLE_EQ(w.Torvan1.spTC, 40);
    EXPECT_DOUBLE_EQ(w.Torvan1.spROutput, 62.5);
    // The calculation stopped silently at the temperature field.
    EXPECT_EQ(w.edtSatConc->text(), "6.25E+01");
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(MainWindowTest, DecimalCommaLocale)
{
    // Set before Open, since the window reads config.ini and fills its fields on start-up. The
    // numbers in the file use the comma too.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    WriteConfig("[Torvan]\nPbar=29,96\nReservoirOput=6,25E+01\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.edtSatConc->text(), "6,25E+01");
    EXPECT_DOUBLE_EQ(w.Torvan1.spPbar, 29.96);
    EXPECT_EQ(w.edtDilutedOput->text(), "40,03");

    w.cbxAllowInput->setChecked(true);
    // The bound is given as a number, and the message has to write it with the decimal comma of
    // the locale.
    w.edtReservoirFlow->SetUpperBound(19.5L);
    w.btnClose->setFocus();
    w.edtDilutedOput->setText("1000");
    w.btnCalculate->click();
    EXPECT_EQ(boxes.errors.value(0), "The calculated Flow Value is above the acceptable limit of 19,5");
}

// On a decimal-comma locale the defaults of missing keys and of the Default
// button are numbers the fields can read: the window computes from them and
// leaving a field raises no conversion error.
TEST_F(MainWindowTest, DecimalCommaLocaleDefaultsAreReadableNumbers)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    TfrmTorvanCalc &w = Open(); // no config.ini
    EXPECT_EQ(w.edtPbar->text(), "29,96");
    EXPECT_EQ(w.edtSatFlow->text(), "6,407207");
    EXPECT_EQ(w.edtDilutedOput->text(), "40,03");
    // The same value is typed again so that leaving the field makes it parse the text; a default
    // written with a point would show up here as an error.
    Type(w.edtPbar, "29,96");
    QTest::keyClick(w.edtPbar, Qt::Key_Tab);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('|').toStdString();

    // A temperature other than the default, so that the results below are right only if the button
    // restores 40.
    w.edtTemp->setText("55");
    w.Torvan1.RF_UnitIdx = 7;
    w.Torvan1.RFMaxVol = 0.02f; // a litre-based controller's full scale
    w.btnDefault->click();
    EXPECT_EQ(w.edtPbar->text(), "29,96");
    EXPECT_EQ(w.edtReservoirFlow->text(), "0,006");
    EXPECT_EQ(w.edtSatFlow->text(), "6,407207");
    EXPECT_EQ(w.edtDilutedOput->text(), "40,03");

    // The German locale stays in force for the second window; it is reset in TearDown.
    window.reset();
    WriteConfig("[Torvan]\nModel=tvm_T400L\nReservoirFlow=15\nDilutionFlow=6\n");
    TfrmTorvanCalc &l = Open();
    const QString permeationOutput = QStringLiteral("9,98");
    EXPECT_EQ(l.edtPermRate->text(), "0,06");
    EXPECT_EQ(l.edtDilutedOput->text(), permeationOutput);
    l.Torvan1.RF_UnitIdx = 3;
    // With a rate of 1 the output would be 1 / 6.015 * 1000 = 166.25, so 9,98 can come back only
    // if the button restores the rate and computes again.
    l.edtPermRate->setText("1");
    l.btnDefault->click();
    EXPECT_EQ(l.edtReservoirFlow->text(), "0,015");
    EXPECT_EQ(l.edtPermRate->text(), "0,06");
    EXPECT_EQ(l.edtDilutedOput->text(), permeationOutput);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('|').toStdString();
}

} // namespace
