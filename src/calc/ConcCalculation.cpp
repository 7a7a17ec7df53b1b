#include "calc/ConcCalculation.h"

#include "calc/FloatText.h"
#include "calc/VapourCalc.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString kInvalidConcentration = QStringLiteral("Invalid concentration value");
const QString kBelowLimit = QStringLiteral("The calculated Flow Value is below the acceptable limit");
const QString kAboveLimit = QStringLiteral("The calculated Flow Value is above the acceptable limit");

// One run of the calculation: the inputs, the results so far, and the
// results' fields as they show now (written in this run, or as before).
class TRun
{
  public:
    explicit TRun(const TConcInputs &in) : in(in), sep(in.decimalSeparator), litre(IsLitreBased(in.rfUnitIdx))
    {
    }

    TConcResults results;

    void ReservoirConditions()
    {
        const CalcResult sat = in.t ? SaturationConcOf(in.basis, *in.t) : std::nullopt;
        if (!sat)
            return Fail(TConcStep::Saturation);
        results.satConc = *sat;
        results.otherBasisSatConc = SaturationConcOf(OtherSaturationBasis(in.basis), *in.t);
        results.satConcText = FormatSatConc(*sat, sep);
        CalcResult flow;
        if (in.rf && in.dp && in.pbar && in.t && in.tref)
            flow = ReservoirFlowActual(in.model, *in.rf, litre, *in.dp, *in.pbar, *in.t, *in.tref);
        if (!flow)
            return Fail(TConcStep::SatFlow);
        if (Write(results.satFlow, in.satFlowText, *flow, in.satFlowFormat))
            ReservoirOutput();
    }

    void ReservoirOutput()
    {
        const TReading flow = Shown(results.satFlow, in.satFlowText);
        const TReading c = SatConcShown();
        const CalcResult s = flow && c ? ::ReservoirOutput(*flow, *c) : std::nullopt;
        if (!s)
            return Fail(TConcStep::Saturator);
        if (Write(results.saturator, in.saturatorText, *s, in.saturatorFormat) && in.model != tvm_T400L)
            OutputConc();
    }

    void OutputConc()
    {
        if (in.model == tvm_T400L) {
            const CalcResult out =
                in.pr && in.df && in.rf ? PermeationOutput(*in.pr, *in.df, *in.rf, litre) : std::nullopt;
            if (!out)
                return Fail(TConcStep::Output);
            if (Write(results.output, in.outputText, *out, in.outputFormat))
                OutputRatio();
            return;
        }
        // Two steps: a failed uncorrected output does not stop the diluted one.
        const TReading c = SatConcShown();
        const CalcResult uncorrected =
            c && in.rf && in.df ? UncorrectedOutput(*c, *in.rf, *in.df, litre) : std::nullopt;
        if (uncorrected)
            Write(results.uncorrected, in.uncorrectedText, *uncorrected, in.uncorrectedFormat);
        else
            Fail(TConcStep::Uncorrected);

        // The diluted outputs from the inputs, unrounded between the steps:
        // what the set-points deliver, not what the rounded fields multiply to.
        const CalcResult s = ExactReservoirOutput(in);
        const CalcResult out = s ? DilutedOutput(*s, *in.df, *in.rf, litre) : std::nullopt;
        if (!out)
            return Fail(TConcStep::Output);
        if (Write(results.output, in.outputText, *out, in.outputFormat))
            OutputRatio();
        if (in.model != tvm_T400X)
            return;
        const CalcResult actual =
            DilutedOutputActual(*s, *in.df, *in.rf, litre, *in.pbar, *in.dp, *in.t, *in.tref);
        if (!actual)
            return Fail(TConcStep::OutputActual);
        Write(results.outputActual, QString(), *actual, in.outputActualFormat);
    }

    // The reservoir output of the saturator models from the inputs, unrounded:
    // the saturation concentration at t times the flow at actual conditions.
    static CalcResult ExactReservoirOutput(const TConcInputs &in)
    {
        if (!in.t || !in.rf || !in.df || !in.pbar || !in.dp || !in.tref)
            return std::nullopt;
        const CalcResult sat = SaturationConcOf(in.basis, *in.t);
        const CalcResult flow = sat ? ReservoirFlowActual(in.model, *in.rf, IsLitreBased(in.rfUnitIdx),
                                                          *in.dp, *in.pbar, *in.t, *in.tref)
                                    : std::nullopt;
        return flow ? ::ReservoirOutput(*flow, *sat) : std::nullopt;
    }

    static CalcResult Exact(const TConcInputs &in)
    {
        const bool litre = IsLitreBased(in.rfUnitIdx);
        if (in.model == tvm_T400L)
            return in.pr && in.df && in.rf ? PermeationOutput(*in.pr, *in.df, *in.rf, litre) : std::nullopt;
        const CalcResult s = ExactReservoirOutput(in);
        return s ? DilutedOutput(*s, *in.df, *in.rf, litre) : std::nullopt;
    }

    void OutputRatio()
    {
        // While the operator types a wanted value, nothing is recomputed.
        if (in.outputFocused)
            return;
        Ratio();
    }

    void FlowFromConc()
    {
        if (in.model == tvm_T400L)
            DilutionFlowFromConc();
        else
            ReservoirFlowFromConc();
    }

  private:
    void Ratio()
    {
        const TReading diluted = Shown(results.output, in.outputText);
        const TReading uncorrected = Shown(results.uncorrected, in.uncorrectedText);
        const CalcResult ratio =
            diluted && uncorrected ? ::OutputRatio(*diluted, *uncorrected) : std::nullopt;
        if (!ratio)
            return Fail(TConcStep::Ratio);
        Write(results.ratio, QString(), *ratio, in.ratioFormat);
        results.enableApply = true;
    }

    void ReservoirFlowFromConc()
    {
        // The pressure correction and the temperature ratio come first: an
        // input among them that is not a number is a conversion error, not
        // an invalid concentration. The first of them read is named: dp,
        // Pbar, tref, t.
        const std::pair<const TReading *, TConcInput> readFirst[] = {{&in.dp, TConcInput::Dp},
                                                                     {&in.pbar, TConcInput::Pbar},
                                                                     {&in.tref, TConcInput::RefTemp},
                                                                     {&in.t, TConcInput::Temp}};
        for (const auto &[reading, input] : readFirst)
            if (!*reading) {
                results.unreadable = input;
                return;
            }
        const long double pcorr = InversePressureCorrection(in.model, *in.pbar, *in.dp);
        const long double tr = InverseTemperatureRatio(*in.t, *in.tref);

        const TReading c = Wanted();
        // The saturation concentration at the temperature the inputs hold
        // now, not the one a calculation left behind for another temperature.
        const CalcResult sat = SaturationConcOf(in.basis, *in.t);
        const CalcResult rf = c && in.df && sat
                                  ? ::ReservoirFlowFromConc(in.model, *c, *in.df, *sat, pcorr, tr, litre)
                                  : std::nullopt;
        if (!rf)
            return Refuse(TConcRefusalKind::InvalidConcentration, 0);
        // Compared unrounded: the field would round the flow to its decimals.
        // A flow too small to show in its field, or below one count of its
        // controller, would be applied as 0, which gives no output at all;
        // that is below the limit too.
        const long double atResolution = FlowAtResolution(*rf, in.rfResolution);
        const QChar point = QLatin1Char('.');
        const TReading shown = FieldValue(FieldText(atResolution, in.rfFormat.decimals, false, point), point);
        const bool showsAsZero = ((shown && *shown == 0) || atResolution == 0) && *c != 0;
        if (*rf < in.rfLower || showsAsZero)
            return Refuse(TConcRefusalKind::BelowLimit, in.rfLower);
        if (*rf > in.rfUpper)
            return Refuse(TConcRefusalKind::AboveLimit, in.rfUpper);
        results.satConc = *sat;
        results.otherBasisSatConc = SaturationConcOf(OtherSaturationBasis(in.basis), *in.t);
        results.satConcText = FormatSatConc(*sat, sep);
        Write(results.reservoirFlow, QString(), atResolution, in.rfFormat);
        // The output of the flow as Apply writes it: the field's value at the counts.
        Delivered(*c, [&] {
            TConcInputs at = in;
            at.rf = FlowAtResolution(results.reservoirFlow->value, in.rfResolution);
            return at;
        }());

        // Only the uncorrected output and the ratio follow, from the flow as
        // its field shows it; the output keeps showing the wanted value.
        const TReading satConc = SatConcShown();
        const CalcResult uncorrected =
            satConc && in.df
                ? UncorrectedOutputFromFlow(results.reservoirFlow->value, *satConc, *in.df, litre)
                : std::nullopt;
        if (uncorrected)
            Write(results.uncorrected, in.uncorrectedText, *uncorrected, in.uncorrectedFormat);
        else
            Fail(TConcStep::Uncorrected);
        Ratio();
    }

    void DilutionFlowFromConc()
    {
        const TReading c = Wanted();
        const CalcResult df =
            in.pr && c && in.rf ? ::DilutionFlowFromConc(*in.pr, *c, *in.rf, litre) : std::nullopt;
        if (!df)
            return Refuse(TConcRefusalKind::InvalidConcentration, 0);
        if (*df < in.dfLower)
            return Refuse(TConcRefusalKind::BelowLimit, in.dfLower);
        if (*df > in.dfUpper)
            return Refuse(TConcRefusalKind::AboveLimit, in.dfUpper);
        const long double atResolution = FlowAtResolution(*df, in.dfResolution);
        Write(results.dilutionFlow, QString(), atResolution, in.dfFormat);
        Delivered(*c, [&] {
            TConcInputs at = in;
            at.df = FlowAtResolution(results.dilutionFlow->value, in.dfResolution);
            return at;
        }());
        results.enableApply = true;
    }

    // The output the inverse calculation's flow delivers goes into the
    // output field in place of the wanted value, with a shortfall when the
    // two differ by more than the tolerance.
    void Delivered(long double wanted, const TConcInputs &at)
    {
        const CalcResult out = Exact(at);
        if (!out)
            return;
        Write(results.output, in.outputText, *out, in.outputFormat);
        if (std::fabs(*out - wanted) > kDeliveryTolerance * std::fabs(wanted)) {
            // Four significant digits at least, so the two differ in the text too.
            const auto text = [this](long double v) {
                const int digits = v != 0 ? 3 - int(std::floor(std::log10(std::fabs(v)))) : 0;
                return FieldText(v, std::clamp(digits, in.outputFormat.decimals, 12), in.outputFormat.trim,
                                 sep);
            };
            results.shortfall =
                TConcShortfall{wanted, *out,
                               QStringLiteral("The wanted concentration %1 cannot be delivered within 0.1 %: "
                                              "the set-points deliver %2")
                                   .arg(text(wanted), text(*out))};
        }
    }

    void Refuse(TConcRefusalKind kind, long double bound)
    {
        TConcRefusal r;
        r.kind = kind;
        switch (kind) {
        case TConcRefusalKind::InvalidConcentration:
            r.boxText = r.logText = kInvalidConcentration;
            break;
        case TConcRefusalKind::BelowLimit:
            r.logText = kBelowLimit;
            r.boxText = kBelowLimit + QStringLiteral(" of ") + FloatToStrGeneral(bound, sep);
            break;
        case TConcRefusalKind::AboveLimit:
            r.logText = kAboveLimit;
            r.boxText = kAboveLimit + QStringLiteral(" of ") + FloatToStrGeneral(bound, sep);
            break;
        }
        results.refusal = r;
    }

    void Fail(TConcStep step) { results.failedSteps |= 1u << unsigned(step); }

    // Shows the value as its field does; true when the field's text changes.
    bool Write(TShownResult &slot, const QString &before, long double value, TFieldFormat format)
    {
        const QString previous = slot ? slot->text : before;
        const QString text = FieldText(value, format.decimals, format.trim, sep);
        slot = TShownValue{text, FieldValue(text, sep).value_or(value)};
        return text != previous;
    }

    // The value a result field shows now.
    TReading Shown(const TShownResult &slot, const QString &before) const
    {
        return slot ? TReading(slot->value) : FieldValue(before, sep);
    }

    // The saturation concentration as shown, rounded to three digits.
    TReading SatConcShown() const { return TextToFloat(results.satConcText.value_or(in.satConcText), sep); }

    TReading Wanted() const { return FieldValue(in.outputText, sep); }

    const TConcInputs &in;
    const QChar sep;
    const bool litre;
};

} // namespace

long double FlowAtResolution(long double flow, const TFlowResolution &r)
{
    if (!(r.fullScale > 0) || !(r.counts > 0) || !std::isfinite(r.fullScale))
        return flow;
    // The counts as the set-point is written: the quotient first, then the
    // product, rounded to the nearest count; and back as a reading is decoded.
    const long double counts = std::nearbyint(flow * (r.counts / r.fullScale));
    if (!std::isfinite(counts) || counts < 0 || counts > 65535)
        return flow;
    return counts / r.counts * r.fullScale;
}

namespace conc {

CalcResult ExactOutput(const TConcInputs &in)
{
    return TRun::Exact(in);
}

TConcInputs InputsOf(const TConcFields &fields, TTorvanModel model, TSaturationBasis basis, int rfUnitIdx,
                     long double satConc, bool outputFocused, QChar decimalSeparator)
{
    const auto read = [decimalSeparator](const TNumberField &field) {
        return FieldValue(field.text, decimalSeparator);
    };
    TConcInputs in;
    in.model = model;
    in.basis = basis;
    in.rfUnitIdx = rfUnitIdx;
    // An empty temperature field is no temperature: read as 0 it would give
    // results for 0 degC, which nothing asked for.
    in.t = fields.temp.text.trimmed().isEmpty() ? TReading() : read(fields.temp);
    // The flows as their controllers run them: at the counts written for them.
    const auto flow = [&read](const TNumberField &field) -> TReading {
        const TReading v = read(field);
        return v ? TReading(FlowAtResolution(*v, field.resolution)) : v;
    };
    in.rf = flow(fields.reservoirFlow);
    in.df = flow(fields.dilutionFlow);
    in.rfResolution = fields.reservoirFlow.resolution;
    in.dfResolution = fields.dilutionFlow.resolution;
    in.pr = read(fields.permRate);
    in.pbar = read(fields.pbar);
    in.dp = read(fields.dp);
    in.tref = read(fields.refTemp);
    in.rfLower = fields.reservoirFlow.lower;
    in.rfUpper = fields.reservoirFlow.upper;
    in.dfLower = fields.dilutionFlow.lower;
    in.dfUpper = fields.dilutionFlow.upper;
    in.rfFormat = fields.reservoirFlow.format;
    in.dfFormat = fields.dilutionFlow.format;
    in.satFlowFormat = fields.satFlow.format;
    in.saturatorFormat = fields.saturator.format;
    in.uncorrectedFormat = fields.uncorrected.format;
    in.outputFormat = fields.output.format;
    in.outputActualFormat = fields.outputActual.format;
    in.ratioFormat = fields.ratio.format;
    in.decimalSeparator = decimalSeparator;
    in.satConc = satConc;
    in.satConcText = fields.satConcText;
    in.satFlowText = fields.satFlow.text;
    in.saturatorText = fields.saturator.text;
    in.uncorrectedText = fields.uncorrected.text;
    in.outputText = fields.output.text;
    in.outputFocused = outputFocused;
    return in;
}

TConcResults ReservoirConditions(const TConcInputs &in)
{
    TRun run(in);
    run.ReservoirConditions();
    return run.results;
}

TConcResults ReservoirOutput(const TConcInputs &in)
{
    TRun run(in);
    run.ReservoirOutput();
    return run.results;
}

TConcResults OutputConc(const TConcInputs &in)
{
    TRun run(in);
    run.OutputConc();
    return run.results;
}

TConcResults OutputRatio(const TConcInputs &in)
{
    TRun run(in);
    run.OutputRatio();
    return run.results;
}

TConcResults FlowFromConc(const TConcInputs &in)
{
    TRun run(in);
    run.FlowFromConc();
    return run.results;
}

std::optional<float> HighestOutputConc(const TConcInputs &in)
{
    MaxOutputConcInputs m;
    m.model = in.model;
    m.rfLitreBased = IsLitreBased(in.rfUnitIdx);
    m.outputDecimals = in.outputFormat.decimals;
    if (in.model == tvm_T400L) {
        if (!in.pr || !in.rf)
            return std::nullopt;
        m.pr = *in.pr;
        m.dfMin = in.dfLower;
        m.rf = *in.rf;
    } else {
        if (!in.t || !in.tref || !in.pbar || !in.dp || !in.df)
            return std::nullopt;
        m.t = *in.t;
        m.tref = *in.tref;
        m.pbar = *in.pbar;
        m.dp = *in.dp;
        // At the temperature the inputs hold, as the inverse calculation takes it.
        m.satConc = SaturationConcOf(in.basis, *in.t).value_or(in.satConc);
        m.df = *in.df;
        m.rfMax = in.rfUpper;
    }
    return MaxOutputConc(m);
}

} // namespace conc
