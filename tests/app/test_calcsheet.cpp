// The calculator without a window against the window: the same PLC writes
// run on the program's window (as the composition root wires it, its device
// link on one simulated Torvan) and on a TCalcSheet following a device link
// of its own on another simulated Torvan, each with its own files folder.
// After the start and after every write both must hold the same field texts,
// bounds and decimals, the same manual-input mode, the same messages (the
// window's log lines and error boxes, the sheet's log lines), the same
// outcome of Apply, the same register writes on their device, the same
// config.ini, the same published values and the same set-points in their
// device record.
#include "app/TorvanProgram.h"
#include "common/RecordingMessageBoxes.h"
#include "device/CalcSheet.h"
#include "device/StartupRecord.h"
#include "settings/FilesFolder.h"
#include "settings/TorvanSettings.h"
#include "torvan-sim/TorvanSim.h"
#include "widgets/CaptionLabel.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace torvansim;

namespace {

// Generous: the machine is shared and slow.
constexpr int kWaitMs = 60000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One PLC write and whether Apply is to refuse it; or, with setupModel, a
// Setup of both device links to that model on their own ports.
struct PlcWrite
{
    const char *tag;
    double value;
    bool refused;
    const char *setupModel = nullptr;
};

constexpr PlcWrite SetupTo(const char *model)
{
    return {"Setup", 0, false, model};
}

// What the simulated Torvan reads back differently from its defaults.
struct Device
{
    std::uint16_t rfUnit = 5; // ml/min
    float rfFullScale = 20.0f;
    double rfFlow = 6.0;
    float dfFullScale = 20.0f;
    std::uint16_t tempUpperLimit = 605, tempLowerLimit = 305;
};

struct Scenario
{
    const char *name;
    const char *config; // the [Torvan] keys besides the port
    Device device;
    std::vector<PlcWrite> writes;
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

// A litre-based reservoir controller with a small full scale, a dilution
// controller of 15 l/min and temperature limits of 35 and 50 degC: the
// read-back changes the flow field's decimals, both flows' and the
// temperature's bounds, and the temperature field's value.
constexpr Device kNarrowDevice{0, 0.02f, 0.006, 15.0f, 500, 350};

const Scenario kScenarios[] = {
    {"T400Forward",
     "Model=tvm_T400\n",
     {},
     {{"CONC", 30, false},
      {"CONC", 1000, true},
      {"CONC", 0.001, true},
      {"CONC", kNaN, true},
      {"RT", 35, false},
      {"RF", 7, false},
      {"DF", 12, false},
      {"RT", kNaN, true}}},
    {"T400ManualInput",
     "Model=tvm_T400\nAllowConcInput=1\n",
     {},
     {{"CONC", 30, false},
      {"RT", 45, false},
      {"CONC", 1000, true},
      {"DF", 12, false},
      {"CONC", kNaN, true},
      {"RF", 7, false}}},
    {"T400X", "Model=tvm_T400X\n", {}, {{"CONC", 30, false}, {"RT", 35, false}, {"CONC", 500, true}}},
    {"T400XManualInput",
     "Model=tvm_T400X\nAllowConcInput=1\n",
     {},
     {{"RT", 45, false}, {"CONC", 0.001, true}, {"CONC", 25, false}}},
    {"T400L",
     "Model=tvm_T400L\n",
     {},
     {{"CONC", 10, false}, {"CONC", 1, true}, {"CONC", 100000, true}, {"DF", 8, false}, {"RF", 12, false}}},
    {"T400LManualInput",
     "Model=tvm_T400L\nAllowConcInput=1\n",
     {},
     {{"CONC", 4, false}, {"RT", 45, false}, {"CONC", kNaN, true}, {"CONC", 2, true}}},
    {"ReadBackBoundsAndDecimals",
     "Model=tvm_T400\nTemp=55\nDilutionFlow=18\n",
     kNarrowDevice,
     {{"CONC", 30, false}, {"CONC", 200, true}, {"RF", 0.005, false}, {"RT", 45, false}}},
    {"ReadBackBoundsManualInput",
     "Model=tvm_T400\nAllowConcInput=1\n",
     kNarrowDevice,
     {{"CONC", 20, false}, {"DF", 14, false}, {"CONC", 400, true}}},
    // Manual input with a stored pressure that is no number: the inverse
    // calculation cannot run, at the read-back and for every PLC write.
    {"PressureNoNumberManualInput",
     "Model=tvm_T400\nAllowConcInput=1\nPbar=29.9x\n",
     {},
     {{"CONC", 30, true}, {"DF", 12, true}}},
    // The controller refuses a temperature below its lower limit of 30.5
    // (the field's bound is 30) after the PLC had its reply: a log line, and
    // the read-back brings the device's set-points back.
    {"DeviceRefusesASetPoint",
     "Model=tvm_T400\n",
     {},
     {{"RT", 30, false}, {"CONC", 30, false}, {"RT", 30.5, false}}},
    // 384 counts of a litre-based full scale of 0.5 l/min: 0.006 l/min, and
    // the counts the controller holds are written back unchanged.
    {"SmallLitreFlow",
     "Model=tvm_T400\n",
     {0, 0.5f, 0.006, 20.0f, 605, 305},
     {{"DF", 12, false}, {"RF", 0.003, false}, {"RT", 45, false}}},
    // Setup between the models with pressures in in. Hg and in bar, and to
    // the permeation model: the pressures converted, the results recalculated.
    {"SetupToAnotherModel",
     "Model=tvm_T400\nDp=1.5\n",
     {},
     {SetupTo("tvm_T400X"),
      {"CONC", 30, false},
      SetupTo("tvm_T400L"),
      {"DF", 8, false},
      SetupTo("tvm_T400"),
      {"RT", 45, false}}},
    {"SetupToAnotherModelManualInput",
     "Model=tvm_T400X\nAllowConcInput=1\n",
     {},
     {SetupTo("tvm_T400"), {"CONC", 25, false}, SetupTo("tvm_T400X"), {"CONC", 35, false}}},
    // The reference correlation as the saturation basis: forward and
    // inverse, on both pressure units, and across Setup.
    {"ReferenceBasis",
     "Model=tvm_T400\n[Calc]\nSaturationBasis=NIST2006\n",
     {},
     {{"CONC", 30, false}, {"CONC", 1000, true}, {"RT", 35, false}, {"DF", 12, false}}},
    {"ReferenceBasisManualInput",
     "Model=tvm_T400\nAllowConcInput=1\n[Calc]\nSaturationBasis=NIST2006\n",
     {},
     {{"CONC", 30, false}, {"RT", 45, false}, {"CONC", 0.001, true}, {"CONC", 25, false}}},
    {"ReferenceBasisT400XAndSetup",
     "Model=tvm_T400X\n[Calc]\nSaturationBasis=NIST2006\n",
     {},
     {{"CONC", 30, false}, {"RT", 35, false}, SetupTo("tvm_T400"), {"CONC", 25, false}}},
    // A flow below a tenth of its full scale: the same warning on both.
    {"ReferenceBasisLowFlow",
     "Model=tvm_T400\n[Calc]\nSaturationBasis=NIST2006\n",
     {},
     {{"RF", 1.5, false}, {"CONC", 20, false}, {"DF", 1.5, false}}},
};

// Both error boxes and log lines, in the order they came.
class Messages : public RecordingMessageBoxes, public ITransactionLogSink
{
  public:
    void Error(QWidget *, const QString &text) override { lines << text; }
    void LogString(const QString &text) override { lines << text; }
    QStringList lines;
};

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

struct Written
{
    Instrument instrument;
    quint16 address, value;
    bool operator==(const Written &) const = default;
};
void PrintTo(const Written &w, std::ostream *os)
{
    *os << instrumentName(w.instrument).toStdString() << ' ' << w.address << '=' << w.value;
}

// A field as both sides hold it: text, decimals, bounds.
struct FieldState
{
    QString text;
    int decimals;
    long double lower, upper;
    bool operator==(const FieldState &) const = default;
};
void PrintTo(const FieldState &f, std::ostream *os)
{
    *os << '"' << f.text.toStdString() << "\" (" << f.decimals << " decimals, " << double(f.lower) << " to "
        << double(f.upper) << ')';
}

// What is compared after each step.
struct Snapshot
{
    std::vector<FieldState> bounded; // temperature, reservoir and dilution flow
    QStringList texts;               // every other field
    bool manualInput = false;
    // Texts as standard strings, which GoogleTest prints as text.
    std::string outputConc, maxOutputConc; // as the PLC link would publish them, or the error
    QStringList messages;
    std::optional<std::string> raised;
    std::vector<Written> writes;
    std::string configIni;
    std::vector<Published> published;
    std::vector<double> setPoints; // the record's: temperature, flows, pressures, saturation
    // The output's expanded uncertainty as shown beside it, and the low-flow warnings.
    QString uncertainty, uncertaintyWarnings;
};

template <class F> std::string NumberOrError(F &&f)
{
    try {
        return QString::number(f(), 'g', 17).toStdString();
    } catch (const ETorvanError &e) {
        return "raises: " + e.message().toStdString();
    }
}

std::optional<std::string> Text(const std::optional<QString> &text)
{
    return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
}

std::vector<double> SetPoints(const TTorvan &r)
{
    return {r.spTC, r.spRFlow, r.spDFlow, r.spPbar, r.spDp, r.spRefTemp, r.spROutput};
}

// One side: its folder, simulator, messages, writes and publishes.
struct Side
{
    QTemporaryDir dir;
    std::unique_ptr<TorvanSim> sim;
    std::vector<Written> writes;
    std::vector<Published> published;
    std::optional<QString> raised;
    std::size_t trendRowsAfterStep = 0;

    void StartSim(const Device &device)
    {
        SimConfig config;
        config.noise = false;
        config.rfUnit = device.rfUnit;
        config.rfFullScale = device.rfFullScale;
        config.rfFlow = device.rfFlow;
        config.dfFullScale = device.dfFullScale;
        config.tempUpperLimit = device.tempUpperLimit;
        config.tempLowerLimit = device.tempLowerLimit;
        sim = std::make_unique<TorvanSim>(config);
        QString error;
        ASSERT_TRUE(sim->startOnPty(&error)) << error.toStdString();
        sim->responder().setWriteObserver([this](const WriteEvent &e) {
            writes.push_back({e.instrument, e.address, e.value});
        });
    }
    // This side's files are the program's files from now on.
    void Enter() const { SetProgramFolder(dir.path()); }
    void WriteConfig(const Scenario &s)
    {
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Torvan]\nPort=%1\n%2")
                       .arg(sim->clientPath(), QString::fromLatin1(s.config))
                       .toUtf8());
    }
    // config.ini with this side's port named alike on both.
    QString ConfigIni() const
    {
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<unreadable>");
        return QString::fromUtf8(file.readAll()).replace(sim->clientPath(), QStringLiteral("<port>"));
    }
    // Runs a PLC write, noting whether it raised.
    template <class F> void Write(F &&apply)
    {
        Enter();
        raised.reset();
        try {
            apply();
        } catch (const std::exception &e) {
            raised = ExceptionText(e);
        }
    }
};

class CalcSheetAgainstWindow : public ::testing::TestWithParam<Scenario>
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.dir.isValid());
        ASSERT_TRUE(sheetSide.dir.isValid());
        const Scenario &s = GetParam();
        window.StartSim(s.device);
        sheetSide.StartSim(s.device);
        window.WriteConfig(s);
        sheetSide.WriteConfig(s);

        // The window, as the composition root builds and starts it, started
        // (FormShow) without being shown, so that no field of it has the
        // focus: with manual input a shown window puts the focus into the
        // output field, whose changes then count as the operator typing and
        // leave the ratio alone. Without a window nothing has the focus.
        window.Enter();
        program = std::make_unique<TTorvanProgram>();
        TfrmTorvanCalc &w = program->window();
        w.SetTransactionLog(&windowMessages);
        TDeviceCallbacks &wc = program->device().Callbacks();
        wc.PublishPlcItem = [this](TPlcItem item, double value, bool maximum) {
            const QString tag = PlcItemTag(item);
            window.published.push_back({tag, value, maximum});
        };
        wc.PublishBatch = nullptr;
        w.FormShow();

        // The sheet and its own link, as a program without a window builds them.
        sheetSide.Enter();
        const TorvanStartupSettings settings = ReadTorvanStartupSettings(ConfigFileName());
        record = StartupRecord(settings);
        TDeviceCallbacks cb;
        cb.Calculate = [this] { sheet->Calculate(TApplyOrigin::Operator); };
        cb.PlcLinkInUse = [this] { return sheetPublishes; };
        cb.PublishPlcItem = [this](TPlcItem item, double value, bool maximum) {
            const QString tag = PlcItemTag(item);
            sheetSide.published.push_back({tag, value, maximum});
        };
        cb.LogString = [this](const QString &text) { sheetMessages << text; };
        cb.ShowError = [this](const QString &text) { sheetMessages << text; };
        link = std::make_unique<TDeviceLink>(record, settings.AddressID, cb);
        sheet = std::make_unique<TCalcSheet>(settings, record);
        sheet->LogString = [this](const QString &text) { sheetMessages << text; };
        sheet->Follow(*link);
        link->StartLinks();
        link->StartLinksOperatorStep();

        // Both have read back and computed, and measured once.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return program->device().Trend().Buffer().Size() >= 1 && link->Trend().Buffer().Size() >= 1;
            },
            kWaitMs));
        // From here on Apply publishes, as with the PLC link in use.
        w.UsePlcLink = true;
        sheetPublishes = true;
    }
    void TearDown() override
    {
        link.reset();
        sheet.reset();
        program.reset();
        SetProgramFolder(QString());
    }

    Snapshot OfWindow()
    {
        TfrmTorvanCalc &w = program->window();
        Snapshot s;
        for (const TNumericEdit *f : {w.edtTemp, w.edtReservoirFlow, w.edtDilutionFlow})
            s.bounded.push_back({f->text(), f->Decimals(), f->LowerBound(), f->UpperBound()});
        for (const TNumericEdit *f :
             {w.edtPermRate, w.edtDilutedOput, w.edtDilutedOputActual, w.edtPbar, w.edtDp, w.edtRefTemp,
              w.edtSatFlow, w.edtSaturator, w.edtUncorrectedOput, w.edtRatio, w.edtWaterVapourConc,
              w.edtHumidifiedChan})
            s.texts << f->text();
        s.texts << w.edtSatConc->text() << QString::number(w.cbxAllowInput->isChecked());
        s.manualInput = w.Calc.ManualInput();
        s.outputConc = NumberOrError([&] { return double(w.edtDilutedOput->Value()); });
        s.maxOutputConc = NumberOrError([&] { return double(w.Calc.CalcMaxOutputConc()); });
        s.messages = std::exchange(windowMessages.lines, {});
        s.raised = Text(window.raised);
        s.writes = std::exchange(window.writes, {});
        s.configIni = window.ConfigIni().toStdString();
        s.published = std::exchange(window.published, {});
        s.setPoints = SetPoints(w.Torvan1);
        s.uncertainty = w.lblUncertainty->text();
        s.uncertaintyWarnings = w.lblUncertaintyWarning->text();
        return s;
    }

    Snapshot OfSheet()
    {
        const TConcFields &f = sheet->Fields();
        Snapshot s;
        for (const TNumberField *b : {&f.temp, &f.reservoirFlow, &f.dilutionFlow})
            s.bounded.push_back({b->text, b->format.decimals, b->lower, b->upper});
        for (const TNumberField *t :
             {&f.permRate, &f.output, &f.outputActual, &f.pbar, &f.dp, &f.refTemp, &f.satFlow, &f.saturator,
              &f.uncorrected, &f.ratio, &sheet->WaterVapourConc(), &sheet->HumidifiedChannel()})
            s.texts << t->text;
        s.texts << f.satConcText << QString::number(sheet->AllowConcInput());
        s.manualInput = sheet->ManualInput();
        s.outputConc = NumberOrError([&] { return sheet->OutputConc(); });
        s.maxOutputConc = NumberOrError([&] { return double(sheet->MaxOutputConc()); });
        s.messages = std::exchange(sheetMessages, {});
        s.raised = Text(sheetSide.raised);
        s.writes = std::exchange(sheetSide.writes, {});
        s.configIni = sheetSide.ConfigIni().toStdString();
        s.published = std::exchange(sheetSide.published, {});
        s.setPoints = SetPoints(record);
        if (const auto budget = sheet->OutputUncertainty()) {
            s.uncertainty =
                TCaptionLabel::DisplayText(conc::UncertaintyText(*budget, LocaleDecimalSeparator()));
            // The window states the Torvan basis's bias under the figure.
            if (const QString bias = conc::BasisBiasText(*budget, LocaleDecimalSeparator()); !bias.isEmpty())
                s.uncertainty += QLatin1Char('\n') + bias;
            s.uncertaintyWarnings = budget->warnings.join(QLatin1Char('\n'));
        }
        return s;
    }

    void ExpectSame()
    {
        const Snapshot a = OfWindow(), b = OfSheet();
        EXPECT_EQ(b.bounded, a.bounded);
        EXPECT_EQ(b.texts, a.texts);
        EXPECT_EQ(b.manualInput, a.manualInput);
        EXPECT_EQ(b.outputConc, a.outputConc);
        EXPECT_EQ(b.maxOutputConc, a.maxOutputConc);
        EXPECT_EQ(b.messages, a.messages);
        EXPECT_EQ(b.raised, a.raised);
        EXPECT_EQ(b.writes, a.writes);
        EXPECT_EQ(b.configIni, a.configIni);
        EXPECT_EQ(b.published, a.published);
        EXPECT_EQ(b.setPoints, a.setPoints);
        EXPECT_EQ(b.uncertainty, a.uncertainty);
        EXPECT_EQ(b.uncertaintyWarnings, a.uncertaintyWarnings);
    }

    // Both devices have run what the writes started (a write sequence, or
    // none) and two measurement cycles after it.
    void WaitUntilSettled()
    {
        const std::size_t windowRows = program->device().Trend().Buffer().Size();
        const std::size_t sheetRows = link->Trend().Buffer().Size();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return program->device().Trend().Buffer().Size() >= windowRows + 2 &&
                       link->Trend().Buffer().Size() >= sheetRows + 2;
            },
            kWaitMs));
    }

    Side window, sheetSide;
    Messages windowMessages;
    std::unique_ptr<TTorvanProgram> program;
    TTorvan record;
    QStringList sheetMessages;
    bool sheetPublishes = false;
    std::unique_ptr<TDeviceLink> link;
    std::unique_ptr<TCalcSheet> sheet;
};

TEST_P(CalcSheetAgainstWindow, EveryPlcWriteLeavesBothAlike)
{
    {
        SCOPED_TRACE("after the start");
        ExpectSame();
    }
    for (const PlcWrite &write : GetParam().writes) {
        const QString tag = QString::fromLatin1(write.tag);
        if (write.setupModel) {
            SCOPED_TRACE(testing::Message() << "Setup to " << write.setupModel);
            const TTorvanModel model = TorvanModelFromName(QString::fromLatin1(write.setupModel));
            window.Write([&] { program->device().Setup({window.sim->clientPath(), model, 0}); });
            sheetSide.Write([&] { link->Setup({sheetSide.sim->clientPath(), model, 0}); });
            EXPECT_FALSE(window.raised.has_value()) << window.raised->toStdString();
            WaitUntilSettled();
            ExpectSame();
            continue;
        }
        SCOPED_TRACE(testing::Message() << write.tag << " = " << write.value);
        window.Write([&] { program->plc().ApplyPlcWrite(tag, write.value); });
        sheetSide.Write([&] { sheet->ApplyPlcWrite(tag, write.value, *link); });
        EXPECT_EQ(window.raised.has_value(), write.refused)
            << (window.raised ? window.raised->toStdString() : std::string("applied"));
        WaitUntilSettled();
        ExpectSame();
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CalcSheetAgainstWindow, ::testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
