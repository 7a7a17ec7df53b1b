#pragma once
// The main window's settings in config.ini: the start-up values read at
// window creation (sections "Torvan" and "Modbus") and the keys Apply writes.
#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"
#include "calc/Uncertainty.h"
#include "calc/VapourCalc.h"
#include "settings/InstrumentSettings.h"

#include <QString>
#include <QStringList>

class TIniFile;

// Section and key names.
namespace torvankeys {
inline const QString kSectionTorvan = QStringLiteral("Torvan");
inline const QString kSectionModbus = QStringLiteral("Modbus");
inline const QString kModel = QStringLiteral("Model");
inline const QString kPort = QStringLiteral("Port");
inline const QString kAddressID = QStringLiteral("AddressID");
inline const QString kTemp = QStringLiteral("Temp");
inline const QString kPbar = QStringLiteral("Pbar");
inline const QString kDp = QStringLiteral("Dp");
inline const QString kReservoirFlow = QStringLiteral("ReservoirFlow");
inline const QString kRefTemp = QStringLiteral("RefTemp");
inline const QString kDilutionFlow = QStringLiteral("DilutionFlow");
inline const QString kDilutedOput = QStringLiteral("DilutedOput");
inline const QString kReservoirOput = QStringLiteral("ReservoirOput");
inline const QString kAllowConcInput = QStringLiteral("AllowConcInput");
inline const QString kWaterVapourConc = QStringLiteral("WaterVapourConc");
inline const QString kHumidifiedChannel = QStringLiteral("HumidifiedChannel");
inline const QString kPermeationRate = QStringLiteral("PermeationRate");
inline const QString kUsePlcLink = QStringLiteral("UsePlcLink");
// [Calc]: the equation of the saturation concentration.
inline const QString kSectionCalc = QStringLiteral("Calc");
inline const QString kSaturationBasis = QStringLiteral("SaturationBasis");
// [Uncertainty]: the inputs' uncertainties (see TUncertaintySettings).
inline const QString kSectionUncertainty = QStringLiteral("Uncertainty");
inline const QString kUncReservoirTempK = QStringLiteral("ReservoirTempK");
inline const QString kUncReservoirFlowReading = QStringLiteral("ReservoirFlowReadingPercent");
inline const QString kUncReservoirFlowFullScale = QStringLiteral("ReservoirFlowFullScalePercent");
inline const QString kUncDilutionFlowReading = QStringLiteral("DilutionFlowReadingPercent");
inline const QString kUncDilutionFlowFullScale = QStringLiteral("DilutionFlowFullScalePercent");
inline const QString kUncPressureInHg = QStringLiteral("PressureInHg");
inline const QString kUncPressureKPa = QStringLiteral("PressureKPa");
inline const QString kUncPermeationRate = QStringLiteral("PermeationRatePercent");
// No longer read: a stored value is reported once at start (RetiredBasisTorvanText).
inline const QString kUncBasisTorvan = QStringLiteral("BasisTorvanPercent");
inline const QString kUncBasisNist2006 = QStringLiteral("BasisNIST2006Percent");
} // namespace torvankeys

// The atmospheric pressure of a missing Pbar key and of the Default button:
// 29.96 in. Hg, or 1.01325 bar a on the tvm_T400X, whose pressures are in bar.
long double DefaultPbar(TTorvanModel model);

// What window creation reads. The defaults are those of a missing file; a
// tvm_T400X without Pbar gets DefaultPbar(tvm_T400X).
struct TorvanStartupSettings
{
    // "Torvan" Model as stored ("tvm_T400" when missing), and its meaning:
    // an unknown name gives tvm_T400 with ModelKnown false.
    QString ModelName = QStringLiteral("tvm_T400");
    TTorvanModel Model = tvm_T400;
    bool ModelKnown = true;
    QString Port = QStringLiteral("COM0"); // "COM0": no port configured
    int AddressID = 0;                     // TorvanIndex

    // Field texts exactly as stored (they go into the fields unchanged). The
    // defaults with a fraction are written with the user's decimal separator,
    // so the fields can read them back ("29,96" on a decimal-comma locale).
    QString Temp = QStringLiteral("40");
    QString Pbar = FloatToStrGeneral(29.96L);
    QString Dp = QStringLiteral("0");
    QString ReservoirFlow = QStringLiteral("6");
    QString RefTemp = QStringLiteral("20");
    QString DilutionFlow = QStringLiteral("10");
    bool AllowConcInput = false;
    QString WaterVapourConc = QStringLiteral("0");
    QString HumidifiedChannel = QStringLiteral("0");
    QString PermeationRate = FloatToStrGeneral(0.06L);

    // The same keys read as floats, for the device record (a text that is
    // not a number gives the default here while the field shows the text).
    double spDFlow = 10;     // DilutionFlow
    double spRFlow = 6;      // ReservoirFlow
    double spTC = 40;        // Temp
    double spPbar = 29.96;   // Pbar (1.01325 on a tvm_T400X)
    double spDp = 0;         // Dp
    double spRefTemp = 20;   // RefTemp
    double spROutput = 62.5; // ReservoirOput

    // "Modbus" UsePlcLink.
    bool UsePlcLink = false;

    // "Calc" SaturationBasis as stored (empty when missing) and its meaning:
    // a name that is no basis gives the Torvan basis with BasisKnown false.
    QString BasisName;
    TSaturationBasis Basis = TSaturationBasis::Torvan;
    bool BasisKnown = true;

    // "Uncertainty": each key that is missing, no number or below zero
    // takes its default; then each instrument's certificate of
    // "Instruments" that states an uncertainty takes the typed one's place
    // (WithCertificates), and the certificates go along for their due dates.
    TUncertaintySettings Uncertainty;

    // "Instruments" and "Report" as stored.
    TInstrumentSettings Instruments;

    // What the operator must be told about these settings once, at start
    // (an unknown basis, an uncertainty that is no number or negative);
    // each entry one message.
    QStringList Notices;
};

// The start-up report of a config.ini that exists but cannot be read (the
// program then starts with the defaults and saves nothing until it can).
QString UnreadableSettingsText(const QString &fileName, const QString &reason);

// The notice of a stored [Uncertainty] BasisTorvanPercent, which is ignored.
QString RetiredBasisTorvanText(const QString &value);

// The notice of a [Calc] SaturationBasis that names no basis, with the basis used instead.
QString UnknownBasisText(const QString &name, TSaturationBasis used);

// Reads the start-up values in the order window creation reads them: Model,
// Port, AddressID, the texts of Temp, Pbar, Dp, ReservoirFlow, RefTemp,
// DilutionFlow, AllowConcInput, the texts of WaterVapourConc,
// HumidifiedChannel, PermeationRate; then as floats DilutionFlow,
// ReservoirFlow, Temp, Pbar, Dp, RefTemp, ReservoirOput; then UsePlcLink;
// then "Calc" SaturationBasis and the "Uncertainty" keys.
TorvanStartupSettings ReadTorvanStartupSettings(const TIniFile &ini);
TorvanStartupSettings ReadTorvanStartupSettings(const QString &fileName);

// What Apply writes: the fields' texts as shown.
struct TorvanApplySettings
{
    QString Temp, Pbar, Dp, ReservoirFlow, RefTemp, DilutionFlow;
    QString DilutedOput;
    QString ReservoirOput; // the text of edtSatConc, e.g. "6.25E+01"
    bool AllowConcInput = false;
    QString WaterVapourConc, HumidifiedChannel;
    QString PermeationRate; // written only for tvm_T400L
    TTorvanModel Model = tvm_T400;
};

// Writes the Apply keys of "Torvan" in order: Temp, Pbar, Dp, ReservoirFlow,
// RefTemp, DilutionFlow, DilutedOput, ReservoirOput, AllowConcInput,
// WaterVapourConc, HumidifiedChannel, and PermeationRate for tvm_T400L.
void WriteTorvanApplySettings(TIniFile &ini, const TorvanApplySettings &values);
// The same on the file, saved atomically; raises EIniFileException
// "Unable to write to <path>" when the file cannot be written.
void WriteTorvanApplySettings(const QString &fileName, const TorvanApplySettings &values);
