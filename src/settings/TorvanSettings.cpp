/*
 * Moves the main window's settings between config.ini and plain structs, and words the notices
 * about them. Reading starts with the model, since the pressure default depends on it, then takes
 * several keys twice: as text for the fields and as a number for the device record. Later steps
 * add the saturation basis, the typed uncertainties and the instrument certificates, collecting
 * what the operator must hear in Notices. Writing stores the texts of the Apply struct as given.
 * The overloads with a file name open the file and pass on to those with a TIniFile.
 */
#include "settings/TorvanSettings.h"

#include "settings/IniFile.h"

#include <QDir>

using namespace torvankeys;

long double DefaultPbar(TTorvanModel model)
{
    // A model other than tvm_T400X gets the figure in in. Hg. The caller formats the long double
    // for the field and casts it for spPbar.
    return model == tvm_T400X ? 1.01325L : 29.96L;
}

TorvanStartupSettings ReadTorvanStartupSettings(const TIniFile &ini)
{
    // defaults stays apart from s so that a default can be adjusted before its key is read: on a
    // tvm_T400X, Pbar and spPbar become 1.01325 below, once the model is known.
    TorvanStartupSettings defaults;
    TorvanStartupSettings s;
    const QString &T = kSectionTorvan;

    s.ModelName = ini.ReadString(T, kModel, defaults.ModelName);
    s.Model = TorvanModelFromName(s.ModelName, &s.ModelKnown);
    // The pressure's default is in the model's unit.
    defaults.Pbar = FloatToStrGeneral(DefaultPbar(s.Model));
    defaults.spPbar = double(DefaultPbar(s.Model));
    s.Port = ini.ReadString(T, kPort, defaults.Port);
    s.AddressID = ini.ReadInteger(T, kAddressID, defaults.AddressID);

    s.Temp = ini.ReadString(T, kTemp, defaults.Temp);
    s.Pbar = ini.ReadString(T, kPbar, defaults.Pbar);
    s.Dp = ini.ReadString(T, kDp, defaults.Dp);
    s.ReservoirFlow = ini.ReadString(T, kReservoirFlow, defaults.ReservoirFlow);
    s.RefTemp = ini.ReadString(T, kRefTemp, defaults.RefTemp);
    s.DilutionFlow = ini.ReadString(T, kDilutionFlow, defaults.DilutionFlow);
    s.AllowConcInput = ini.ReadBool(T, kAllowConcInput, defaults.AllowConcInput);
    s.WaterVapourConc = ini.ReadString(T, kWaterVapourConc, defaults.WaterVapourConc);
    s.HumidifiedChannel = ini.ReadString(T, kHumidifiedChannel, defaults.HumidifiedChannel);
    s.PermeationRate = ini.ReadString(T, kPermeationRate, defaults.PermeationRate);

    // These come from the same keys as the texts above, except ReservoirOput, which is read as a
    // number alone.
    s.spDFlow = ini.ReadFloat(T, kDilutionFlow, defaults.spDFlow);
    s.spRFlow = ini.ReadFloat(T, kReservoirFlow, defaults.spRFlow);
    s.spTC = ini.ReadFloat(T, kTemp, defaults.spTC);
    s.spPbar = ini.ReadFloat(T, kPbar, defaults.spPbar);
    s.spDp = ini.ReadFloat(T, kDp, defaults.spDp);
    s.spRefTemp = ini.ReadFloat(T, kRefTemp, defaults.spRefTemp);
    s.spROutput = ini.ReadFloat(T, kReservoirOput, defaults.spROutput);

    s.UsePlcLink = ini.ReadBool(kSectionModbus, kUsePlcLink, defaults.UsePlcLink);

    // A calibration basis is never changed silently: a name that is no basis
    // is reported, and the one used instead named.
    s.BasisName = ini.ReadString(kSectionCalc, kSaturationBasis, QString());
    // A missing or blank key is no error: it selects Torvan without a call to
    // SaturationBasisFromKey, so BasisKnown keeps its initial true and no notice follows.
    s.Basis = s.BasisName.trimmed().isEmpty() ? TSaturationBasis::Torvan
                                              : SaturationBasisFromKey(s.BasisName, &s.BasisKnown);
    if (!s.BasisKnown)
        s.Notices << UnknownBasisText(s.BasisName, s.Basis);

    const QString &U = kSectionUncertainty;
    TUncertaintySettings &u = s.Uncertainty;
    const auto read = [&](const QString &key, long double &value) {
        if (!ini.ValueExists(U, key))
            return;
        const QString text = ini.ReadString(U, key, QString());
        const std::optional<long double> v = TextToFloat(text);
        if (v && *v >= 0) {
            value = *v;
            return;
        }
        // A stored "-1" parses but fails the test above, so value has not been assigned and still
        // holds the default that the message quotes.
        s.Notices << QStringLiteral("config.ini [%1] %2=%3 is not an uncertainty (a number of 0 or more); "
                                    "the default %4 is used.")
                         .arg(U, key, text, FloatToStrGeneral(value));
    };
    read(kUncReservoirTempK, u.reservoirTempK);
    read(kUncReservoirFlowReading, u.reservoirFlowReadingPercent);
    read(kUncReservoirFlowFullScale, u.reservoirFlowFullScalePercent);
    read(kUncDilutionFlowReading, u.dilutionFlowReadingPercent);
    read(kUncDilutionFlowFullScale, u.dilutionFlowFullScalePercent);
    read(kUncPressureInHg, u.pressureInHg);
    read(kUncPressureKPa, u.pressureKPa);
    read(kUncPermeationRate, u.permeationRatePercent);
    read(kUncBasisNist2006, u.basisNist2006Percent);
    // The Torvan basis no longer has a typed uncertainty: its bias against
    // the reference correlation is computed at the reservoir temperature.
    if (ini.ValueExists(U, kUncBasisTorvan))
        s.Notices << RetiredBasisTorvanText(ini.ReadString(U, kUncBasisTorvan, QString()));

    s.Instruments = ReadInstrumentSettings(ini);
    s.Notices << s.Instruments.notices;
    // Comes after the calls of read, because a certificate's figure must replace the typed one;
    // run earlier, a key present in the file would overwrite it. It also needs s.Model, set at the
    // top.
    s.Uncertainty = WithCertificates(s.Uncertainty, s.Instruments.certificates, s.Model);
    return s;
}

QString UnknownBasisText(const QString &name, TSaturationBasis used)
{
    // The four texts go in with one call of arg, so a "%1" typed into the name is printed as it
    // stands and is not taken for a place marker.
    return QStringLiteral("config.ini [%1] %2=%3 names no saturation basis (Torvan or NIST2006). The "
                          "calculations use the %4 basis.")
        .arg(kSectionCalc, kSaturationBasis, name.trimmed(), SaturationBasisCaption(used));
}

QString RetiredBasisTorvanText(const QString &value)
{
    return QStringLiteral("config.ini [%1] %2=%3 is ignored: the Torvan basis's bias against NIST 2006 is "
                          "computed at the reservoir temperature, stated beside the result and added to the "
                          "expanded uncertainty. Remove the key to end this notice.")
        .arg(kSectionUncertainty, kUncBasisTorvan, value.trimmed());
}

TorvanStartupSettings ReadTorvanStartupSettings(const QString &fileName)
{
    const TIniFile ini(fileName);
    return ReadTorvanStartupSettings(ini);
}

void WriteTorvanApplySettings(TIniFile &ini, const TorvanApplySettings &v)
{
    const QString &T = kSectionTorvan;
    ini.WriteString(T, kTemp, v.Temp);
    ini.WriteString(T, kPbar, v.Pbar);
    ini.WriteString(T, kDp, v.Dp);
    ini.WriteString(T, kReservoirFlow, v.ReservoirFlow);
    ini.WriteString(T, kRefTemp, v.RefTemp);
    ini.WriteString(T, kDilutionFlow, v.DilutionFlow);
    ini.WriteString(T, kDilutedOput, v.DilutedOput);
    ini.WriteString(T, kReservoirOput, v.ReservoirOput);
    ini.WriteBool(T, kAllowConcInput, v.AllowConcInput);
    ini.WriteString(T, kWaterVapourConc, v.WaterVapourConc);
    ini.WriteString(T, kHumidifiedChannel, v.HumidifiedChannel);
    // For other models a PermeationRate already in the file is left as it was, so saving under
    // another model does not lose it.
    if (v.Model == tvm_T400L)
        ini.WriteString(T, kPermeationRate, v.PermeationRate);
}

void WriteTorvanApplySettings(const QString &fileName, const TorvanApplySettings &values)
{
    UseIniFile(fileName, [&](TIniFile &ini) { WriteTorvanApplySettings(ini, values); });
}

QString UnreadableSettingsText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("The settings file %1 cannot be read (%2). The program starts with the default "
                          "settings, and no settings are saved until the file can be read.")
        .arg(QDir::toNativeSeparators(fileName), reason);
}
