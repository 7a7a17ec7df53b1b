// The concentration calculations on values: the forward chain and the
// inverse calculation for each model, a litre-based reservoir unit, the
// refusals, failed steps, and the chaining of steps by changed texts. The
// expected texts are the ones the main window's fields showed for the same
// inputs before the calculation moved onto values, except the diluted
// outputs: they are computed without rounding between the steps, and their
// expected texts were worked out apart from the program with the published
// formulas (40.0275 at the defaults, where the rounded chain gave 40.02).
#include "calc/ConcCalculation.h"
#include "calc/FloatText.h"
#include "calc/VapourCalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

// Readable QString values in failure messages.
static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// One situation: the model and reservoir unit, the input texts (with '.' as
// separator; the comma cases swap it) and what the result fields show before.
struct Situation
{
    TTorvanModel model = tvm_T400;
    int rfUnitIdx = 5; // (ml min-1)
    bool comma = false;
    const char *t = "40", *rf = "6", *df = "10", *pr = "0.06", *pbar = "29.96", *dp = "0", *tref = "20";
    const char *satConcText = "0", *satFlow = "0", *saturator = "0", *uncorrected = "0", *output = "0";
    bool outputFocused = false;
    long double rfUpper = 20;
};

TConcInputs InputsOf(const Situation &s)
{
    TConcInputs in;
    in.model = s.model;
    in.rfUnitIdx = s.rfUnitIdx;
    in.decimalSeparator = s.comma ? QLatin1Char(',') : QLatin1Char('.');
    const auto text = [&](const char *t) { return QString::fromLatin1(t).replace('.', in.decimalSeparator); };
    const auto read = [&](const char *t) { return FieldValue(text(t), in.decimalSeparator); };
    in.t = read(s.t);
    in.rf = read(s.rf);
    in.df = read(s.df);
    in.pr = read(s.pr);
    in.pbar = read(s.pbar);
    in.dp = read(s.dp);
    in.tref = read(s.tref);
    in.rfLower = 0;
    in.rfUpper = s.rfUpper;
    in.dfLower = 0;
    in.dfUpper = 20;
    // The main window's fields: a litre-based reservoir flow carries 4 decimals.
    in.rfFormat = {IsLitreBased(s.rfUnitIdx) ? 4 : 1, true};
    in.dfFormat = {1, true};
    in.satFlowFormat = {6, false};
    in.saturatorFormat = in.uncorrectedFormat = in.outputFormat = in.outputActualFormat =
        in.ratioFormat = {2, true};
    // The saturation concentration of the last saturation step, at t.
    if (in.t)
        in.satConc = SaturationConc(*in.t).value_or(0);
    in.satConcText = text(s.satConcText);
    in.satFlowText = text(s.satFlow);
    in.saturatorText = text(s.saturator);
    in.uncorrectedText = text(s.uncorrected);
    in.outputText = text(s.output);
    in.outputFocused = s.outputFocused;
    return in;
}

// What each result field shows afterwards; nullptr: not written.
struct Shown
{
    const char *satConc = nullptr, *satFlow = nullptr, *saturator = nullptr, *uncorrected = nullptr,
               *output = nullptr, *outputActual = nullptr, *ratio = nullptr, *reservoirFlow = nullptr,
               *dilutionFlow = nullptr;
    bool apply = false;
};

void ExpectShown(const TConcResults &r, const Shown &e, QChar sep)
{
    const auto expect = [&](const char *what, const TShownResult &result, const char *text) {
        SCOPED_TRACE(what);
        if (!text) {
            EXPECT_FALSE(result) << result->text.toStdString();
            return;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text, QString::fromLatin1(text));
        // The value is the one the text reads back as.
        EXPECT_EQ(result->value, FieldValue(result->text, sep).value());
    };
    if (e.satConc) {
        ASSERT_TRUE(r.satConcText && r.satConc);
        EXPECT_EQ(*r.satConcText, QString::fromLatin1(e.satConc));
    } else {
        EXPECT_FALSE(r.satConcText);
        EXPECT_FALSE(r.satConc);
    }
    expect("satFlow", r.satFlow, e.satFlow);
    expect("saturator", r.saturator, e.saturator);
    expect("uncorrected", r.uncorrected, e.uncorrected);
    expect("output", r.output, e.output);
    expect("outputActual", r.outputActual, e.outputActual);
    expect("ratio", r.ratio, e.ratio);
    expect("reservoirFlow", r.reservoirFlow, e.reservoirFlow);
    expect("dilutionFlow", r.dilutionFlow, e.dilutionFlow);
    EXPECT_EQ(r.enableApply, e.apply);
}

enum class Step { ReservoirConditions, ReservoirOutput, OutputConc, OutputRatio };

std::uint32_t Steps(std::initializer_list<TConcStep> steps)
{
    std::uint32_t mask = 0;
    for (TConcStep s : steps)
        mask |= 1u << unsigned(s);
    return mask;
}

TEST(ConcCalculation, ForwardChainShowsEachResultAsItsFieldDoes)
{
    Situation t400x;
    t400x.model = tvm_T400X;
    t400x.t = "45.5", t400x.rf = "4", t400x.df = "8", t400x.pbar = "1.0132", t400x.dp = "0.25",
    t400x.tref = "25";
    Situation t400xLitre = t400x;
    t400xLitre.rfUnitIdx = 0, t400xLitre.t = "35", t400xLitre.rf = "0.012", t400xLitre.df = "12";
    t400xLitre.pbar = "0.98", t400xLitre.dp = "0.1", t400xLitre.tref = "0";
    Situation hot;
    hot.t = "55.5", hot.rf = "15.3", hot.df = "2.5", hot.pbar = "30.12", hot.dp = "4.5", hot.tref = "21.1";
    Situation litre;
    litre.rfUnitIdx = 7, litre.rf = "0.006";
    Situation comma;
    comma.comma = true;
    Situation permeation;
    permeation.model = tvm_T400L, permeation.t = "50", permeation.rf = "15", permeation.df = "6";
    Situation permeationOutput = permeation;
    permeationOutput.uncorrected = "37.48";
    Situation permeationLitre = permeationOutput;
    permeationLitre.rfUnitIdx = 3, permeationLitre.rf = "0.015";
    Situation t400xOutputs;
    t400xOutputs.model = tvm_T400X, t400xOutputs.pbar = "1.01325", t400xOutputs.tref = "40";
    t400xOutputs.satConcText = "6.25E+01", t400xOutputs.saturator = "375";
    Situation noKelvin;
    noKelvin.t = "-273.15", noKelvin.satConcText = "7.00E+00", noKelvin.satFlow = "8",
    noKelvin.saturator = "9";
    Situation noDivisor;
    noDivisor.df = "-0.006"; // DF + RF / 1000 = 0
    Situation unreadableFlow;
    unreadableFlow.rf = "x";
    Situation flowShownAlready;
    flowShownAlready.satConcText = "1.00E+00", flowShownAlready.satFlow = "6.407207",
    flowShownAlready.saturator = "1";
    flowShownAlready.uncorrected = "2", flowShownAlready.output = "3";
    Situation saturatorShownAlready;
    saturatorShownAlready.saturator = "400.45", saturatorShownAlready.uncorrected = "2";
    saturatorShownAlready.output = "3";
    Situation typing;
    typing.outputFocused = true;
    Situation satFlowShown;
    satFlowShown.satConcText = "6.25E+01", satFlowShown.satFlow = "6.407207";
    Situation ratio;
    ratio.uncorrected = "37.48", ratio.output = "40.02";
    Situation ratioTyping = ratio;
    ratioTyping.outputFocused = true;
    Situation ratioNoDivisor = ratio;
    ratioNoDivisor.uncorrected = "0";

    const struct
    {
        const char *name;
        Situation situation;
        Step run;
        Shown shown;
        std::uint32_t failed;
    } cases[] = {
        {"T400, ml/min",
         {},
         Step::ReservoirConditions,
         {"6.25E+01", "6.407207", "400.45", "37.48", "40.03", nullptr, "1.07", nullptr, nullptr, true},
         0},
        {"T400, l/min",
         litre,
         Step::ReservoirConditions,
         {"6.25E+01", "6.407207", "400.45", "37.48", "40.03", nullptr, "1.07", nullptr, nullptr, true},
         0},
        {"T400 warm, pressure above ambient",
         hot,
         Step::ReservoirConditions,
         {"1.82E+02", "16.807527", "3058.97", "1107.06", "1219.36", nullptr, "1.1", nullptr, nullptr, true},
         0},
        {"T400X, bar",
         t400x,
         Step::ReservoirConditions,
         {"9.26E+01", "3.429127", "317.54", "46.28", "39.66", "46.26", "0.86", nullptr, nullptr, true},
         0},
        {"T400X, l/min",
         t400xLitre,
         Step::ReservoirConditions,
         {"4.32E+01", "12.700917", "548.68", "43.16", "45.67", "43.15", "1.06", nullptr, nullptr, true},
         0},
        {"decimal comma",
         comma,
         Step::ReservoirConditions,
         {"6,25E+01", "6,407207", "400,45", "37,48", "40,03", nullptr, "1,07", nullptr, nullptr, true},
         0},
        // The permeation model's output rests on the permeation rate, so the
        // reservoir output starts nothing further.
        {"T400L reservoir conditions",
         permeation,
         Step::ReservoirConditions,
         {"1.26E+02", "16.529531", "2082.72", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
         0},
        {"T400L output, ml/min",
         permeationOutput,
         Step::OutputConc,
         {nullptr, nullptr, nullptr, nullptr, "9.98", nullptr, "0.27", nullptr, nullptr, true},
         0},
        {"T400L output, l/min",
         permeationLitre,
         Step::OutputConc,
         {nullptr, nullptr, nullptr, nullptr, "9.98", nullptr, "0.27", nullptr, nullptr, true},
         0},
        {"T400X outputs from the shown reservoir output",
         t400xOutputs,
         Step::OutputConc,
         {nullptr, nullptr, nullptr, "37.48", "37.48", "37.48", "1", nullptr, nullptr, true},
         0},
        {"reservoir output from the shown flow",
         satFlowShown,
         Step::ReservoirOutput,
         {nullptr, nullptr, "400.45", "37.48", "40.03", nullptr, "1.07", nullptr, nullptr, true},
         0},
        {"ratio after the output changed",
         ratio,
         Step::OutputRatio,
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "1.07", nullptr, nullptr, true},
         0},

        // Failed steps write nothing from there on.
        {"no finite saturation at 0 K",
         noKelvin,
         Step::ReservoirConditions,
         {},
         Steps({TConcStep::Saturation})},
        {"reservoir flow not a number",
         unreadableFlow,
         Step::ReservoirConditions,
         {"6.25E+01"},
         Steps({TConcStep::SatFlow})},
        {"dilution divisor of zero",
         noDivisor,
         Step::ReservoirConditions,
         {"6.25E+01", "6.407207", "400.45"},
         Steps({TConcStep::Uncorrected, TConcStep::Output})},
        {"T400L divisor of zero",
         [&] {
             Situation s = permeationOutput;
             s.df = "-0.015";
             return s;
         }(),
         Step::OutputConc,
         {},
         Steps({TConcStep::Output})},
        {"ratio over an uncorrected output of 0",
         ratioNoDivisor,
         Step::OutputRatio,
         {},
         Steps({TConcStep::Ratio})},

        // A step whose text does not change starts nothing: the later fields
        // keep what they show, stale or not.
        {"flow text unchanged", flowShownAlready, Step::ReservoirConditions, {"6.25E+01", "6.407207"}, 0},
        {"reservoir output text unchanged",
         saturatorShownAlready,
         Step::ReservoirConditions,
         {"6.25E+01", "6.407207", "400.45"},
         0},
        // The operator is typing a wanted value: no ratio, Apply as it was.
        {"output field focused",
         typing,
         Step::ReservoirConditions,
         {"6.25E+01", "6.407207", "400.45", "37.48", "40.03"},
         0},
        {"ratio while typing", ratioTyping, Step::OutputRatio, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TConcInputs in = InputsOf(c.situation);
        TConcResults r;
        switch (c.run) {
        case Step::ReservoirConditions:
            r = conc::ReservoirConditions(in);
            break;
        case Step::ReservoirOutput:
            r = conc::ReservoirOutput(in);
            break;
        case Step::OutputConc:
            r = conc::OutputConc(in);
            break;
        case Step::OutputRatio:
            r = conc::OutputRatio(in);
            break;
        }
        ExpectShown(r, c.shown, in.decimalSeparator);
        EXPECT_EQ(r.failedSteps, c.failed);
        EXPECT_FALSE(r.refusal);
        EXPECT_FALSE(r.unreadable);
    }
}

TEST(ConcCalculation, SaturationKeepsTheUnroundedValueBesideItsText)
{
    const TConcResults r = conc::ReservoirConditions(InputsOf({}));
    ASSERT_TRUE(r.satConc);
    EXPECT_EQ(*r.satConc, 0xf.a0a64efad0af536p+2L); // 62.51..., shown as 6.25E+01
    Situation t400x;
    t400x.model = tvm_T400X, t400x.t = "45.5", t400x.pbar = "1.0132";
    EXPECT_EQ(*conc::ReservoirConditions(InputsOf(t400x)).satConc, 0xb.921603fff627f66p+3L);
}

TEST(ConcCalculation, InverseFindsTheFlowOrRefusesWithTheBoundsText)
{
    Situation t400;
    t400.rf = "5", t400.satConcText = "6.25E+01";
    Situation t400Litre = t400;
    t400Litre.rfUnitIdx = 7, t400Litre.rf = "0.005";
    Situation t400x = t400;
    t400x.model = tvm_T400X, t400x.t = "45.5", t400x.rf = "4", t400x.df = "8", t400x.pbar = "1.0132";
    t400x.dp = "0.25", t400x.tref = "25", t400x.satConcText = "8.76E+01", t400x.output = "50";
    Situation permeation;
    permeation.model = tvm_T400L, permeation.t = "50", permeation.rf = "15", permeation.df = "3";
    Situation permeationLitre = permeation;
    permeationLitre.rfUnitIdx = 3, permeationLitre.rf = "0.015";
    Situation comma = t400;
    comma.comma = true;
    const auto wanting = [](Situation s, const char *output) {
        s.output = output;
        return s;
    };
    Situation lowerBound = wanting(comma, "1000");
    lowerBound.rfUpper = 19.5L;

    const QString below = QStringLiteral("The calculated Flow Value is below the acceptable limit");
    const QString above = QStringLiteral("The calculated Flow Value is above the acceptable limit");
    const QString invalid = QStringLiteral("Invalid concentration value");
    const struct
    {
        const char *name;
        Situation situation;
        Shown shown;
        std::optional<TConcRefusalKind> refused = std::nullopt;
        QString box = {}, log = {};
    } cases[] = {
        // The wanted value is the output the rounded forward chain showed
        // for RF 6; the output field then shows what the flow it gives
        // delivers (at 6 ml/min: 40.0275), and the saturation concentration
        // is the one at the temperature of the inputs (T400X at 45.5 degC:
        // 92.6, not the 87.6 shown before; the uncorrected output follows
        // it, 5 x 92.6 / (8 + 0.005) = 57.84, and the diluted output at 5
        // ml/min is 49.57).
        {"T400, ml/min",
         wanting(t400, "40.02"),
         {"6.25E+01", nullptr, nullptr, "37.48", "40.03", nullptr, "1.07", "6", nullptr, true}},
        {"T400, l/min",
         wanting(t400Litre, "40.02"),
         {"6.25E+01", nullptr, nullptr, "37.48", "40.03", nullptr, "1.07", "0.006", nullptr, true}},
        {"T400X",
         t400x,
         {"9.26E+01", nullptr, nullptr, "57.84", "49.57", nullptr, "0.86", "5", nullptr, true}},
        {"decimal comma",
         wanting(comma, "40.02"),
         {"6,25E+01", nullptr, nullptr, "37,48", "40,03", nullptr, "1,07", "6", nullptr, true}},
        // The permeation model sets the dilution flow and the output it
        // delivers: 0.06 / (6 + 0.015) x 1000 = 9.975.
        {"T400L, ml/min",
         wanting(permeation, "9.98"),
         {.output = "9.98", .dilutionFlow = "6", .apply = true}},
        {"T400L, l/min",
         wanting(permeationLitre, "9.98"),
         {.output = "9.98", .dilutionFlow = "6", .apply = true}},

        {"T400L needs a negative dilution flow",
         wanting(permeation, "5000"),
         {},
         TConcRefusalKind::BelowLimit,
         below + " of 0",
         below},
        {"T400L, l/min, below",
         wanting(permeationLitre, "5000"),
         {},
         TConcRefusalKind::BelowLimit,
         below + " of 0",
         below},
        // A flow that would show as 0 in its field is below the limit too.
        {"flow too small to show",
         wanting(t400, "0.001"),
         {},
         TConcRefusalKind::BelowLimit,
         below + " of 0",
         below},
        {"negative flow", wanting(t400, "100000"), {}, TConcRefusalKind::BelowLimit, below + " of 0", below},
        {"above the limit", wanting(t400, "1000"), {}, TConcRefusalKind::AboveLimit, above + " of 20", above},
        {"bound in the locale's form",
         lowerBound,
         {},
         TConcRefusalKind::AboveLimit,
         above + " of 19,5",
         above},
        {"wanted 0", wanting(t400, "0"), {}, TConcRefusalKind::InvalidConcentration, invalid, invalid},
        {"wanted not a number",
         wanting(t400, "1.2.3"),
         {},
         TConcRefusalKind::InvalidConcentration,
         invalid,
         invalid},
        {"T400L wanted 0",
         wanting(permeation, "0"),
         {},
         TConcRefusalKind::InvalidConcentration,
         invalid,
         invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TConcInputs in = InputsOf(c.situation);
        const TConcResults r = conc::FlowFromConc(in);
        ExpectShown(r, c.shown, in.decimalSeparator);
        EXPECT_FALSE(r.unreadable);
        if (!c.refused) {
            EXPECT_FALSE(r.refusal) << r.refusal->boxText.toStdString();
            continue;
        }
        ASSERT_TRUE(r.refusal);
        EXPECT_EQ(r.refusal->kind, *c.refused);
        EXPECT_EQ(r.refusal->boxText, c.box);
        EXPECT_EQ(r.refusal->logText, c.log);
    }
}

TEST(ConcCalculation, InverseNamesAnUnreadablePressureOrTemperature)
{
    // Pcorr and Tr come before the guarded step: an input of theirs that is
    // not a number is a conversion error of that field, not a refusal.
    Situation s;
    s.output = "40";
    s.pbar = "x";
    TConcResults r = conc::FlowFromConc(InputsOf(s));
    EXPECT_EQ(r.unreadable, TConcInput::Pbar);
    EXPECT_FALSE(r.refusal);
    EXPECT_FALSE(r.reservoirFlow);
    s.dp = "1.2.3";
    EXPECT_EQ(conc::FlowFromConc(InputsOf(s)).unreadable, TConcInput::Dp);
    s = {};
    s.output = "40";
    s.tref = "x";
    EXPECT_EQ(conc::FlowFromConc(InputsOf(s)).unreadable, TConcInput::RefTemp);
    // The permeation model's inverse reads none of them.
    s.model = tvm_T400L;
    s.output = "9.98";
    EXPECT_FALSE(conc::FlowFromConc(InputsOf(s)).unreadable);
}

TEST(ConcCalculation, HighestOutputForEachModel)
{
    Situation t400;
    t400.output = "40.02";
    Situation permeation;
    permeation.model = tvm_T400L, permeation.t = "50", permeation.rf = "15", permeation.df = "6";
    Situation t400xLitre;
    t400xLitre.model = tvm_T400X, t400xLitre.rfUnitIdx = 7, t400xLitre.t = "45.5", t400xLitre.rf = "0.004";
    t400xLitre.df = "8", t400xLitre.pbar = "1.0132", t400xLitre.dp = "0.25", t400xLitre.tref = "25";
    Situation unreadable = t400;
    unreadable.df = "x";
    const struct
    {
        const char *name;
        Situation situation;
        std::optional<float> max;
    } cases[] = {
        {"T400", t400, 133.229996f},
        {"T400L", permeation, 4000.0f},
        {"T400X, l/min", t400xLitre, 56681.75f},
        // The window then publishes the shown output instead.
        {"dilution flow not a number", unreadable, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conc::HighestOutputConc(InputsOf(c.situation)), c.max);
    }
}

} // namespace

// A wanted concentration becomes the reservoir flow of the controller's
// nearest count (20 ml/min full scale: 1600 counts per ml/min), and the
// output field shows what those counts deliver, unrounded between the steps.
// T400 at 40 degC, DF 10 l/min, Pbar 29.96 in. Hg, dp 0, tref 20 degC. The
// counts and the delivered outputs are worked out independently with the
// published formulas (the Torvan equation and the reference correlation of
// Huber, Laesecke and Friend 2006): RF = DF / (29.95 Tr Csat / (X Pbar) -
// 0.001), counts = round(1600 RF), output = Csat x F(counts / 1600) / (DF +
// RF / 1000). Rounded to one decimal and truncated, the same wanted values
// gave 9600, 5920, 13119 and 2880 counts on the Torvan basis, up to 2.6 %
// off the wanted output.
TEST(ConcCalculation, InverseFlowIsTheNearestCountAndTheOutputIsWhatItDelivers)
{
    const struct
    {
        TSaturationBasis basis;
        const char *wanted;
        int counts;
        long double delivered;
        const char *shortfall; // the text when it differs by more than 0.1 %
    } cases[] = {
        {TSaturationBasis::Torvan, "40", 9593, 39.998364527L, nullptr},
        {TSaturationBasis::Torvan, "25", 5995, 25.001990823L, nullptr},
        {TSaturationBasis::Torvan, "55", 13194, 55.000494663L, nullptr},
        {TSaturationBasis::Torvan, "12.34", 2958, 12.338602838L, nullptr},
        {TSaturationBasis::NIST2006, "40", 9103, 40.000211416L, nullptr},
        {TSaturationBasis::NIST2006, "25", 5688, 24.999422919L, nullptr},
        {TSaturationBasis::NIST2006, "55", 12519, 54.998991264L, nullptr},
        {TSaturationBasis::NIST2006, "12.34", 2807, 12.339313205L, nullptr},
        // Near 0.1 ml/min one count is 0.6 % of the flow: 0.67 is 160.6
        // counts, and 161 deliver 0.25 % more.
        {TSaturationBasis::Torvan, "0.67", 161, 0.671691116L,
         "The wanted concentration 0.67 cannot be delivered within 0.1 %: the set-points deliver 0.6717"},
        {TSaturationBasis::NIST2006, "0.67", 152, 0.668288861L,
         "The wanted concentration 0.67 cannot be delivered within 0.1 %: the set-points deliver 0.6683"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << SaturationBasisKey(c.basis).toStdString() << " " << c.wanted);
        Situation s;
        s.output = c.wanted;
        TConcInputs in = InputsOf(s);
        in.basis = c.basis;
        in.rfResolution = {20, 32000};
        in.rfFormat = {6, true}; // the decimals that write one count of 20 ml/min
        // A saturation concentration left by a calculation at another
        // temperature is not the one the flow is computed from.
        in.satConc = 89.4L;
        const TConcResults r = conc::FlowFromConc(in);
        ASSERT_FALSE(r.refusal) << r.refusal->boxText.toStdString();
        ASSERT_TRUE(r.reservoirFlow);
        // The field's text gives the counts back, and the counts are the nearest.
        EXPECT_EQ(std::lround(double(r.reservoirFlow->value * 1600)), c.counts)
            << r.reservoirFlow->text.toStdString();
        // What the counts deliver is within half a count of the wanted output
        // (one count moves it by about 0.0042 here) ...
        const long double wanted = FieldValue(QString::fromLatin1(c.wanted), QLatin1Char('.')).value();
        if (!c.shortfall) {
            EXPECT_LE(std::fabs(double(c.delivered - wanted)), 0.0022);
        }
        // ... and is what the output field shows and the exact output gives.
        ASSERT_TRUE(r.output);
        EXPECT_NEAR(double(r.output->value), double(c.delivered), 0.005);
        TConcInputs at = in;
        at.rf = c.counts / 1600.0L;
        EXPECT_NEAR(double(conc::ExactOutput(at).value()), double(c.delivered), 1e-8);
        if (c.shortfall) {
            ASSERT_TRUE(r.shortfall);
            EXPECT_EQ(r.shortfall->text, QString::fromUtf8(c.shortfall));
        } else {
            EXPECT_FALSE(r.shortfall) << r.shortfall->text.toStdString();
        }
    }
}

// The flows a field shows are read at the controller's counts: 6.0003 ml/min
// is 9600.48 counts, so the controller runs at 6 and the output is 6's;
// 10.0002 l/min is 16000.32 counts of 20 l/min: 10.
TEST(ConcCalculation, FlowsAreReadAtTheCountsTheyAreWrittenAs)
{
    TConcFields fields;
    fields.temp.text = QStringLiteral("40");
    fields.reservoirFlow.text = QStringLiteral("6.0003");
    fields.reservoirFlow.resolution = {20, 32000};
    fields.dilutionFlow.text = QStringLiteral("10.0002");
    fields.dilutionFlow.resolution = {20, 32000};
    fields.pbar.text = QStringLiteral("29.96");
    fields.dp.text = QStringLiteral("0");
    fields.refTemp.text = QStringLiteral("20");
    const TConcInputs in =
        conc::InputsOf(fields, tvm_T400, TSaturationBasis::Torvan, 5, 0, false, QLatin1Char('.'));
    EXPECT_DOUBLE_EQ(double(*in.rf), 6.0);
    EXPECT_DOUBLE_EQ(double(*in.df), 10.0);
    // And an empty temperature field is no temperature (not 0 degC).
    fields.temp.text = QString();
    EXPECT_FALSE(conc::InputsOf(fields, tvm_T400, TSaturationBasis::Torvan, 5, 0, false, QLatin1Char('.')).t);
}
