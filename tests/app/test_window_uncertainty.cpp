// The main window, offscreen, with the saturation basis and the output's
// uncertainty: the figure and the low-flow warning beside the output field,
// the budget's window opened from it, the basis line on the Advanced page,
// and the one box for a basis config.ini names wrongly.
#include "ui/UncertaintyBudget.h"
#include "window_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>

namespace {

// The unit as the window draws it: the exponent's minus shown (U+207B), not
// the soft hyphen the unit texts carry, which a label would draw as nothing.
const QString kUnit = QStringLiteral("\u00B5g m\u207B\u00B3");

class WindowUncertaintyTest : public windowtest::OpenWindowFixture
{
  protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        OpenWindowFixture::SetUp();
    }
};

TEST_F(WindowUncertaintyTest, ShowsTheFigureBesideTheOutputAndTheBasisOnTheAdvancedPage)
{
    TfrmTorvanCalc &w = Open();
    // The defaults: output 40.02, U = 0.89 (k = 2) plus the Torvan basis's
    // bias of 2.16 (the budget worked by hand in the calculation's tests),
    // with the bias stated under the figure; NIST 2006 5.4 % above it.
    EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("40.02"));
    EXPECT_EQ(w.lblUncertainty->text(),
              QStringLiteral("\u00B1 3.0 ") + kUnit +
                  QStringLiteral(" (k = 2 plus the basis's bias, added linearly), 7.6 %\n"
                                 "Torvan basis: \u22125.4 % against NIST 2006, not corrected"));
    EXPECT_TRUE(w.lblUncertainty->isVisible());
    EXPECT_TRUE(w.lblUncertaintyWarning->text().isEmpty());
    EXPECT_EQ(w.lblBasis->text(), QStringLiteral("Torvan (NIST 2006: +5.4 %)"));
    EXPECT_TRUE(boxes.errors.isEmpty());

    // A new temperature moves the figure with the output.
    w.edtTemp->setText(QStringLiteral("50"));
    w.btnCalculate->click();
    EXPECT_NE(w.edtDilutedOput->text(), QStringLiteral("40.02"));
    EXPECT_EQ(w.lblBasis->text(), QStringLiteral("Torvan (NIST 2006: +4.7 %)"));
    ASSERT_TRUE(w.Calc.Budget());
    EXPECT_NEAR(double(w.Calc.Budget()->output), w.edtDilutedOput->Value(),
                0.005 * w.edtDilutedOput->Value());
}

TEST_F(WindowUncertaintyTest, WarnsBesideTheFigureAndInTheBudgetOfALowFlow)
{
    WriteConfig("[Torvan]\nDilutionFlow=1.5\n");
    TfrmTorvanCalc &w = Open();
    const QString warning = QStringLiteral("Dilution flow below 10 % of its controller's full scale");
    EXPECT_EQ(w.lblUncertaintyWarning->text(), warning);
    EXPECT_TRUE(w.lblUncertaintyWarning->isVisible());
    EXPECT_TRUE(w.lblUncertainty->text().startsWith(QStringLiteral("\u00B1 ")));

    w.btnBudget->click();
    ASSERT_NE(w.frmUncertaintyBudget, nullptr);
    TfrmUncertaintyBudget &budget = *w.frmUncertaintyBudget;
    EXPECT_TRUE(budget.isVisible());
    // Four inputs; the Torvan basis's bias is no row but a line of its own,
    // added linearly to the inputs' expanded uncertainty.
    ASSERT_EQ(budget.tblBudget->rowCount(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(budget.tblBudget->item(row, 0)->text().startsWith(QStringLiteral("Saturation basis")));
    EXPECT_TRUE(budget.lblBasisBias->text().startsWith(
        QStringLiteral("Torvan basis: \u22125.4 % against NIST 2006, not corrected (\u2212")))
        << budget.lblBasisBias->text().toStdString();
    EXPECT_EQ(budget.lblWarnings->text(), warning);
    EXPECT_EQ(budget.lblExpanded->text(), w.lblUncertainty->text().section(QLatin1Char('\n'), 0, 0));

    // A dilution flow back in range clears the warning in both places.
    w.edtDilutionFlow->setText(QStringLiteral("10"));
    w.btnCalculate->click();
    EXPECT_TRUE(w.lblUncertaintyWarning->text().isEmpty());
    EXPECT_TRUE(budget.lblWarnings->text().isEmpty());
    EXPECT_EQ(budget.lblExpanded->text(), w.lblUncertainty->text().section(QLatin1Char('\n'), 0, 0));
    EXPECT_TRUE(boxes.errors.isEmpty());
}

// On the T400X the budget says how its reservoir pressure (the typed Dp)
// and the delivered concentration's (the transducer's reading) relate; the
// other models have no transducer and no note.
TEST_F(WindowUncertaintyTest, TheT400XBudgetNamesTheTransducerAndDp)
{
    WriteConfig("[Torvan]\nModel=tvm_T400X\n");
    TfrmTorvanCalc &w = Open();
    w.btnBudget->click();
    ASSERT_NE(w.frmUncertaintyBudget, nullptr);
    const QString note = w.frmUncertaintyBudget->lblPressureNote->text();
    EXPECT_TRUE(note.startsWith(QStringLiteral("T400X: "))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("(Dp, bar g)"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("pressure transducer's reading"))) << note.toStdString();

    TConcInputs t400 = w.Calc.Inputs();
    t400.model = tvm_T400;
    t400.pbar = 29.96L;
    t400.dp = 0;
    const std::optional<TUncertaintyBudget> other = conc::OutputUncertainty(t400, {});
    ASSERT_TRUE(other.has_value());
    w.frmUncertaintyBudget->ShowBudget(other, QLatin1Char('.'));
    EXPECT_TRUE(w.frmUncertaintyBudget->lblPressureNote->text().isEmpty());
}

TEST_F(WindowUncertaintyTest, ReferenceBasisFromConfigIni)
{
    WriteConfig("[Calc]\nSaturationBasis=NIST2006\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.edtSatConc->text(), QStringLiteral("6.59E+01"));
    EXPECT_EQ(w.edtDilutedOput->text(), QStringLiteral("42.2"));
    EXPECT_EQ(w.lblBasis->text(), QStringLiteral("NIST 2006 (Torvan: -5.1 %)"));
    // The reference correlation's own 1 % (k = 2) is a line of the budget,
    // and there is no bias to state.
    ASSERT_TRUE(w.Calc.Budget());
    EXPECT_LT(w.Calc.Budget()->relative, 0.03L);
    EXPECT_FALSE(w.lblUncertainty->text().contains(QLatin1Char('\n')));
    EXPECT_TRUE(w.lblUncertainty->text().contains(QStringLiteral(" (k = 2), ")));

    // Manual input: the wanted 42.2 gives back RF 6 on this basis.
    w.cbxAllowInput->setChecked(true);
    w.edtReservoirFlow->setText(QStringLiteral("9"));
    w.edtDilutedOput->setText(QStringLiteral("42.2"));
    w.btnCalculate->click();
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("6"));
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(WindowUncertaintyTest, AnUnknownBasisIsToldOnceAndTheDefaultUsed)
{
    WriteConfig("[Calc]\nSaturationBasis=NIST\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(boxes.errors, QStringList{"config.ini [Calc] SaturationBasis=NIST names no saturation basis "
                                        "(Torvan or NIST2006). The calculations use the Torvan basis."});
    EXPECT_EQ(w.edtSatConc->text(), QStringLiteral("6.25E+01"));
    EXPECT_EQ(w.lblBasis->text(), QStringLiteral("Torvan (NIST 2006: +5.4 %)"));
    w.btnCalculate->click();
    EXPECT_EQ(boxes.errors.size(), 1);
}

TEST_F(WindowUncertaintyTest, AltUOpensTheBudgetWithoutTakingTheFocus)
{
    TfrmTorvanCalc &w = Open();
    w.edtTemp->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.edtTemp->hasFocus(); }, 5000));
    QTest::keyClick(w.edtTemp, Qt::Key_U, Qt::AltModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.frmUncertaintyBudget && w.frmUncertaintyBudget->isVisible(); }, 5000));
    EXPECT_EQ(w.frmUncertaintyBudget->tblBudget->rowCount(), 4);
}

// The delivered concentration beside the output: the value as the output
// field shows its own, U to two significant digits, the output's unit of the
// model, the locale's decimal separator; blank without a value.
TEST_F(WindowUncertaintyTest, DeliveredConcentrationBesideTheOutputInItsUnit)
{
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.lblDeliveredCaption->text(), QStringLiteral("Delivered (measured):"));
    EXPECT_TRUE(w.lblDelivered->isVisible());
    EXPECT_EQ(w.lblDelivered->text(), QString()); // nothing measured yet

    const QString ngUnit = QStringLiteral("ng m\u207B\u00B3");
    struct Case
    {
        TTorvanModel model;
        bool decimalComma;
        TDeliveredValue value;
        QString text;
    };
    const Case cases[] = {
        {tvm_T400, false, {40.256L, 2.7149L}, QStringLiteral("40.26 \u00B1 2.7 ") + kUnit + " (k = 2)"},
        {tvm_T400, true, {40.256L, 2.7149L}, QStringLiteral("40,26 \u00B1 2,7 ") + kUnit + " (k = 2)"},
        {tvm_T400X, false, {12.3L, 0.0456L}, QStringLiteral("12.3 \u00B1 0.046 ") + kUnit + " (k = 2)"},
        {tvm_T400L, false, {1234.5L, 61.2L}, QStringLiteral("1234.5 \u00B1 61 ") + ngUnit + " (k = 2)"},
        // On the Torvan basis U holds the basis's bias, and says so.
        {tvm_T400,
         false,
         {40.256L, 3.06L, true},
         QStringLiteral("40.26 \u00B1 3.1 ") + kUnit + " (k = 2 plus the basis's bias, added linearly)"},
    };
    for (const Case &c : cases) {
        QLocale::setDefault(c.decimalComma ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
        w.Torvan1.Model = c.model;
        w.SetDeliveredConc(c.value);
        EXPECT_EQ(w.lblDelivered->text(), c.text);
        w.SetDeliveredConc(std::nullopt);
        EXPECT_EQ(w.lblDelivered->text(), QString());
    }
    QLocale::setDefault(QLocale::c());
}

} // namespace
