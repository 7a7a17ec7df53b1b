#include "DevicePanel.h"

#include "SelectCom.h"

#include "calc/FloatText.h"
#include "device/DeviceNumbers.h"
#include "device/ModelCaptions.h"
#include "widgets/CaptionLabel.h"
#include "widgets/LedDisplay.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>

namespace {

// The hourglass over a handler's work, and back whatever happens.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

TDevicePanel::TDevicePanel(TDeviceLink &link, const TDeviceControls &controls,
                           const TApplyCalculation &calculation, QObject *parent)
    : QObject(parent), m_link(link), m_controls(controls), m_calc(calculation)
{
    RunSetupDialog = [](TfrmComSelect &dialog) { return dialog.exec(); };

    connect(&link, &TDeviceLink::ReadingChanged, this, [this](TTrendChannel channel, double value) {
        ShowReading(channel, channel == tcPressure ? LedPressureText(value)
                                                   : LedNumberText(value, channel == tcTemperature ? 1 : 2));
    });
    connect(&link, &TDeviceLink::ReadingCleared, this,
            [this](TTrendChannel channel) { ShowReading(channel, QString()); });
    connect(&link, &TDeviceLink::ReadingStale, this, [this](TTrendChannel channel) {
        if (TLedDisplay *led = Led(channel))
            led->SetStale(true);
    });
    connect(&link, &TDeviceLink::SetPointRead, this, &TDevicePanel::SetPointRead);
    connect(&link, &TDeviceLink::TempLimitRead, this, &TDevicePanel::TempLimitRead);
    connect(&link, &TDeviceLink::FlowUnitRead, this, &TDevicePanel::FlowUnitRead);
    connect(&link, &TDeviceLink::FullScaleRead, this, &TDevicePanel::FullScaleRead);
    connect(&link, &TDeviceLink::ModelChanged, this, &TDevicePanel::ModelChanged);
    connect(&link, &TDeviceLink::ReadBackStarted, this, [this] { m_controls.btnRefresh->setEnabled(true); });
    connect(&link, &TDeviceLink::RefreshStarted, this, [this] { m_controls.btnRefresh->setEnabled(false); });

    // What the window starts with (config.ini) is in force until an Apply.
    m_inForce = FieldTexts();
    for (TNumericEdit *field :
         {m_controls.edtTemp, m_controls.edtReservoirFlow, m_controls.edtDilutionFlow, m_controls.edtPbar,
          m_controls.edtDp, m_controls.edtRefTemp, m_controls.edtPermRate})
        connect(field, &QLineEdit::textChanged, this, [this] { MarkNotApplied(); });
}

// ---------------------------------------------------------------------------
// The inputs in force

namespace {

// The input fields with their texts in a TApplyFieldTexts.
template <class F> void ForEachInput(const TDeviceControls &c, F &&f)
{
    f(c.edtTemp, &TApplyFieldTexts::temp);
    f(c.edtReservoirFlow, &TApplyFieldTexts::reservoirFlow);
    f(c.edtDilutionFlow, &TApplyFieldTexts::dilutionFlow);
    f(c.edtPbar, &TApplyFieldTexts::pbar);
    f(c.edtDp, &TApplyFieldTexts::dp);
    f(c.edtRefTemp, &TApplyFieldTexts::refTemp);
    f(c.edtPermRate, &TApplyFieldTexts::permeationRate);
}

} // namespace

TApplyFieldTexts TDevicePanel::FieldTexts() const
{
    TApplyFieldTexts t;
    t.temp = m_controls.edtTemp->text();
    t.reservoirFlow = m_controls.edtReservoirFlow->text();
    t.dilutionFlow = m_controls.edtDilutionFlow->text();
    t.pbar = m_controls.edtPbar->text();
    t.dp = m_controls.edtDp->text();
    t.refTemp = m_controls.edtRefTemp->text();
    t.satConc = m_controls.edtSatConc->text();
    t.outputConc = m_controls.edtDilutedOput->text();
    t.waterVapourConc = m_controls.edtWaterVapourConc->text();
    t.humidifiedChannel = m_controls.edtHumidifiedChan->text();
    t.permeationRate = m_controls.edtPermRate->text();
    t.allowConcInput = m_controls.cbxAllowInput->isChecked();
    return t;
}

void TDevicePanel::SetInputTexts(const TApplyFieldTexts &texts)
{
    ForEachInput(m_controls, [&](TNumericEdit *field, QString TApplyFieldTexts::*text) {
        if (field->text() != texts.*text)
            field->setText(texts.*text);
    });
}

void TDevicePanel::MarkNotApplied()
{
    const QChar sep = TNumericEdit::DecimalSeparator();
    ForEachInput(m_controls, [&](TNumericEdit *field, QString TApplyFieldTexts::*text) {
        // The same value in another form ("6" and "6.0") is the value in force.
        const std::optional<long double> shown = TNumericEdit::ParseValue(field->text(), sep);
        const std::optional<long double> inForce = TNumericEdit::ParseValue(m_inForce.*text, sep);
        const bool same = shown && inForce ? *shown == *inForce : field->text() == m_inForce.*text;
        field->SetNotApplied(!same);
    });
}

TDevicePanel::TPlcWriteScope::TPlcWriteScope(TDevicePanel &panel)
    : m_panel(panel), m_typed(panel.FieldTexts()), m_inForceBefore(panel.m_inForce)
{
    panel.SetInputTexts(panel.m_inForce);
    // A wanted concentration typed and not applied is no more in force than a temperature.
    if (panel.m_controls.cbxAllowInput->isChecked() &&
        panel.m_controls.edtDilutedOput->text() != panel.m_inForce.outputConc)
        panel.m_controls.edtDilutedOput->setText(panel.m_inForce.outputConc);
}

TDevicePanel::TPlcWriteScope::~TPlcWriteScope()
{
    TApplyFieldTexts back = m_panel.FieldTexts();
    ForEachInput(m_panel.m_controls, [&](TNumericEdit *, QString TApplyFieldTexts::*text) {
        // An edit the write did not overrule is the operator's again.
        if (m_typed.*text != m_inForceBefore.*text && m_panel.m_inForce.*text == m_inForceBefore.*text)
            back.*text = m_typed.*text;
    });
    m_panel.SetInputTexts(back);
    m_panel.MarkNotApplied();
}

std::optional<TApplyRequest> TDevicePanel::InForceRequest()
{
    std::optional<TApplyRequest> request;
    {
        // Computed from what is in force, the operator's edits kept aside meanwhile.
        TPlcWriteScope scope(*this);
        if (m_calc.CalculateForward)
            m_calc.CalculateForward();
        request = GatherRequest(TApplyOrigin::Operator, QString());
        m_inForce = FieldTexts();
    }
    return request;
}

// ---------------------------------------------------------------------------
// The link's state into the controls

TLedDisplay *TDevicePanel::Led(TTrendChannel channel) const
{
    switch (channel) {
    case tcTemperature:
        return m_controls.ledTemperatureC;
    case tcReservoirFlow:
        return m_controls.ledRFlowMfc;
    case tcDilutionFlow:
        return m_controls.ledDFlowMfc;
    case tcPressure:
        return m_controls.ledPressureTrans;
    case tcChannelCount:
        break;
    }
    return nullptr;
}

void TDevicePanel::ShowReading(TTrendChannel channel, const QString &text)
{
    // A new reading, or none: either way nothing old is shown.
    if (TLedDisplay *led = Led(channel)) {
        led->SetText(text);
        led->SetStale(false);
    }
}

void TDevicePanel::SetPointRead(TTrendChannel channel, long double value)
{
    // The device's own set-point is in force, whatever was applied before.
    if (channel == tcTemperature) {
        m_controls.edtTemp->SetValue(value);
        m_inForce.temp = m_controls.edtTemp->text();
    } else if (channel == tcReservoirFlow) {
        m_controls.edtReservoirFlow->SetValue(value);
        m_inForce.reservoirFlow = m_controls.edtReservoirFlow->text();
    } else if (channel == tcDilutionFlow) {
        m_controls.edtDilutionFlow->SetValue(value);
        m_inForce.dilutionFlow = m_controls.edtDilutionFlow->text();
    }
    MarkNotApplied();
}

void TDevicePanel::TempLimitRead(bool upper, long double bound)
{
    // The field keeps a value inside its new bound.
    if (upper) {
        m_controls.edtTemp->SetUpperBound(bound);
        if (m_controls.edtTemp->Value() > bound)
            m_controls.edtTemp->SetValue(bound);
    } else {
        m_controls.edtTemp->SetLowerBound(bound);
        if (m_controls.edtTemp->Value() < bound)
            m_controls.edtTemp->SetValue(bound);
    }
}

void TDevicePanel::FlowUnitRead(bool reservoir, int unitIdx)
{
    const TTorvan &t = m_link.Record();
    const QString caption = (reservoir ? t.RF_Label : t.DF_Label) + FlowUnitText(unitIdx);
    (reservoir ? m_controls.Label4 : m_controls.Label6)->SetCaption(caption);
    (reservoir ? m_controls.Label16 : m_controls.Label15)->SetCaption(caption);
    (reservoir ? m_controls.edtReservoirFlow : m_controls.edtDilutionFlow)
        ->SetDecimals(FlowFieldDecimals(unitIdx, reservoir ? t.RFMaxVol : t.DFMaxVol));
}

void TDevicePanel::FullScaleRead(bool reservoir, float fullScale)
{
    TNumericEdit *field = reservoir ? m_controls.edtReservoirFlow : m_controls.edtDilutionFlow;
    // As many decimals as one count of the new full scale needs.
    const TTorvan &t = m_link.Record();
    field->SetDecimals(FlowFieldDecimals(reservoir ? t.RF_UnitIdx : t.DF_UnitIdx, fullScale));
    field->SetUpperBound(fullScale);
    if (field->Value() > fullScale)
        field->SetValue(fullScale);
}

void TDevicePanel::ModelChanged(TTorvanModel previous)
{
    Relabel();
    const TTorvanModel model = m_link.Record().Model;
    // The pressures typed for the old model, and those in force, in the new model's units.
    const auto convert = [&](QString &text, TNumericEdit *field, TPressureInput input) {
        if (const auto converted = PressureTextForModel(text, input, previous, model, field->Decimals(),
                                                        field->Trim(), TNumericEdit::DecimalSeparator()))
            text = *converted;
    };
    convert(m_inForce.pbar, m_controls.edtPbar, TPressureInput::Pbar);
    convert(m_inForce.dp, m_controls.edtDp, TPressureInput::Dp);
    for (const auto &[field, input] : {std::pair{m_controls.edtPbar, TPressureInput::Pbar},
                                       std::pair{m_controls.edtDp, TPressureInput::Dp}}) {
        QString text = field->text();
        convert(text, field, input);
        if (text != field->text())
            field->setText(text);
    }
    // The results in the new model's terms, as Calculate gives them.
    if (model != previous && m_calc.Calculate)
        ShowErrorsOf(m_controls.form, [&] { m_calc.Calculate(TApplyOrigin::Operator); });
}

void TDevicePanel::Relabel()
{
    const TTorvanModel model = m_link.Record().Model;
    if (model == tvm_T400 || model == tvm_T400X) {
        if (m_controls.TabSet1->count() < 2)
            m_controls.TabSet1->addTab(QStringLiteral("Advanced"));
    } else if (model == tvm_T400L) {
        if (m_controls.TabSet1->count() > 1)
            m_controls.TabSet1->removeTab(1);
    }

    const TModelCaptions captions = ModelCaptions(model);
    if (model == tvm_T400 || model == tvm_T400L || model == tvm_T400X) {
        m_controls.Label1->SetCaption(captions.temp);
        m_controls.Label13->SetCaption(captions.temp);
        m_controls.Label4->SetCaption(captions.flow);
        m_controls.Label16->SetCaption(captions.flow);
        m_controls.Label7->SetCaption(captions.output);
        if (captions.advanced) {
            m_controls.Label2->SetCaption(captions.pbar);
            m_controls.Label3->SetCaption(captions.dp);
            m_controls.ChemLabel1->SetCaption(captions.dpUnit);
        } else {
            m_controls.pages->setCurrentWidget(m_controls.pnlVariables);
        }
    }
    m_controls.Label19->setEnabled(captions.permeation);
    m_controls.edtPermRate->setEnabled(captions.permeation);
    m_controls.Label21->setEnabled(captions.transducer);
    m_controls.edtDilutedOputActual->setEnabled(captions.transducer);
    m_controls.Label20->setEnabled(captions.transducer);
}

// ---------------------------------------------------------------------------
// The operator's actions into the link

void TDevicePanel::btnComPortClick()
{
    const TTorvan &t = m_link.Record();
    TfrmComSelect dialog(t.Port, m_controls.form);
    // Preselect the port, model and address set in use, so OK after a look
    // (or a change of one of them) leaves the others as they are.
    dialog.Preselect(t.Model, m_link.AddressSet(), t.Port);

    struct RepaintSetup
    {
        QPushButton *button;
        ~RepaintSetup() { button->update(); }
    } repaint{m_controls.btnComPort};

    if (RunSetupDialog(dialog) != QDialog::Accepted)
        return;

    TDeviceSetup setup;
    setup.port = dialog.PortsComboBox->currentText();
    setup.model = TorvanModelFromName(QStringLiteral("tvm_") + dialog.ModelComboBox->currentText());
    setup.addressSet = dialog.NumberComboBox->currentIndex();
    m_link.Setup(setup);
}

TApplyRequest TDevicePanel::GatherRequest(TApplyOrigin origin, const QString &calcRefusal)
{
    TApplyRequest r = ApplyRequestOf(origin, FieldTexts(), m_link.Record().Model);
    r.calcRefusal = calcRefusal;
    if (m_calc.CalcMaxOutputConc)
        r.maxOutputConc = [max = m_calc.CalcMaxOutputConc] { return double(max()); };
    r.outputUncertainty = m_calc.OutputUncertainty;
    return r;
}

void TDevicePanel::Apply(TApplyOrigin origin)
{
    WaitCursor wait;
    m_controls.btnApply->setEnabled(false);
    struct EnableApply
    {
        QPushButton *button;
        ~EnableApply() { button->setEnabled(true); }
    } enableApply{m_controls.btnApply};

    if (m_calc.TakeCalcRefusal)
        m_calc.TakeCalcRefusal(); // nothing of an earlier calculation counts
    if (m_calc.Calculate)
        m_calc.Calculate(origin);
    const QString refusal = m_calc.TakeCalcRefusal ? m_calc.TakeCalcRefusal() : QString();
    // The operator's box said why the wanted concentration cannot be had:
    // nothing is stored, sent or recorded for it. (A PLC's refusal is the
    // link's to answer.)
    if (origin == TApplyOrigin::Operator && !refusal.isEmpty())
        return;
    const TApplyRequest request = GatherRequest(origin, refusal);
    // A set-point that is no number is said before anything is stored; an
    // emptied temperature field is none either (read as 0 it would be 0 degC).
    if (request.temp.text.trimmed().isEmpty())
        throw EConvertError(NotAFloatText(request.temp.text));
    for (const TFieldValue *v : {&request.temp, &request.reservoirFlow, &request.dilutionFlow})
        v->Value();
    m_link.Apply(request);
    // Stored and, with the port open, on its way to the device: in force now.
    m_inForce = FieldTexts();
    MarkNotApplied();
}

void TDevicePanel::btnRefreshClick()
{
    WaitCursor wait;
    m_link.Refresh();
}
