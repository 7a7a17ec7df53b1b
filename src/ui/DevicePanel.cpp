#include "DevicePanel.h"

#include "SelectCom.h"

#include "calc/FloatText.h"
#include "device/DeviceNumbers.h"
#include "device/ModelCaptions.h"
#include "widgets/CaptionLabel.h"
#include "widgets/LedDisplay.h"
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

TFieldValue FieldValue(const TNumericEdit *field)
{
    return {TNumericEdit::ParseValue(field->text(), TNumericEdit::DecimalSeparator()), field->text()};
}

} // namespace

TDevicePanel::TDevicePanel(TDeviceLink &link, const TDeviceControls &controls,
                           const TApplyCalculation &calculation, QObject *parent)
    : QObject(parent), m_link(link), c(controls), m_calc(calculation)
{
    RunSetupDialog = [](TfrmComSelect &dialog) { return dialog.exec(); };

    connect(&link, &TDeviceLink::ReadingChanged, this, [this](TTrendChannel channel, double value) {
        ShowReading(channel, channel == tcPressure ? LedPressureText(value)
                                                   : LedNumberText(value, channel == tcTemperature ? 1 : 2));
    });
    connect(&link, &TDeviceLink::ReadingCleared, this,
            [this](TTrendChannel channel) { ShowReading(channel, QString()); });
    connect(&link, &TDeviceLink::SetPointRead, this, &TDevicePanel::SetPointRead);
    connect(&link, &TDeviceLink::TempLimitRead, this, &TDevicePanel::TempLimitRead);
    connect(&link, &TDeviceLink::FlowUnitRead, this, &TDevicePanel::FlowUnitRead);
    connect(&link, &TDeviceLink::FullScaleRead, this, &TDevicePanel::FullScaleRead);
    connect(&link, &TDeviceLink::ModelChanged, this, &TDevicePanel::Relabel);
    connect(&link, &TDeviceLink::ReadBackStarted, this, [this] { c.btnRefresh->setEnabled(true); });
    connect(&link, &TDeviceLink::RefreshStarted, this, [this] { c.btnRefresh->setEnabled(false); });
}

// ---------------------------------------------------------------------------
// The link's state into the controls

void TDevicePanel::ShowReading(TTrendChannel channel, const QString &text)
{
    TLedDisplay *led = nullptr;
    switch (channel) {
    case tcTemperature:
        led = c.ledTemperatureC;
        break;
    case tcReservoirFlow:
        led = c.ledRFlowMfc;
        break;
    case tcDilutionFlow:
        led = c.ledDFlowMfc;
        break;
    case tcPressure:
        led = c.ledPressureTrans;
        break;
    case tcChannelCount:
        break;
    }
    if (led)
        led->SetText(text);
}

void TDevicePanel::SetPointRead(TTrendChannel channel, long double value)
{
    if (channel == tcTemperature)
        c.edtTemp->SetValue(value);
    else if (channel == tcReservoirFlow)
        c.edtReservoirFlow->SetValue(value);
    else if (channel == tcDilutionFlow)
        c.edtDilutionFlow->SetValue(value);
}

void TDevicePanel::TempLimitRead(bool upper, long double bound)
{
    // The field keeps a value inside its new bound.
    if (upper) {
        c.edtTemp->SetUpperBound(bound);
        if (c.edtTemp->Value() > bound)
            c.edtTemp->SetValue(bound);
    } else {
        c.edtTemp->SetLowerBound(bound);
        if (c.edtTemp->Value() < bound)
            c.edtTemp->SetValue(bound);
    }
}

void TDevicePanel::FlowUnitRead(bool reservoir, int unitIdx)
{
    const TTorvan &t = m_link.Record();
    const QString caption = (reservoir ? t.RF_Label : t.DF_Label) + FlowUnitText(unitIdx);
    (reservoir ? c.Label4 : c.Label6)->SetCaption(caption);
    (reservoir ? c.Label16 : c.Label15)->SetCaption(caption);
    (reservoir ? c.edtReservoirFlow : c.edtDilutionFlow)->SetDecimals(FlowFieldDecimals(unitIdx));
}

void TDevicePanel::FullScaleRead(bool reservoir, float fullScale)
{
    TNumericEdit *field = reservoir ? c.edtReservoirFlow : c.edtDilutionFlow;
    field->SetUpperBound(fullScale);
    if (field->Value() > fullScale)
        field->SetValue(fullScale);
}

void TDevicePanel::Relabel()
{
    const TTorvanModel model = m_link.Record().Model;
    if (model == tvm_T400 || model == tvm_T400X) {
        if (c.TabSet1->count() < 2)
            c.TabSet1->addTab(QStringLiteral("Advanced"));
    } else if (model == tvm_T400L) {
        if (c.TabSet1->count() > 1)
            c.TabSet1->removeTab(1);
    }

    const TModelCaptions captions = ModelCaptions(model);
    if (model == tvm_T400 || model == tvm_T400L || model == tvm_T400X) {
        c.Label1->SetCaption(captions.temp);
        c.Label13->SetCaption(captions.temp);
        c.Label4->SetCaption(captions.flow);
        c.Label16->SetCaption(captions.flow);
        c.Label7->SetCaption(captions.output);
        if (captions.advanced) {
            c.Label2->SetCaption(captions.pbar);
            c.Label3->SetCaption(captions.dp);
            c.ChemLabel1->SetCaption(captions.dpUnit);
        } else {
            c.pages->setCurrentWidget(c.pnlVariables);
        }
    }
    c.Label19->setEnabled(captions.permeation);
    c.edtPermRate->setEnabled(captions.permeation);
    c.Label21->setEnabled(captions.transducer);
    c.edtDilutedOputActual->setEnabled(captions.transducer);
    c.Label20->setEnabled(captions.transducer);
}

// ---------------------------------------------------------------------------
// The operator's actions into the link

void TDevicePanel::btnComPortClick()
{
    const TTorvan &t = m_link.Record();
    TfrmComSelect dialog(t.Port, c.form);
    // Preselect the current model and address set; the port list keeps its first item.
    dialog.ModelComboBox->setCurrentIndex(dialog.ModelComboBox->findText(TorvanModelName(t.Model).mid(4, 6)));
    dialog.NumberComboBox->setCurrentIndex(m_link.AddressSet());

    struct RepaintSetup
    {
        QPushButton *button;
        ~RepaintSetup() { button->update(); }
    } repaint{c.btnComPort};

    if (RunSetupDialog(dialog) != QDialog::Accepted)
        return;

    TDeviceSetup setup;
    setup.port = dialog.PortsComboBox->currentText();
    setup.model = TorvanModelFromName(QStringLiteral("tvm_") + dialog.ModelComboBox->currentText());
    setup.addressSet = dialog.NumberComboBox->currentIndex();
    m_link.Setup(setup);
}

TApplyRequest TDevicePanel::GatherRequest(TApplyOrigin origin)
{
    TApplyRequest r;
    r.origin = origin;
    if (origin == TApplyOrigin::Plc && m_calc.TakeCalcRefusal)
        r.calcRefusal = m_calc.TakeCalcRefusal();
    r.temp = FieldValue(c.edtTemp);
    r.reservoirFlow = FieldValue(c.edtReservoirFlow);
    r.dilutionFlow = FieldValue(c.edtDilutionFlow);
    r.pbar = FieldValue(c.edtPbar);
    r.dp = FieldValue(c.edtDp);
    r.refTemp = FieldValue(c.edtRefTemp);
    r.satConc = TextToFloat(c.edtSatConc->text());
    r.outputConc = FieldValue(c.edtDilutedOput);
    if (m_calc.CalcMaxOutputConc)
        r.maxOutputConc = [max = m_calc.CalcMaxOutputConc] { return double(max()); };

    TorvanApplySettings &v = r.settings;
    v.Temp = c.edtTemp->text();
    v.Pbar = c.edtPbar->text();
    v.Dp = c.edtDp->text();
    v.ReservoirFlow = c.edtReservoirFlow->text();
    v.RefTemp = c.edtRefTemp->text();
    v.DilutionFlow = c.edtDilutionFlow->text();
    v.DilutedOput = c.edtDilutedOput->text();
    v.ReservoirOput = c.edtSatConc->text();
    v.AllowConcInput = c.cbxAllowInput->isChecked();
    v.WaterVapourConc = c.edtWaterVapourConc->text();
    v.HumidifiedChannel = c.edtHumidifiedChan->text();
    v.PermeationRate = c.edtPermRate->text();
    v.Model = m_link.Record().Model;
    return r;
}

void TDevicePanel::Apply(TApplyOrigin origin)
{
    WaitCursor wait;
    c.btnApply->setEnabled(false);
    struct EnableApply
    {
        QPushButton *button;
        ~EnableApply() { button->setEnabled(true); }
    } enableApply{c.btnApply};

    if (m_calc.TakeCalcRefusal)
        m_calc.TakeCalcRefusal(); // nothing of an earlier calculation counts
    if (m_calc.Calculate)
        m_calc.Calculate();
    m_link.Apply(GatherRequest(origin));
}

void TDevicePanel::btnRefreshClick()
{
    WaitCursor wait;
    m_link.Refresh();
}
