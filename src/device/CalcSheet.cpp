#include "CalcSheet.h"

#include "DeviceNumbers.h"

#include "calc/FloatText.h"

#include <QtGlobal>
#include <limits>
#include <utility>

namespace {

// A field as the main window builds it: its format, its bounds (0 and 0
// when it has none) and its first value, shown as the field shows it.
TNumberField MakeField(long double initial, int decimals, bool trim, long double lower = 0,
                       long double upper = 0)
{
    return {FieldText(initial, decimals, trim, LocaleDecimalSeparator()), {decimals, trim}, lower, upper, {}};
}

// The value of a field's text; raises EConvertError when it is no number.
long double Value(const TNumberField &field)
{
    const auto v = FieldValue(field.text, LocaleDecimalSeparator());
    if (!v)
        throw EConvertError(NotAFloatText(field.text));
    return *v;
}

void SetValue(TNumberField &field, long double value)
{
    field.text = FieldText(value, field.format.decimals, field.format.trim, LocaleDecimalSeparator());
}

void ShowIn(TNumberField &field, const TShownResult &result)
{
    if (result)
        field.text = result->text;
}

} // namespace

TCalcSheet::TCalcSheet(const TorvanStartupSettings &s, TTorvan &record, QObject *parent)
    : QObject(parent), m_record(record), m_basis(s.Basis), m_uncertainty(s.Uncertainty)
{
    // The main window's fields as it builds them (the same formats, bounds
    // and first values).
    TConcFields &f = m_fields;
    f.temp = MakeField(40, 1, true, 30, 60);
    f.reservoirFlow = MakeField(6, 1, true, 0, 20);
    f.dilutionFlow = MakeField(10, 1, true, 0, 20);
    f.permRate = MakeField(0.06L, 5, true, 0, 100);
    f.output = MakeField(40.51L, 2, true);
    f.outputActual = MakeField(0, 2, true);
    f.pbar = MakeField(29.96L, kPressureFieldDecimals, kPressureFieldTrim);
    f.dp = MakeField(0, kPressureFieldDecimals, kPressureFieldTrim);
    f.refTemp = MakeField(20, 4, true);
    f.satFlow = MakeField(6.4851L, 6, false);
    f.satConcText = QStringLiteral("6.25E+01");
    f.saturator = MakeField(405.4L, 2, true);
    f.uncorrected = MakeField(37.48L, 2, true);
    f.ratio = MakeField(1.08L, 2, true);
    m_waterVapourConc = MakeField(0, 4, true);
    m_humidifiedChannel = MakeField(0, 0, false, 0, 0);
    // The flows with the decimals of their controllers' units and full scales.
    f.reservoirFlow.format.decimals = FlowFieldDecimals(m_record.RF_UnitIdx, m_record.RFMaxVol);
    f.dilutionFlow.format.decimals = FlowFieldDecimals(m_record.DF_UnitIdx, m_record.DFMaxVol);

    // Then config.ini's texts as stored, and the calculation.
    f.temp.text = s.Temp;
    f.pbar.text = s.Pbar;
    f.dp.text = s.Dp;
    f.reservoirFlow.text = s.ReservoirFlow;
    f.refTemp.text = s.RefTemp;
    f.dilutionFlow.text = s.DilutionFlow;
    m_manualInput = s.AllowConcInput;
    m_allowConcInput = s.AllowConcInput;
    m_waterVapourConc.text = s.WaterVapourConc;
    m_humidifiedChannel.text = s.HumidifiedChannel;
    f.permRate.text = s.PermeationRate;

    if (m_record.Model != tvm_T400L)
        Show(conc::ReservoirConditions(Inputs()));
    Show(conc::OutputConc(Inputs()));
}

void TCalcSheet::Log(const QString &text) const
{
    if (LogString)
        LogString(text);
}

// ---------------------------------------------------------------------------
// The calculations

TConcInputs TCalcSheet::Inputs() const
{
    // The flows at their controllers' resolution, as they are written.
    TConcFields fields = m_fields;
    fields.reservoirFlow.resolution = FlowResolutionOf(m_record.RFMaxVol);
    fields.dilutionFlow.resolution = FlowResolutionOf(m_record.DFMaxVol);
    return conc::InputsOf(fields, m_record.Model, m_basis, m_record.RF_UnitIdx, m_satConc, false,
                          LocaleDecimalSeparator());
}

void TCalcSheet::Show(const TConcResults &r)
{
    // The calculation has already run what the result fields' change
    // handlers would run: writing them triggers nothing.
    if (r.satConc)
        m_satConc = *r.satConc;
    if (r.satConcText)
        m_fields.satConcText = *r.satConcText;
    ShowIn(m_fields.satFlow, r.satFlow);
    ShowIn(m_fields.saturator, r.saturator);
    ShowIn(m_fields.reservoirFlow, r.reservoirFlow);
    ShowIn(m_fields.dilutionFlow, r.dilutionFlow);
    ShowIn(m_fields.uncorrected, r.uncorrected);
    ShowIn(m_fields.output, r.output);
    ShowIn(m_fields.outputActual, r.outputActual);
    ShowIn(m_fields.ratio, r.ratio);
}

void TCalcSheet::SetOutputText(const QString &text)
{
    if (text == m_fields.output.text)
        return;
    m_fields.output.text = text;
    Show(conc::OutputRatio(Inputs()));
}

void TCalcSheet::Calculate(TApplyOrigin origin)
{
    if (m_manualInput) {
        CalcFlowFromConc(origin);
        return;
    }
    if (m_record.Model != tvm_T400L)
        Show(conc::ReservoirConditions(Inputs()));
    Show(conc::OutputConc(Inputs()));
}

void TCalcSheet::CalcFlowFromConc(TApplyOrigin origin)
{
    const TConcResults r = conc::FlowFromConc(Inputs());
    if (r.unreadable) {
        const TNumberField &field = *r.unreadable == TConcInput::Pbar   ? m_fields.pbar
                                    : *r.unreadable == TConcInput::Dp   ? m_fields.dp
                                    : *r.unreadable == TConcInput::Temp ? m_fields.temp
                                                                        : m_fields.refTemp;
        throw EConvertError(NotAFloatText(field.text));
    }
    Show(r);
    if (r.refusal)
        Report(*r.refusal, origin);
    else if (r.shortfall)
        Log(r.shortfall->text); // what the window's status strip says
}

void TCalcSheet::Report(const TConcRefusal &refusal, TApplyOrigin origin)
{
    if (origin == TApplyOrigin::Plc) {
        // A PLC value that cannot be used gives way to the one shown before it.
        if (refusal.kind == TConcRefusalKind::InvalidConcentration)
            SetOutputText(FieldText(m_outputBeforePlc, m_fields.output.format.decimals,
                                    m_fields.output.format.trim, LocaleDecimalSeparator()));
        Log(refusal.logText);
        m_plcRefusal = refusal.logText;
        return;
    }
    Log(refusal.boxText);
}

void TCalcSheet::EnterPlcConcentration(long double value)
{
    m_outputBeforePlc = float(Value(m_fields.output));
    SetOutputText(FieldText(value, m_fields.output.format.decimals, m_fields.output.format.trim,
                            LocaleDecimalSeparator()));
    m_manualInput = true; // the flows follow from the concentration
}

double TCalcSheet::OutputConc() const
{
    return double(Value(m_fields.output));
}

float TCalcSheet::MaxOutputConc() const
{
    if (const auto max = conc::HighestOutputConc(Inputs()))
        return *max;
    return static_cast<float>(Value(m_fields.output));
}

std::optional<TUncertaintyBudget> TCalcSheet::OutputUncertainty() const
{
    return conc::OutputUncertainty(Inputs(), m_uncertainty);
}

double TCalcSheet::OutputUncertaintyValue() const
{
    const std::optional<TUncertaintyBudget> budget = OutputUncertainty();
    return budget ? double(budget->expanded) : std::numeric_limits<double>::quiet_NaN();
}

// ---------------------------------------------------------------------------
// Apply

TApplyRequest TCalcSheet::GatherRequest(TApplyOrigin origin)
{
    TApplyFieldTexts t;
    t.temp = m_fields.temp.text;
    t.reservoirFlow = m_fields.reservoirFlow.text;
    t.dilutionFlow = m_fields.dilutionFlow.text;
    t.pbar = m_fields.pbar.text;
    t.dp = m_fields.dp.text;
    t.refTemp = m_fields.refTemp.text;
    t.satConc = m_fields.satConcText;
    t.outputConc = m_fields.output.text;
    t.waterVapourConc = m_waterVapourConc.text;
    t.humidifiedChannel = m_humidifiedChannel.text;
    t.permeationRate = m_fields.permRate.text;
    t.allowConcInput = m_allowConcInput;

    TApplyRequest r = ApplyRequestOf(origin, t, m_record.Model);
    if (origin == TApplyOrigin::Plc)
        r.calcRefusal = std::exchange(m_plcRefusal, QString());
    r.maxOutputConc = [this] { return double(MaxOutputConc()); };
    r.outputUncertainty = [this] { return OutputUncertaintyValue(); };
    return r;
}

void TCalcSheet::Apply(TApplyOrigin origin, TDeviceLink &link)
{
    m_plcRefusal.clear(); // nothing of an earlier calculation counts
    Calculate(origin);
    link.Apply(GatherRequest(origin));
}

void TCalcSheet::ApplyPlcWrite(const QString &tag, double value, TDeviceLink &link)
{
    ApplyPlcWrites({{tag, value}}, link);
}

void TCalcSheet::ApplyPlcWrites(const std::vector<TPlcWrite> &writes, TDeviceLink &link)
{
    // The inputs as they were, for a write that cannot be carried out.
    const QString outputBefore = m_fields.output.text, tempBefore = m_fields.temp.text,
                  reservoirFlowBefore = m_fields.reservoirFlow.text,
                  dilutionFlowBefore = m_fields.dilutionFlow.text;
    // Whatever happens, the manual-input mode follows the check box again.
    struct Restore
    {
        TCalcSheet &sheet;
        ~Restore() { sheet.m_manualInput = sheet.m_allowConcInput; }
    };

    try {
        Restore restore{*this};
        const TPlcWrite *conc = nullptr;
        for (const TPlcWrite &w : writes) {
            if (w.tag == QLatin1String("CONC")) {
                conc = &w;
            } else if (w.tag == QLatin1String("RT")) {
                SetValue(m_fields.temp, w.value);
            } else if (w.tag == QLatin1String("RF")) {
                SetValue(m_fields.reservoirFlow, w.value);
            } else if (w.tag == QLatin1String("DF")) {
                SetValue(m_fields.dilutionFlow, w.value);
                m_manualInput = false; // the concentration follows from the flows
            }
        }
        if (conc)
            EnterPlcConcentration(conc->value); // the flow follows from it, at the values above
        Apply(TApplyOrigin::Plc, link);
    } catch (...) {
        // Apply saved and sent nothing: the fields hold what is in force again.
        SetOutputText(outputBefore);
        m_fields.temp.text = tempBefore;
        m_fields.reservoirFlow.text = reservoirFlowBefore;
        m_fields.dilutionFlow.text = dilutionFlowBefore;
        try {
            Calculate(TApplyOrigin::Operator);
        } catch (const std::exception &) {
            // The fields hold the texts they held; their results stay as computed last.
        }
        throw;
    }
}

// ---------------------------------------------------------------------------
// The read-back

void TCalcSheet::Follow(TDeviceLink &link)
{
    connect(&link, &TDeviceLink::SetPointRead, this, &TCalcSheet::SetPointRead);
    connect(&link, &TDeviceLink::TempLimitRead, this, &TCalcSheet::TempLimitRead);
    connect(&link, &TDeviceLink::FlowUnitRead, this, &TCalcSheet::FlowUnitRead);
    connect(&link, &TDeviceLink::FullScaleRead, this, &TCalcSheet::FullScaleRead);
    // A model changed by Setup is in the record already, where every
    // calculation reads it; what the window changes for it (tabs, captions,
    // which fields are enabled) is no value of the sheet.
    connect(&link, &TDeviceLink::ModelChanged, this, &TCalcSheet::ModelChanged);
    link.Callbacks().InForceRequest = [this]() -> std::optional<TApplyRequest> { return InForceRequest(); };
}

TApplyRequest TCalcSheet::InForceRequest()
{
    // The output the set-points in force deliver, not a flow for a wanted value.
    struct Restore
    {
        TCalcSheet &sheet;
        bool manual;
        ~Restore() { sheet.m_manualInput = manual; }
    } restore{*this, m_manualInput};
    m_manualInput = false;
    Calculate(TApplyOrigin::Operator);
    return GatherRequest(TApplyOrigin::Operator);
}

void TCalcSheet::ModelChanged(TTorvanModel previous)
{
    const TTorvanModel model = m_record.Model;
    for (const auto &[field, input] :
         {std::pair{&m_fields.pbar, TPressureInput::Pbar}, std::pair{&m_fields.dp, TPressureInput::Dp}})
        if (const auto text =
                PressureTextForModel(field->text, input, previous, model, field->format.decimals,
                                     field->format.trim, LocaleDecimalSeparator()))
            field->text = *text;
    if (model == previous)
        return;
    try {
        Calculate(TApplyOrigin::Operator);
    } catch (const std::exception &e) {
        Log(ExceptionText(e)); // what the window shows in its error box
    }
}

void TCalcSheet::SetPointRead(TTrendChannel channel, long double value)
{
    if (channel == tcTemperature)
        SetValue(m_fields.temp, value);
    else if (channel == tcReservoirFlow)
        SetValue(m_fields.reservoirFlow, value);
    else if (channel == tcDilutionFlow)
        SetValue(m_fields.dilutionFlow, value);
}

void TCalcSheet::TempLimitRead(bool upper, long double bound)
{
    // The field keeps a value inside its new bound.
    TNumberField &temp = m_fields.temp;
    if (upper) {
        temp.upper = bound;
        if (Value(temp) > bound)
            SetValue(temp, bound);
    } else {
        temp.lower = bound;
        if (Value(temp) < bound)
            SetValue(temp, bound);
    }
}

void TCalcSheet::FlowUnitRead(bool reservoir, int unitIdx)
{
    (reservoir ? m_fields.reservoirFlow : m_fields.dilutionFlow).format.decimals =
        qBound(0, FlowFieldDecimals(unitIdx, reservoir ? m_record.RFMaxVol : m_record.DFMaxVol), 18);
}

void TCalcSheet::FullScaleRead(bool reservoir, float fullScale)
{
    TNumberField &field = reservoir ? m_fields.reservoirFlow : m_fields.dilutionFlow;
    // As many decimals as one count of the new full scale needs.
    field.format.decimals =
        qBound(0, FlowFieldDecimals(reservoir ? m_record.RF_UnitIdx : m_record.DF_UnitIdx, fullScale), 18);
    field.upper = fullScale;
    if (Value(field) > fullScale)
        SetValue(field, fullScale);
}
