#include "StartupRecord.h"

#include "ModelCaptions.h"

TTorvan StartupRecord(const TorvanStartupSettings &settings)
{
    TTorvan record;
    record.DF_FaultCounter = 0;
    record.RF_FaultCounter = 0;
    record.TC_FaultCounter = 0;
    record.RFMaxVol = 20;
    record.DFMaxVol = 20;
    record.RF_UnitIdx = 5; // ml/min
    record.DF_UnitIdx = 7; // l/min
    const TModelCaptions captions = ModelCaptions(settings.Model);
    record.RF_Label = captions.flow;
    record.DF_Label = QStringLiteral("Dilution Flow ");
    record.TC_Label = captions.temp;
    record.Model = settings.Model;
    record.Port = settings.Port;
    record.spDFlow = settings.spDFlow;
    record.spRFlow = settings.spRFlow;
    record.spTC = settings.spTC;
    record.spPbar = settings.spPbar;
    record.spDp = settings.spDp;
    record.spRefTemp = settings.spRefTemp;
    record.spROutput = settings.spROutput;
    return record;
}
