// The device record the program starts with, from the stored settings.
#include "device/StartupRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(StartupRecord, CarriesTheStoredValuesAndTheModelsLabelsWithTheControllersDefaults)
{
    struct Case
    {
        TTorvanModel model;
        const char *flowLabel;
        const char *tempLabel;
    };
    const Case cases[] = {
        {tvm_T400, "Reservoir Flow ", "Hg Reservoir Temp (\u00B0C)"},
        {tvm_T400X, "Reservoir Flow ", "Hg Reservoir Temp (\u00B0C)"},
        {tvm_T400L, "Permeation Tube Flow ", "Permeation Tube Temp (\u00B0C)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.model));
        TorvanStartupSettings s;
        s.Model = c.model;
        s.Port = QStringLiteral("ttyUSB1");
        s.spRFlow = 4.5;
        s.spDFlow = 12;
        s.spTC = 42.5;
        s.spPbar = 1.013;
        s.spDp = 0.2;
        s.spRefTemp = 25;
        s.spROutput = 65.4;
        const TTorvan r = StartupRecord(s);
        EXPECT_EQ(r.Model, c.model);
        EXPECT_EQ(r.Port, QStringLiteral("ttyUSB1"));
        EXPECT_EQ(r.RF_Label, QString::fromUtf8(c.flowLabel));
        EXPECT_EQ(r.TC_Label, QString::fromUtf8(c.tempLabel));
        EXPECT_EQ(r.DF_Label, QStringLiteral("Dilution Flow "));
        // Until the read-back: full scales of 20, ml/min and l/min, no faults.
        EXPECT_EQ(r.RFMaxVol, 20.0f);
        EXPECT_EQ(r.DFMaxVol, 20.0f);
        EXPECT_EQ(r.RF_UnitIdx, 5);
        EXPECT_EQ(r.DF_UnitIdx, 7);
        EXPECT_EQ(r.RF_FaultCounter + r.DF_FaultCounter + r.TC_FaultCounter, 0);
        EXPECT_EQ(r.spRFlow, 4.5);
        EXPECT_EQ(r.spDFlow, 12.0);
        EXPECT_EQ(r.spTC, 42.5);
        EXPECT_EQ(r.spPbar, 1.013);
        EXPECT_EQ(r.spDp, 0.2);
        EXPECT_EQ(r.spRefTemp, 25.0);
        EXPECT_EQ(r.spROutput, 65.4);
    }
}

} // namespace
