// The main window's start-up values and the keys Apply writes.
#include "settings/IniFile.h"
#include "settings/TorvanSettings.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

class TorvanSettingsTest : public ::testing::Test
{
  protected:
    // A fatal failure here makes googletest skip the test body, so no test runs against a folder
    // that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.filePath(QStringLiteral("config.ini")); }
    // WriteOnly truncates, so a second call in the same test replaces the whole file instead of
    // adding to it. The bytes go out untranslated, and the QFile closes on return, before the
    // reader opens the same path. A failed ASSERT leaves this helper, not the calling test.
    void writeFile(const QByteArray &bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened and an empty file both give an empty array.
    QByteArray readFile() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

TEST_F(TorvanSettingsTest, MissingFileGivesTheDefaults)
{
    // Nothing was written before this call, so the values below are the built-in defaults. Several
    // tests further down rely on the same ones as fallbacks.
    const TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    EXPECT_EQ(s.ModelName, QStringLiteral("tvm_T400"));
    EXPECT_EQ(s.Model, tvm_T400);
    EXPECT_TRUE(s.ModelKnown);
    EXPECT_EQ(s.Port, QStringLiteral("COM0"));
    EXPECT_EQ(s.AddressID, 0);
    EXPECT_EQ(s.Temp, QStringLiteral("40"));
    EXPECT_EQ(s.Pbar, QStringLiteral("29.96"));
    EXPECT_EQ(s.Dp, QStringLiteral("0"));
    EXPECT_EQ(s.ReservoirFlow, QStringLiteral("6"));
    EXPECT_EQ(s.RefTemp, QStringLiteral("20"));
    EXPECT_EQ(s.DilutionFlow, QStringLiteral("10"));
    EXPECT_FALSE(s.AllowConcInput);
    EXPECT_EQ(s.WaterVapourConc, QStringLiteral("0"));
    EXPECT_EQ(s.HumidifiedChannel, QStringLiteral("0"));
    EXPECT_EQ(s.PermeationRate, QStringLiteral("0.06"));
    EXPECT_EQ(s.spDFlow, 10);
    EXPECT_EQ(s.spRFlow, 6);
    EXPECT_EQ(s.spTC, 40);
    // An exact comparison: the set-point must be the very value of the literal 29.96, not merely
    // close to it.
    EXPECT_EQ(s.spPbar, 29.96);
    EXPECT_EQ(s.spDp, 0);
    EXPECT_EQ(s.spRefTemp, 20);
    EXPECT_EQ(s.spROutput, 62.5);
    EXPECT_FALSE(s.UsePlcLink);
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(TorvanSettingsTest, StoredValuesInOtherLetterCase)
{
    writeFile("[torvan]\nmodel=TVM_T400L\nport=COM3\naddressid=1\ntemp=40.5\nPBAR=1.013\nDp=0.1\n"
              "ReservoirFlow=15\nRefTemp=25\nDilutionFlow=6\nAllowConcInput=1\nWaterVapourConc=1.5\n"
              "HumidifiedChannel=2\nPermeationRate=0.07\nReservoirOput=6.25E+01\n[MODBUS]\nUSEPLCLINK=1\n");
    const TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    // The name keeps the spelling of the file, while the lookup of the model on the next line
    // ignores letter case.
    EXPECT_EQ(s.ModelName, QStringLiteral("TVM_T400L"));
    EXPECT_EQ(s.Model, tvm_T400L);
    EXPECT_EQ(s.Port, QStringLiteral("COM3"));
    EXPECT_EQ(s.AddressID, 1);
    EXPECT_EQ(s.Temp, QStringLiteral("40.5"));
    EXPECT_EQ(s.spTC, 40.5);
    EXPECT_EQ(s.Pbar, QStringLiteral("1.013"));
    EXPECT_EQ(s.spPbar, 1.013);
    EXPECT_EQ(s.spDp, 0.1);
    EXPECT_EQ(s.spRFlow, 15);
    EXPECT_EQ(s.spRefTemp, 25);
    EXPECT_EQ(s.spDFlow, 6);
    EXPECT_TRUE(s.AllowConcInput);
    EXPECT_EQ(s.WaterVapourConc, QStringLiteral("1.5"));
    EXPECT_EQ(s.HumidifiedChannel, QStringLiteral("2"));
    EXPECT_EQ(s.PermeationRate, QStringLiteral("0.07"));
    // The exponent form is accepted: 6.25E+01 is 6.25 times 10, which is 62.5.
    EXPECT_EQ(s.spROutput, 62.5);
    EXPECT_TRUE(s.UsePlcLink);
}

TEST_F(TorvanSettingsTest, MalformedValuesShowAsTextAndGiveDefaultSetPoints)
{
    writeFile("[Torvan]\nModel=T500\nAddressID=one\nTemp=forty\nPbar=29,96\nReservoirOput=high\n"
              "AllowConcInput=yes\n[Modbus]\nUsePlcLink=maybe\n");
    const TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    EXPECT_EQ(s.ModelName, QStringLiteral("T500"));
    // An unknown name falls back to tvm_T400, the same value a missing key gives. ModelKnown is
    // what tells the two apart, and ModelName still holds the text that was refused.
    EXPECT_EQ(s.Model, tvm_T400);
    EXPECT_FALSE(s.ModelKnown);
    EXPECT_EQ(s.AddressID, 0);
    EXPECT_EQ(s.Temp, QStringLiteral("forty")); // the field shows the letters
    EXPECT_EQ(s.spTC, 40);                      // the set-point takes the default
    EXPECT_EQ(s.Pbar, QStringLiteral("29,96"));
    // The number is the same whether the comma is refused, which gives the default 29.96, or read
    // as a decimal mark.
    EXPECT_EQ(s.spPbar, 29.96);
    EXPECT_EQ(s.spROutput, 62.5);
    // The words "yes" and "maybe" leave both switches off; the test above turns them on with 1.
    EXPECT_FALSE(s.AllowConcInput);
    EXPECT_FALSE(s.UsePlcLink);
}

TEST_F(TorvanSettingsTest, PlcLinkAfterNulBytesIsStillOn)
{
    // A block of NUL bytes such as a crash leaves in the middle of the file.
    writeFile(QByteArray("[Torvan]\nPort=COM3\n") + QByteArray(512, '\0') +
              QByteArray("[Modbus]\nUsePlcLink=1\n"));
    // The NUL bytes stand directly before "[Modbus]" with no line break between, so the reader has
    // to find the section header at the end of a line that starts with 512 zeros. QByteArray
    // carries its length, so the joined text is not cut at the first NUL.
    const TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    EXPECT_EQ(s.Port, QStringLiteral("COM3"));
    EXPECT_TRUE(s.UsePlcLink);
}

TEST_F(TorvanSettingsTest, SaturationBasisAndUncertaintiesWithTheirNotices)
{
    // One row of the table: a complete config.ini and what reading it must give.
    struct Case
    {
        const char *name;
        const char *file;
        TSaturationBasis basis;
        // False just for a text that is present and names no basis; a missing or empty key counts
        // as known.
        bool known;
        int notices;
    };
    // The rows separate three outcomes: no text gives the default quietly, a known name in either
    // letter case is taken, and an unknown name gives the default with a notice. The last row
    // shows that the key counts in [Calc] and not in [Torvan].
    const Case cases[] = {
        {"missing", "[Torvan]\nTemp=40\n", TSaturationBasis::Torvan, true, 0},
        {"empty", "[Calc]\nSaturationBasis=\n", TSaturationBasis::Torvan, true, 0},
        {"reference", "[calc]\nsaturationbasis=nist2006\n", TSaturationBasis::NIST2006, true, 0},
        {"own", "[Calc]\nSaturationBasis=Torvan\n", TSaturationBasis::Torvan, true, 0},
        // Not silently: the default basis, and one notice saying so.
        {"unknown", "[Calc]\nSaturationBasis=NIST2008\n", TSaturationBasis::Torvan, false, 1},
        {"in another section", "[Torvan]\nSaturationBasis=NIST2006\n", TSaturationBasis::Torvan, true, 0},
    };
    for (const Case &c : cases) {
        // Adds the row's name to a failure message, since the checks below are shared by the whole
        // table.
        SCOPED_TRACE(c.name);
        writeFile(c.file);
        const TorvanStartupSettings s = ReadTorvanStartupSettings(path());
        EXPECT_EQ(s.Basis, c.basis);
        EXPECT_EQ(s.BasisKnown, c.known);
        EXPECT_EQ(s.Notices.size(), c.notices);
        // No row has an [Uncertainty] section, so the notices counted above come from the basis
        // alone.
        EXPECT_EQ(s.Uncertainty, TUncertaintySettings{});
    }
    writeFile("[Calc]\nSaturationBasis=NIST2008\n");
    // The notice is compared word for word, with the refused text quoted as stored. A change to
    // its wording has to be made here too.
    EXPECT_EQ(ReadTorvanStartupSettings(path()).Notices,
              QStringList{"config.ini [Calc] SaturationBasis=NIST2008 names no saturation basis (Torvan or "
                          "NIST2006). The calculations use the Torvan basis."});

    // Every uncertainty key read; one that is no number or negative keeps
    // its default and is named.
    writeFile("[Uncertainty]\nReservoirTempK=0.05\nReservoirFlowReadingPercent=1\n"
              "ReservoirFlowFullScalePercent=0.2\nDilutionFlowReadingPercent=0.7\n"
              "DilutionFlowFullScalePercent=0\nPressureInHg=0.01\nPressureKPa=0.3\n"
              "PermeationRatePercent=2\nBasisTorvanPercent=8\nBasisNIST2006Percent=-1\n");
    TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    // Starts from the defaults, and BasisNIST2006Percent is not set below. The comparison of the
    // whole struct therefore also proves that the refused -1 left its default in place.
    TUncertaintySettings expected;
    // The L suffix matters: the fields are compared exactly, and where long double is wider than
    // double, 0.05 and 0.05L are different numbers. Whole numbers such as 1 and 2 are exact either
    // way.
    expected.reservoirTempK = 0.05L;
    expected.reservoirFlowReadingPercent = 1;
    expected.reservoirFlowFullScalePercent = 0.2L;
    expected.dilutionFlowReadingPercent = 0.7L;
    // Zero is a valid uncertainty and draws no notice; the limit lies just below it, as the
    // refused -1 shows.
    expected.dilutionFlowFullScalePercent = 0;
    expected.pressureInHg = 0.01L;
    expected.pressureKPa = 0.3L;
    expected.permeationRatePercent = 2;
    EXPECT_EQ(s.Uncertainty, expected);
    // BasisTorvanPercent is no longer an uncertainty: its stored value is
    // ignored and named once, at start (the bias is computed instead).
    EXPECT_EQ(
        s.Notices,
        (QStringList{"config.ini [Uncertainty] BasisNIST2006Percent=-1 is not an uncertainty "
                     "(a number of 0 or more); the default 1 is used.",
                     "config.ini [Uncertainty] BasisTorvanPercent=8 is ignored: the Torvan basis's bias "
                     "against NIST 2006 is computed at the reservoir temperature, stated beside the "
                     "result and added to the expanded uncertainty. Remove the key to end this notice."}));
    writeFile("[Uncertainty]\nReservoirTempK=tenth\n");
    s = ReadTorvanStartupSettings(path());
    EXPECT_EQ(s.Uncertainty.reservoirTempK, TUncertaintySettings{}.reservoirTempK);
    // One notice, for "tenth". The file was replaced, so the two notices of the previous read are
    // gone.
    EXPECT_EQ(s.Notices.size(), 1);
}

// The values an operator's Apply would hand over, the same for each model passed in. The model
// matters to the tests because it decides whether PermeationRate is stored.
TorvanApplySettings applyValues(TTorvanModel model)
{
    TorvanApplySettings v;
    v.Temp = QStringLiteral("41");
    v.Pbar = QStringLiteral("29.9");
    v.Dp = QStringLiteral("0.5");
    v.ReservoirFlow = QStringLiteral("6.5");
    v.RefTemp = QStringLiteral("20");
    v.DilutionFlow = QStringLiteral("10");
    v.DilutedOput = QStringLiteral("43.1");
    v.ReservoirOput = QStringLiteral("6.54E+01");
    v.AllowConcInput = true;
    v.WaterVapourConc = QStringLiteral("0");
    v.HumidifiedChannel = QStringLiteral("0");
    // Differs from the default and from the 0.06 that the Apply test stores first, so reading the
    // file back shows whether this value was written.
    v.PermeationRate = QStringLiteral("0.08");
    v.Model = model;
    return v;
}

// [Instruments] names each instrument's calibration: a certificate's stated
// uncertainty (over its coverage factor) takes the typed one's place in the
// budget; a value that is no number or no date is named once and left out;
// [Report] gives the operator, laboratory and report number.
TEST_F(TorvanSettingsTest, InstrumentCertificatesTakeTheTypedUncertaintiesPlace)
{
    // Kept apart from the [Torvan] section so that the same certificates can be read under two
    // models. Between them the entries cover a stated coverage factor, a missing one, one of 0, a
    // due date in the wrong format, and certificates that state no uncertainty.
    const QByteArray instruments = "[Instruments]\n"
                                   "ReservoirFlowSerial=RF-1234\nReservoirFlowCertificate=C-17\n"
                                   "ReservoirFlowUncertaintyPercent=0.8\nReservoirFlowDue=2020-01-31\n"
                                   "ReservoirFlowUncertaintyFullScalePercent=0.2\n"
                                   "DilutionFlowCertificate=D-3\nDilutionFlowDue=31.01.2027\n"
                                   "TemperatureCertificate=T-5\nTemperatureUncertaintyK=0.06\n"
                                   "TemperatureCoverage=3\nTemperatureDue=2099-12-31\n"
                                   "BarometerCertificate=B-9\nBarometerUncertaintyKPa=0.08\n"
                                   "TransducerCertificate=P-2\nTransducerCoverage=0\n"
                                   "[Report]\nOperator= A. Tester \nLaboratory=Hg Lab\nReportNumber=HRL\n";
    writeFile("[Torvan]\nModel=tvm_T400X\n[Uncertainty]\nPressureKPa=0.3\n" + instruments);
    TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    TUncertaintySettings expected;
    expected.reservoirFlowReadingPercent = 0.4L;   // 0.8 % at k = 2
    expected.reservoirFlowFullScalePercent = 0.1L; // 0.2 % at k = 2
    expected.reservoirTempK = 0.02L;               // 0.06 K at k = 3
    // The barometer's 0.04 kPa with the typed 0.3 kPa for the transducer,
    // whose certificate states no uncertainty.
    expected.pressureKPa = std::hypot(0.04L, 0.3L);
    expected.certificates = s.Instruments.certificates;
    // Halving is exact in binary, so 0.8 / 2 can be compared with 0.4L to the last bit. The
    // division by 3 and the root below may round, hence their tolerances.
    EXPECT_EQ(s.Uncertainty.reservoirFlowReadingPercent, expected.reservoirFlowReadingPercent);
    EXPECT_EQ(s.Uncertainty.reservoirFlowFullScalePercent, expected.reservoirFlowFullScalePercent);
    EXPECT_NEAR(double(s.Uncertainty.reservoirTempK), 0.02, 1e-15);
    // The barometer's 0.08 kPa at k = 2 is 0.04 kPa. Combined as a root of squares with 0.3 kPa,
    // that is the root of 0.0016 + 0.09, about 0.3027 kPa.
    EXPECT_NEAR(double(s.Uncertainty.pressureKPa), double(expected.pressureKPa), 1e-15);
    // The dilution flow has a certificate but states no uncertainty in it, so the value from
    // [Uncertainty], here the default, stays.
    EXPECT_EQ(s.Uncertainty.dilutionFlowReadingPercent, TUncertaintySettings{}.dilutionFlowReadingPercent);
    EXPECT_EQ(s.Uncertainty.pressureInHg, TUncertaintySettings{}.pressureInHg);

    // An ASSERT because the indexing below would run past a shorter list. The block names five
    // instruments, and each has its entry even where a value in it was refused.
    ASSERT_EQ(s.Instruments.certificates.size(), 5u);
    const TCertificate &rf = s.Instruments.certificates[0];
    EXPECT_EQ(rf.instrument, TCalibrated::ReservoirFlow);
    EXPECT_EQ(rf.serial, QStringLiteral("RF-1234"));
    EXPECT_EQ(rf.id, QStringLiteral("C-17"));
    // A due date that has passed is read like another: it stays valid and adds nothing to the
    // notices below.
    EXPECT_EQ(rf.due, QDate(2020, 1, 31));
    // A real date in the wrong order of parts is refused rather than guessed at; the certificate
    // itself stays in the list.
    EXPECT_FALSE(s.Instruments.certificates[1].due.isValid());
    EXPECT_EQ(s.Uncertainty.certificates, s.Instruments.certificates);
    // The notices follow the order of the keys in the file, and the list is complete: no other
    // line of the block may raise one.
    EXPECT_EQ(s.Notices,
              (QStringList{
                  "config.ini [Instruments] DilutionFlowDue=31.01.2027 is not a date (yyyy-MM-dd); the "
                  "certificate has no due date.",
                  "config.ini [Instruments] TransducerCoverage=0 is not a number above 0; it is not used."}));
    // The blanks around the name in the file are trimmed.
    EXPECT_EQ(s.Instruments.operatorName, QStringLiteral("A. Tester"));
    EXPECT_EQ(s.Instruments.laboratory, QStringLiteral("Hg Lab"));
    EXPECT_EQ(s.Instruments.reportNumber, QStringLiteral("HRL"));

    // On the T400 the barometer's uncertainty is the pressure's, in in. Hg.
    writeFile("[Torvan]\nModel=tvm_T400\n" + instruments);
    s = ReadTorvanStartupSettings(path());
    // 0.08 kPa at k = 2 is 0.04 kPa; divided by 3.386389 kPa to the inch of mercury, that is about
    // 0.0118 in. Hg. The transducer has no part in it on this model.
    EXPECT_NEAR(double(s.Uncertainty.pressureInHg), 0.04 / 3.386389, 1e-12);
    // The model selects which pressure field the certificates change; the other keeps its default.
    EXPECT_EQ(s.Uncertainty.pressureKPa, TUncertaintySettings{}.pressureKPa);

    // Without the section: the typed values, and no certificate.
    writeFile("[Torvan]\nModel=tvm_T400X\n");
    s = ReadTorvanStartupSettings(path());
    EXPECT_EQ(s.Uncertainty, TUncertaintySettings{});
    EXPECT_TRUE(s.Instruments.certificates.empty());
    EXPECT_TRUE(s.Notices.isEmpty());
}

TEST_F(TorvanSettingsTest, ApplyWritesItsKeysInOrder)
{
    writeFile("[Torvan]\nModel=tvm_T400\nPort=COM2\nPermeationRate=0.06\n[Modbus]\nUsePlcLink=1\n");
    WriteTorvanApplySettings(path(), applyValues(tvm_T400));
    QStringList lines = QString::fromUtf8(readFile()).split(QLatin1Char('\n'));
    // Blank lines are dropped, so the check does not depend on spacing between sections or a final
    // line break.
    lines.removeAll(QString());
    // Keys that were there keep their places, and the new ones follow at the end of [Torvan],
    // before [Modbus]. PermeationRate stays 0.06 although the values passed in hold 0.08, because
    // the model is tvm_T400.
    EXPECT_EQ(lines, QStringList({"[Torvan]", "Model=tvm_T400", "Port=COM2", "PermeationRate=0.06", "Temp=41",
                                  "Pbar=29.9", "Dp=0.5", "ReservoirFlow=6.5", "RefTemp=20", "DilutionFlow=10",
                                  "DilutedOput=43.1", "ReservoirOput=6.54E+01", "AllowConcInput=1",
                                  "WaterVapourConc=0", "HumidifiedChannel=0", "[Modbus]", "UsePlcLink=1"}));

    // Only the permeation model stores its rate.
    WriteTorvanApplySettings(path(), applyValues(tvm_T400L));
    // This reads the file after two Applies, so it also shows that keys already present are found
    // again. Port and UsePlcLink, which Apply does not write, have survived both.
    const TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    EXPECT_EQ(s.PermeationRate, QStringLiteral("0.08"));
    EXPECT_EQ(s.Temp, QStringLiteral("41"));
    EXPECT_EQ(s.spDp, 0.5);
    EXPECT_EQ(s.spROutput, 65.4);
    EXPECT_TRUE(s.AllowConcInput);
    EXPECT_TRUE(s.UsePlcLink);
    EXPECT_EQ(s.Port, QStringLiteral("COM2"));
}

TEST_F(TorvanSettingsTest, DecimalCommaTextsReadBackOnTheSameLocale)
{
    // A default-constructed QLocale copies the current default, kept here to be put back.
    const QLocale saved;
    // The default locale belongs to the whole process. Both the write and the read have to happen
    // while it is German, since the read turns the texts into numbers.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TorvanApplySettings v = applyValues(tvm_T400X);
    v.Pbar = QStringLiteral("1,01325");
    v.ReservoirOput = QStringLiteral("6,25E+01");
    // No file was written first, so this call also has to create config.ini.
    WriteTorvanApplySettings(path(), v);
    const TorvanStartupSettings s = ReadTorvanStartupSettings(path());
    // Put back before the checks so that later tests do not run with a decimal comma. The numbers
    // in s are already converted by now.
    QLocale::setDefault(saved);
    // The text keeps its comma, while the set-point on the next line is the number 1.01325.
    EXPECT_EQ(s.Pbar, QStringLiteral("1,01325"));
    EXPECT_EQ(s.spPbar, 1.01325);
    EXPECT_EQ(s.spROutput, 62.5);
}

} // namespace
