// The device link on its own, without a window: a device record, the
// callbacks of the other layers recorded, and the simulated Torvan on a
// pseudo-terminal line. What the link decodes, signals, writes, publishes
// and saves is checked as values.
#include "calc/FloatText.h"
#include "common/QtPrinters.h"
#include "device/AlarmFlags.h"
#include "device/DeviceLink.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "torvan-sim/TorvanSim.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace modbus;
using namespace torvansim;

namespace {

// Generous: the machine is shared and slow.
constexpr int kWaitMs = 60000;

struct Published
{
    QString tag;
    double value;
    bool maximum;
    bool operator==(const Published &) const = default;
};
void PrintTo(const Published &p, std::ostream *os)
{
    *os << p.tag.toStdString() << (p.maximum ? " max " : " ") << p.value;
}

class DeviceLinkOnValues : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
        // The record as the window starts it.
        record.RFMaxVol = 20;
        record.DFMaxVol = 20;
        record.RF_UnitIdx = 5;
        record.DF_UnitIdx = 7;
        record.RF_Label = QStringLiteral("Reservoir Flow ");
        record.DF_Label = QStringLiteral("Dilution Flow ");
        record.Model = tvm_T400;
        record.Port = QStringLiteral("COM0");
    }
    void TearDown() override
    {
        link.reset();
        sim.reset();
        SetProgramFolder(QString());
    }

    void StartSim(SimConfig config = {})
    {
        config.noise = false;
        sim = std::make_unique<TorvanSim>(config);
        QString error;
        ASSERT_TRUE(sim->startOnPty(&error)) << error.toStdString();
        sim->responder().setWriteObserver([this](const WriteEvent &e) {
            writes.push_back({e.address, e.value});
        });
        record.Port = sim->clientPath();
    }

    TDeviceLink &Build(int addressSet = 0)
    {
        TDeviceCallbacks cb;
        cb.Calculate = [this] { ++calculations; };
        cb.PlcLinkInUse = [] { return true; };
        cb.PublishPlcItem = [this](TPlcItem item, double value, bool maximum) {
            const QString tag = PlcItemTag(item);
            published.push_back({tag, value, maximum});
        };
        cb.LogString = [this](const QString &text) { logLines << text; };
        cb.ShowError = [this](const QString &text) { errors << text; };
        cb.RunSetup = [this] { ++setupsAsked; };
        link = std::make_unique<TDeviceLink>(record, addressSet, cb);
        return *link;
    }

    // The measurement cycle has read the temperature, its last reading.
    void WaitForCycle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return link->Reading(tcTemperature).value.has_value(); }, kWaitMs))
            << "poll step " << link->PollStep();
    }
    // Started on the simulator; returns once a whole cycle was read.
    void StartAndWaitForCycle()
    {
        Build();
        link->StartLinks();
        link->StartLinksOperatorStep();
        WaitForCycle();
    }

    static TFieldValue Field(const char *text)
    {
        const QString t = QString::fromLatin1(text);
        return {TextToFloat(t, QLatin1Char('.')), t};
    }
    TApplyRequest Request(TApplyOrigin origin, const char *temp, const char *rf, const char *df)
    {
        TApplyRequest r;
        r.origin = origin;
        r.temp = Field(temp);
        r.reservoirFlow = Field(rf);
        r.dilutionFlow = Field(df);
        r.pbar = Field("29.92");
        r.dp = Field("0");
        r.refTemp = Field("20");
        r.satConc = 62.5L;
        r.outputConc = Field("40.51");
        r.maxOutputConc = [] { return 123.0; };
        r.outputUncertainty = [] { return 2.5; };
        r.settings.Temp = QString::fromLatin1(temp);
        r.settings.ReservoirFlow = QString::fromLatin1(rf);
        r.settings.DilutionFlow = QString::fromLatin1(df);
        return r;
    }
    QString ReadConfig(const QString &key)
    {
        TIniFile ini(ConfigFileName());
        return ini.ReadString(QStringLiteral("Torvan"), key, QStringLiteral("<missing>"));
    }

    QTemporaryDir dir;
    TTorvan record;
    std::unique_ptr<TorvanSim> sim;
    std::unique_ptr<TDeviceLink> link;
    std::vector<std::pair<quint16, quint16>> writes;
    std::vector<Published> published;
    QStringList logLines, errors;
    int calculations = 0, setupsAsked = 0;
};

TEST_F(DeviceLinkOnValues, TheReadBackAndTheCycleFillTheRecordTheReadingsAndTheSignals)
{
    SimConfig config;
    config.rfFlow = 5.5; // 8800 counts of 20
    config.dfUnit = 8;   // l/h
    StartSim(config);
    Build();
    // What the signals carried, as text.
    QStringList signalled;
    QObject::connect(link.get(), &TDeviceLink::SetPointRead, [&](TTrendChannel ch, long double value) {
        signalled << QStringLiteral("set-point %1 %2").arg(int(ch)).arg(double(value));
    });
    QObject::connect(link.get(), &TDeviceLink::TempLimitRead, [&](bool upper, long double bound) {
        signalled << QStringLiteral("limit %1 %2").arg(upper).arg(double(bound));
    });
    QObject::connect(link.get(), &TDeviceLink::FlowUnitRead, [&](bool reservoir, int unit) {
        signalled << QStringLiteral("unit %1 %2").arg(reservoir).arg(unit);
    });
    QObject::connect(link.get(), &TDeviceLink::FullScaleRead, [&](bool reservoir, float fullScale) {
        signalled << QStringLiteral("full scale %1 %2").arg(reservoir).arg(fullScale);
    });
    QSignalSpy readBacks(link.get(), &TDeviceLink::ReadBackStarted);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    link->StartLinks();
    link->StartLinksOperatorStep();
    WaitForCycle();

    EXPECT_EQ(readBacks.count(), 1);
    EXPECT_EQ(record.spRFlow, 5.5);
    EXPECT_EQ(record.spDFlow, 10.0);
    EXPECT_EQ(record.spTC, 40.0);
    EXPECT_EQ(record.DF_UnitIdx, 8);
    EXPECT_EQ(record.RFMaxVol, 20.0f);
    EXPECT_EQ(*link->Reading(tcTemperature).value, 40.0);
    EXPECT_EQ(*link->Reading(tcReservoirFlow).value, 5.5);
    EXPECT_EQ(*link->Reading(tcDilutionFlow).value, 10.0);
    EXPECT_FALSE(link->Reading(tcPressure).value.has_value()); // no transducer on a T400
    const QDateTime lastGood = link->Reading(tcTemperature).lastGoodReply;
    EXPECT_GE(lastGood, before);
    EXPECT_LE(lastGood, QDateTime::currentDateTimeUtc());

    // The read-back's signals, in the order of the poll table.
    EXPECT_EQ(signalled,
              (QStringList{"full scale 1 20", "unit 1 5", "full scale 0 20", "unit 0 8", "limit 1 60",
                           "limit 0 30", "set-point 1 5.5", "set-point 2 10", "set-point 0 40"}));
    // The published values: RF, DF and RT as their fields show them, and the maxima.
    const std::vector<Published> expected = {{"RF", 20.0, true}, {"DF", 20.0, true},  {"RT", 60.0, true},
                                             {"RF", 5.5, false}, {"DF", 10.0, false}, {"RT", 40.0, false}};
    std::vector<Published> readBack(published.begin(),
                                    published.begin() + std::min(published.size(), expected.size()));
    EXPECT_EQ(readBack, expected);
    EXPECT_GE(calculations, 1); // the read-back's calculation step
    EXPECT_TRUE(errors.isEmpty());
}

// The read-back's calculation step can raise (the inverse calculation with a
// pressure that is no number): the error is reported once and polling goes
// on into the measurement cycle instead of stopping at that step.
TEST_F(DeviceLinkOnValues, ACalculationThatRaisesIsReportedAndPollingGoesOn)
{
    StartSim();
    Build();
    link->Callbacks().Calculate = [this] {
        ++calculations;
        throw EConvertError(QStringLiteral("'29.9x' is not a valid floating point value"));
    };
    link->StartLinks();
    link->StartLinksOperatorStep();
    WaitForCycle();
    const std::size_t rows = link->Trend().Buffer().Size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
    EXPECT_EQ(calculations, 1);
    EXPECT_EQ(errors, QStringList{QStringLiteral("'29.9x' is not a valid floating point value")});
    EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(DeviceLinkOnValues, ApplyWritesTheRequestsSetPointsSavesItsSettingsAndPublishes)
{
    StartSim();
    StartAndWaitForCycle();
    writes.clear();
    published.clear();
    link->Apply(Request(TApplyOrigin::Operator, "40.25", "6", "10"));
    EXPECT_EQ(ReadConfig(QStringLiteral("Temp")), QStringLiteral("40.25"));
    EXPECT_EQ(ReadConfig(QStringLiteral("ReservoirFlow")), QStringLiteral("6"));
    EXPECT_EQ(record.spTC, 40.25);
    EXPECT_EQ(record.spPbar, 29.92);
    EXPECT_EQ(record.spROutput, 62.5);
    const std::vector<Published> expected = {{"RF", 6.0, false},    {"DF", 10.0, false},
                                             {"RT", 40.25, false},  {"CONC", 40.51, false},
                                             {"CONC", 123.0, true}, {"CONCU", 2.5, false}};
    EXPECT_EQ(published, expected);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !writes.empty() && writes.back().first == 5632; }, kWaitMs));
    // 40.25 degrees are 402.5 tenths, which go to the even 402.
    const std::vector<std::pair<quint16, quint16>> sequence = {{33, 9600}, {33, 16000}, {768, 5}, {5376, 0},
                                                               {127, 402}, {768, 6},    {5632, 0}};
    EXPECT_EQ(writes, sequence);
    EXPECT_TRUE(link->TCWriteAck);
    EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(DeviceLinkOnValues, APlcApplyThatCannotBeCarriedOutRaisesAndSavesAndSendsNothing)
{
    struct Case
    {
        const char *name;
        bool open;
        QString refusal;
        const char *temp, *rf, *pbar;
        QString expected; // the start of the message
    };
    const Case cases[] = {
        {"calculation refused", true, QStringLiteral("CONC 900 is above the limit"), "40", "6", "29.92",
         QStringLiteral("CONC 900 is above the limit")},
        {"flow beyond its register",
         true,
         {},
         "40",
         "50",
         "29.92",
         QStringLiteral(
             "The reservoir flow set-point 50 was not written: with the controller's full scale of 20")},
        {"temperature no number",
         true,
         {},
         "4x",
         "6",
         "29.92",
         QStringLiteral("'4x' is not a valid floating point value")},
        {"pressure no number",
         true,
         {},
         "40",
         "6",
         "29.9x",
         QStringLiteral("'29.9x' is not a valid floating point value")},
        {"port closed", false, {}, "40", "6", "29.92", QStringLiteral("The device port ")},
    };
    StartSim();
    StartAndWaitForCycle();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.open)
            link->mcConnection.Close();
        writes.clear();
        published.clear();
        TApplyRequest request = Request(TApplyOrigin::Plc, c.temp, c.rf, "10");
        request.calcRefusal = c.refusal;
        request.pbar = Field(c.pbar);
        request.settings.Pbar = QString::fromLatin1(c.pbar);
        QString message;
        try {
            link->Apply(request);
        } catch (const ETorvanError &e) {
            message = e.message();
        }
        EXPECT_TRUE(message.startsWith(c.expected)) << message.toStdString();
        EXPECT_FALSE(QFile::exists(ConfigFileName()));
        EXPECT_TRUE(published.empty());
        EXPECT_NE(link->PollStep(), pollWriteSequence);
    }
    EXPECT_TRUE(writes.empty());
    // The same flow from the operator is saved, and reported once its step comes.
    link.reset();
    StartAndWaitForCycle();
    link->Apply(Request(TApplyOrigin::Operator, "40", "50", "10"));
    EXPECT_EQ(ReadConfig(QStringLiteral("ReservoirFlow")), QStringLiteral("50"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("The reservoir flow set-point 50 was not written")));
}

// An operator's Apply whose pressure is no number saves the settings and
// raises where the pressure is read, before polling stops: the measurement
// cycle goes on and nothing is written.
TEST_F(DeviceLinkOnValues, AnApplyWithANumberThatIsNoNumberRaisesAndPollingGoesOn)
{
    StartSim();
    StartAndWaitForCycle();
    writes.clear();
    TApplyRequest request = Request(TApplyOrigin::Operator, "40", "6", "10");
    request.pbar = Field("29.9x");
    request.settings.Pbar = QStringLiteral("29.9x");
    QString message;
    try {
        link->Apply(request);
    } catch (const ETorvanError &e) {
        message = e.message();
    }
    EXPECT_EQ(message, QStringLiteral("'29.9x' is not a valid floating point value"));
    EXPECT_EQ(ReadConfig(QStringLiteral("Pbar")), QStringLiteral("29.9x"));
    const std::size_t rows = link->Trend().Buffer().Size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(record.spPbar, 0.0); // as built: nothing of the request went into the record
}

TEST_F(DeviceLinkOnValues, SetupMovesTheLinkToTheGivenValuesAndStoresThem)
{
    StartSim();
    Build();
    link->StartLinks();
    link->StartLinksOperatorStep();
    EXPECT_EQ(setupsAsked, 0);
    QSignalSpy models(link.get(), &TDeviceLink::ModelChanged);

    // A port that does not open: nothing is stored and polling stays stopped.
    const QString missing = dir.filePath(QStringLiteral("no-such-port"));
    EXPECT_THROW(link->Setup({missing, tvm_T400X, 1}), EModbusError);
    EXPECT_FALSE(QFile::exists(ConfigFileName()));
    EXPECT_FALSE(link->PollTimerActive());
    // The status does not say the instruments are there when nothing is open to ask them.
    const TDeviceStatus failed = link->Status();
    for (const TInstrumentStatus &s : failed.instruments)
        EXPECT_EQ(s.state, TInstrumentStatus::NoReply);

    link->Setup({sim->clientPath(), tvm_T400L, 1});
    EXPECT_EQ(models.count(), 2);
    EXPECT_EQ(record.Model, tvm_T400L);
    EXPECT_EQ(record.RF_Label, QStringLiteral("Permeation Tube Flow "));
    EXPECT_EQ(record.TC_Label, QStringLiteral("Permeation Tube Temp (\u00B0C)"));
    EXPECT_EQ(link->AddressSet(), 1);
    EXPECT_EQ(link->mcTorvanRF.ServerAddress(), 110);
    EXPECT_EQ(link->mcTorvanTC.ServerAddress(), 120);
    EXPECT_TRUE(link->PollTimerActive());
    EXPECT_EQ(ReadConfig(QStringLiteral("Port")), sim->clientPath());
    EXPECT_EQ(ReadConfig(QStringLiteral("Model")), QStringLiteral("tvm_T400L"));
    EXPECT_EQ(ReadConfig(QStringLiteral("AddressID")), QStringLiteral("1"));

    // Without a configured port the start asks the operator.
    link.reset();
    record.Port = QStringLiteral("COM0");
    Build();
    link->StartLinks();
    link->StartLinksOperatorStep();
    EXPECT_EQ(setupsAsked, 1);
}

TEST_F(DeviceLinkOnValues, ASilentInstrumentsReadingIsClearedAndTheOthersGoOn)
{
    SimConfig config;
    config.faults.silent[static_cast<int>(Instrument::DF)] = true;
    StartSim(config);
    Build();
    std::vector<TTrendChannel> cleared;
    QObject::connect(link.get(), &TDeviceLink::ReadingCleared,
                     [&](TTrendChannel ch) { cleared.push_back(ch); });
    link->StartLinks();
    // The read-back's three reads and two cycles' reads make five without a reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cleared.empty(); }, 120000))
        << "fault counter " << record.DF_FaultCounter;
    EXPECT_EQ(cleared, std::vector<TTrendChannel>{tcDilutionFlow});
    EXPECT_FALSE(link->Reading(tcDilutionFlow).value.has_value());
    EXPECT_TRUE(link->Reading(tcReservoirFlow).value.has_value());
    EXPECT_EQ(record.DF_FaultCounter, 0);
}

// A reading that two measurement cycles did not refresh (the temperature
// controller answers its reads with exceptions, which the fault counter does
// not count) goes stale: its value is gone, as the alarm checks of both
// programs ask for it, while the time of its last good reply stays. The
// next good reply makes it current again.
TEST_F(DeviceLinkOnValues, AReadingTwoCyclesDidNotRefreshGoesStaleAndCountsAsLost)
{
    StartSim();
    StartAndWaitForCycle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Reading(tcDilutionFlow).value.has_value(); }, kWaitMs));
    std::vector<TTrendChannel> stale;
    QObject::connect(link.get(), &TDeviceLink::ReadingStale, [&](TTrendChannel ch) { stale.push_back(ch); });
    sim->responder().faults().exception[int(Instrument::TC)] = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stale.empty(); }, kWaitMs));
    const QDateTime lastGood = link->Reading(tcTemperature).lastGoodReply;
    // Two more cycles: nothing else goes stale, nothing is cleared.
    const std::size_t rows = link->Trend().Buffer().Size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
    EXPECT_EQ(stale, std::vector<TTrendChannel>{tcTemperature});
    const TDeviceReading &t = link->Reading(tcTemperature);
    EXPECT_FALSE(t.value.has_value());
    EXPECT_TRUE(t.stale);
    EXPECT_EQ(t.lastGoodReply, lastGood);
    EXPECT_EQ(record.TC_FaultCounter, 0);

    // The alarm word as the programs' alarm checks form it: a reading counts
    // when the link has a value for it.
    auto has = [&](TTrendChannel ch) { return link->Reading(ch).value.has_value(); };
    const TAlarmBands wide{10, 10, 10};
    const auto word = [&] {
        return AlarmWord(ComputeAlarmFlags(true, record, wide,
                                           {has(tcTemperature), has(tcReservoirFlow), has(tcDilutionFlow)}));
    };
    EXPECT_EQ(word(), 16);

    sim->responder().faults().exception[int(Instrument::TC)] = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Reading(tcTemperature).value.has_value(); }, kWaitMs));
    EXPECT_FALSE(link->Reading(tcTemperature).stale);
    EXPECT_EQ(word(), 0);
}

// The stability signal on the real line: the simulator's instruments on
// their set-points settle into "Stable" after the (short) hold; a set-point
// step makes it "Settling" at once, through "out of band" while the
// temperature moves and then counting up, and "Stable" again after the
// hold; a temperature controller that answers with exceptions leaves its
// reading stale, which ends "Stable". Each change is published as STABLE
// and recorded in the trend's rows.
TEST_F(DeviceLinkOnValues, ASetPointStepSettlesThenHoldsStableAndAStaleReadingEndsIt)
{
    SimConfig config;
    config.tempTimeConstant = 1.0;
    config.flowTimeConstant = 0.3;
    StartSim(config);
    Build();
    TStabilitySettings settings;
    settings.HoldMinutes = 2.0 / 60; // two seconds
    settings.AverageSeconds = 1;
    link->Stability().SetSettings(settings);
    QStringList texts;
    QObject::connect(&link->Stability(), &TStabilityMonitor::TextChanged,
                     [&](const QString &text) { texts << text; });
    const auto stablePublished = [&] {
        std::vector<double> values;
        for (const Published &p : published)
            if (p.tag == QLatin1String("STABLE"))
                values.push_back(p.value);
        return values;
    };
    const auto stableRows = [&] {
        const TTrendBuffer &rows = link->Trend().Buffer();
        std::size_t n = 0;
        for (std::size_t i = 0; i < rows.Size(); ++i)
            n += rows.Stable(i) ? 1 : 0;
        return n;
    };

    link->StartLinks();
    link->StartLinksOperatorStep();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Stability().Stable(); }, kWaitMs))
        << texts.join('\n').toStdString();
    EXPECT_EQ(link->Stability().Text(), QStringLiteral("Stable"));
    EXPECT_EQ(stablePublished(), std::vector<double>{1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return stableRows() > 0; }, kWaitMs));

    texts.clear();
    link->Apply(Request(TApplyOrigin::Operator, "42", "6", "10"));
    EXPECT_FALSE(link->Stability().Stable());
    EXPECT_EQ(stablePublished(), (std::vector<double>{1, 0}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Stability().Stable(); }, kWaitMs))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Settling (temperature out of band)")))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &t) {
        return t.startsWith(QStringLiteral("Settling (")) &&
               t.endsWith(QStringLiteral(" s since last excursion)"));
    })) << texts.join('\n').toStdString();
    EXPECT_EQ(texts.last(), QStringLiteral("Stable"));
    EXPECT_EQ(stablePublished(), (std::vector<double>{1, 0, 1}));

    sim->responder().faults().exception[int(Instrument::TC)] = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link->Stability().Stable(); }, kWaitMs));
    EXPECT_EQ(link->Stability().Text(), QStringLiteral("Settling (no current reading of the temperature)"));
    EXPECT_EQ(stablePublished(), (std::vector<double>{1, 0, 1, 0}));
    // The trend's newest row was not stable.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !link->Trend().Buffer().Stable(link->Trend().Buffer().Size() - 1); }, kWaitMs));
    EXPECT_TRUE(errors.isEmpty());
}

// While the write sequence holds for the temperature controller's
// acknowledge no measurement cycle runs: the readings go stale once no good
// reply came for as long as two cycles can take, and the alarm word says so.
TEST_F(DeviceLinkOnValues, ReadingsGoStaleWhileTheWriteSequenceHolds)
{
    SimConfig config;
    config.faults.noAck768 = true;
    StartSim(config);
    StartAndWaitForCycle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Reading(tcDilutionFlow).value.has_value(); }, kWaitMs));
    link->Apply(Request(TApplyOrigin::Operator, "40", "6", "10"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->PollStep() == pollPreSetPoint; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return link->Reading(tcTemperature).stale && link->Reading(tcReservoirFlow).stale &&
                   link->Reading(tcDilutionFlow).stale;
        },
        kWaitMs));
    EXPECT_EQ(link->PollStep(), pollPreSetPoint); // still held: nothing refreshed them
    const TAlarmReadouts readouts{link->Reading(tcTemperature).value.has_value(),
                                  link->Reading(tcReservoirFlow).value.has_value(),
                                  link->Reading(tcDilutionFlow).value.has_value()};
    EXPECT_EQ(AlarmWord(ComputeAlarmFlags(true, record, {10, 10, 10}, readouts)), 16 + 32 + 64);
    EXPECT_TRUE(errors.isEmpty());

    link->Refresh();
    WaitForCycle();
    EXPECT_FALSE(link->Reading(tcTemperature).stale);
}

// 384 counts of a litre-based full scale of 0.5 l/min are 0.006 l/min, not
// 0.01: the set-point is read back with the four decimals of its field, and
// an Apply of it gives the controller its own 384 counts again.
TEST_F(DeviceLinkOnValues, ASmallLitreFlowIsReadBackWithItsFieldsDecimalsAndWrittenBackUnchanged)
{
    SimConfig config;
    config.rfUnit = 0; // l/min
    config.rfFullScale = 0.5f;
    config.rfFlow = 0.006;
    StartSim(config);
    Build();
    std::vector<long double> readBack;
    QObject::connect(link.get(), &TDeviceLink::SetPointRead, [&](TTrendChannel ch, long double value) {
        if (ch == tcReservoirFlow)
            readBack.push_back(value);
    });
    link->StartLinks();
    WaitForCycle();
    EXPECT_EQ(readBack, std::vector<long double>{ShownValue(0.006L, 4)});
    EXPECT_EQ(record.spRFlow, 0.006);
    EXPECT_NE(std::find(published.begin(), published.end(), Published{"RF", 0.006, false}), published.end());
    for (const char *rf : {"0.006", "0.0060"}) {
        SCOPED_TRACE(rf);
        writes.clear();
        link->Apply(Request(TApplyOrigin::Operator, "40", rf, "10"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return writes.size() >= 2; }, kWaitMs));
        EXPECT_EQ(writes[0], (std::pair<quint16, quint16>{33, 384}));
    }
}

// Setup between the models with pressures in in. Hg and in. H2O and the one
// with pressures in bar converts the pressures the record applied last and
// those stored in config.ini (judged by the model stored there), so a start
// after the Setup reads them in the right units; a key that is not stored
// stays so, and the signal names the model before.
TEST_F(DeviceLinkOnValues, SetupToAnotherModelConvertsTheStoredPressures)
{
    StartSim();
    {
        QFile file(ConfigFileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Torvan]\nModel=tvm_T400\nPbar=29.96\nDp=1.5\n");
    }
    record.spPbar = 29.96;
    record.spDp = 1.5;
    Build();
    std::vector<TTorvanModel> previous;
    QObject::connect(link.get(), &TDeviceLink::ModelChanged, [&](TTorvanModel m) { previous.push_back(m); });
    struct Step
    {
        TTorvanModel model;
        const char *pbar, *dp;
    };
    const Step steps[] = {
        {tvm_T400X, "1.0146", "0.0037"},  // 29.96 in. Hg, 1.5 in. H2O
        {tvm_T400X, "1.0146", "0.0037"},  // the same model: nothing to convert
        {tvm_T400L, "29.9611", "1.4854"}, // back to in. Hg through four decimals
        {tvm_T400, "29.9611", "1.4854"},  // in. Hg both
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(TorvanModelName(step.model).toStdString());
        link->Setup({sim->clientPath(), step.model, 0});
        EXPECT_EQ(ReadConfig(QStringLiteral("Pbar")), QString::fromLatin1(step.pbar));
        EXPECT_EQ(ReadConfig(QStringLiteral("Dp")), QString::fromLatin1(step.dp));
    }
    EXPECT_EQ(previous, (std::vector<TTorvanModel>{tvm_T400, tvm_T400X, tvm_T400X, tvm_T400L}));
    EXPECT_NEAR(record.spPbar, 29.96, 1e-9); // converted there and back unrounded
    EXPECT_NEAR(record.spDp, 1.5, 1e-9);

    // Without stored pressures the start takes the new model's defaults.
    ASSERT_TRUE(QFile::remove(ConfigFileName()));
    link->Setup({sim->clientPath(), tvm_T400X, 0});
    EXPECT_EQ(ReadConfig(QStringLiteral("Pbar")), QStringLiteral("<missing>"));
    EXPECT_EQ(ReadConfig(QStringLiteral("Model")), QStringLiteral("tvm_T400X"));
}

// Each instrument's status follows its replies: ok while it answers, "no
// reply since" the time of its last reply once it stops (that time, not the
// time of a later miss), ok again when it answers; a port that goes away
// leaves every instrument without a reply. Only changes are signalled, not
// every reply of the cycle.
TEST_F(DeviceLinkOnValues, TheStatusSaysWhichInstrumentAnswersAndSinceWhenOneDoesNot)
{
    StartSim();
    Build();
    const TDeviceStatus atStart = link->Status();
    for (const TInstrumentStatus &s : atStart.instruments)
        EXPECT_EQ(InstrumentStatusText(s), QStringLiteral("waiting for the first reply"));
    link->StartLinks();
    link->StartLinksOperatorStep();
    WaitForCycle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->Reading(tcDilutionFlow).value.has_value(); }, kWaitMs));
    const auto state = [&](TInstrument i) { return link->Status().instruments[i].state; };
    for (TInstrument i : {instTemperature, instReservoirFlow, instDilutionFlow})
        EXPECT_EQ(state(i), TInstrumentStatus::Ok) << InstrumentName(i).toStdString();
    EXPECT_FALSE(link->Status().hasPressureTransducer);

    QSignalSpy changes(link.get(), &TDeviceLink::StatusChanged);
    const auto waitCycles = [&](std::size_t n) {
        const std::size_t rows = link->Trend().Buffer().Size();
        return QTest::qWaitFor([&] { return link->Trend().Buffer().Size() >= rows + n; }, kWaitMs);
    };
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(changes.count(), 0);

    const QDateTime silentFrom = QDateTime::currentDateTimeUtc();
    sim->responder().faults().silent[int(Instrument::DF)] = true;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return state(instDilutionFlow) == TInstrumentStatus::NoReply; }, kWaitMs));
    const QDateTime since = link->Status().instruments[instDilutionFlow].since;
    EXPECT_LE(since, silentFrom);
    EXPECT_GE(since, link->Reading(tcDilutionFlow).lastGoodReply);
    ASSERT_TRUE(waitCycles(2));
    const TInstrumentStatus silent = link->Status().instruments[instDilutionFlow];
    EXPECT_EQ(silent.since, since) << "later misses leave the time of the last reply";
    EXPECT_EQ(InstrumentStatusText(silent), QStringLiteral("no reply since ") + TimeOfDayText(since));
    EXPECT_EQ(state(instReservoirFlow), TInstrumentStatus::Ok);
    EXPECT_EQ(state(instTemperature), TInstrumentStatus::Ok);

    sim->responder().faults().silent[int(Instrument::DF)] = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return state(instDilutionFlow) == TInstrumentStatus::Ok; }, kWaitMs));

    link->mcConnection.Close(); // as a pulled adapter closes it
    for (TInstrument i : {instTemperature, instReservoirFlow, instDilutionFlow})
        EXPECT_EQ(state(i), TInstrumentStatus::NoReply) << InstrumentName(i).toStdString();
}

// The last Apply in the status: when and by whom, each set-point as it was
// in force and as applied, and what the device made of it: taken, its
// exception, no reply; or nothing written, and why.
TEST_F(DeviceLinkOnValues, TheStatusShowsEachSetPointOfTheLastApplyAndWhatTheDeviceMadeOfIt)
{
    struct Case
    {
        const char *what;
        std::vector<WriteFault> faults;
        TApplyOrigin origin;
        bool portOpen;
        QString calcRefusal;
        QString header; // after the time; %1 is the device port
        QStringList setPoints;
    };
    const QStringList notWritten = {QStringLiteral("Reservoir flow 6 \u2192 5: not written"),
                                    QStringLiteral("Dilution flow 10 \u2192 12: not written"),
                                    QStringLiteral("Temperature 40 \u2192 41: not written")};
    const Case cases[] = {
        {"every set-point taken",
         {},
         TApplyOrigin::Operator,
         true,
         {},
         QStringLiteral(" by the operator"),
         {QStringLiteral("Reservoir flow 6 \u2192 5: taken"),
          QStringLiteral("Dilution flow 10 \u2192 12: taken"),
          QStringLiteral("Temperature 40 \u2192 41: taken")}},
        {"one refused, one unanswered",
         {{Instrument::RF, 33, WriteFault::Refuse}, {Instrument::TC, 127, WriteFault::NoReply}},
         TApplyOrigin::Plc,
         true,
         {},
         QStringLiteral(" by the PLC"),
         {QStringLiteral("Reservoir flow 6 \u2192 5: not taken: exception 04 (server device failure)"),
          QStringLiteral("Dilution flow 10 \u2192 12: taken"),
          QStringLiteral("Temperature 40 \u2192 41: not taken: no reply")}},
        {"a PLC write the calculation refused",
         {},
         TApplyOrigin::Plc,
         true,
         QStringLiteral("CONC 900 is above the limit"),
         QStringLiteral(" by the PLC: nothing written: CONC 900 is above the limit"),
         notWritten},
        {"the device port closed",
         {},
         TApplyOrigin::Operator,
         false,
         {},
         QStringLiteral(" by the operator: nothing written: the device port %1 is not open"),
         notWritten},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimConfig config;
        config.faults.writes = c.faults;
        StartSim(config);
        StartAndWaitForCycle();
        if (!c.portOpen)
            link->mcConnection.Close();
        TApplyRequest request = Request(c.origin, "41", "5", "12");
        request.calcRefusal = c.calcRefusal;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        try {
            link->Apply(request);
        } catch (const ETorvanError &) {
            // the refused PLC write
        }
        const auto pending = [&] {
            const TDeviceStatus status = link->Status();
            for (const TSetPointOutcome &s : status.lastApply->setPoints)
                if (s.state == TSetPointOutcome::Pending)
                    return true;
            return false;
        };
        ASSERT_TRUE(link->Status().lastApply.has_value());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pending(); }, kWaitMs));
        const TApplyRecord apply = *link->Status().lastApply;
        EXPECT_GE(apply.at, before);
        EXPECT_LE(apply.at, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(ApplyHeaderText(apply),
                  TimeOfDayText(apply.at) + QString(c.header).replace(QStringLiteral("%1"), record.Port));
        QStringList lines;
        for (const TSetPointOutcome &s : apply.setPoints)
            lines << SetPointOutcomeText(s);
        EXPECT_EQ(lines, c.setPoints);
        link.reset();
        sim.reset();
    }
}

// While the write sequence holds for the temperature controller's
// acknowledge, the status says so for that controller, and its set-point is
// still to be written; a read-back that replaces the sequence leaves it not
// written, and the controller is asked again.
TEST_F(DeviceLinkOnValues, TheStatusShowsTheWriteSequenceHeldForTheAcknowledge)
{
    SimConfig config;
    config.faults.noAck768 = true;
    StartSim(config);
    StartAndWaitForCycle();
    link->Apply(Request(TApplyOrigin::Operator, "41", "5", "12"));
    const auto temperature = [&] { return link->Status().instruments[instTemperature]; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return temperature().state == TInstrumentStatus::Held; }, kWaitMs));
    EXPECT_EQ(InstrumentStatusText(temperature()),
              QStringLiteral("held: waiting for the controller to acknowledge"));
    const auto lines = [&] {
        QStringList l;
        const TDeviceStatus status = link->Status();
        for (const TSetPointOutcome &s : status.lastApply->setPoints)
            l << SetPointOutcomeText(s);
        return l;
    };
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Reservoir flow 6 \u2192 5: taken"),
                                    QStringLiteral("Dilution flow 10 \u2192 12: taken"),
                                    QStringLiteral("Temperature 40 \u2192 41: writing")}));

    link->Refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return temperature().state == TInstrumentStatus::Ok; }, kWaitMs));
    EXPECT_EQ(
        lines().last(),
        QStringLiteral("Temperature 40 \u2192 41: not written: a read-back replaced the write sequence"));
}

} // namespace
