// A wanted concentration whose reservoir flow is too small for the flow
// field's decimals is refused instead of being applied as a flow of 0.
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"
#include "ui/TorvanCalcWindow.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SmallFlowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
    }
    void TearDown() override { SetProgramFolder(QString()); }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
};

TEST_F(SmallFlowTest, ALitreFlowThatShowsAsZeroIsRefused)
{
    TfrmTorvanCalc w;
    // Reservoir flow in l/min; about 0.0064 l/min gives 40 ng/l at 40 degC into 10 l/min.
    w.Torvan1.RF_UnitIdx = 0;
    w.Torvan1.RFMaxVol = 0.02f; // a litre-based controller's full scale
    // A field of one decimal, as the reservoir flow's is before the unit is read.
    w.edtReservoirFlow->SetDecimals(1);
    w.cbxAllowInput->setChecked(true);
    w.edtDilutedOput->setText(QStringLiteral("40"));
    w.btnCalculateClick();
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_EQ(boxes.errors[0],
              QStringLiteral("The calculated Flow Value is below the acceptable limit of 0"));
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("6"));

    // With the four decimals of a litre-based unit the flow shows and is taken.
    w.edtReservoirFlow->SetDecimals(4);
    w.btnCalculateClick();
    EXPECT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(w.edtReservoirFlow->text().startsWith(QStringLiteral("0.006")))
        << w.edtReservoirFlow->text().toStdString();
}

} // namespace
