#include "TorvanProgram.h"
#include "FilesLocation.h"

#include "app/trend/TrendView.h"
#include "settings/IniFile.h"
#include "widgets/MessageBoxes.h"

#include <QPointer>
#include <QPushButton>

namespace {

// The settings layer reports a config.ini that could not be read in full
// through a callback; in the window program the operator reads it in a box.
bool InstallIniFileNotice()
{
    SetIniFileNotice([](const QString &text) {
        MessageBoxes().Information(nullptr, QStringLiteral("Settings file"), text);
    });
    return true;
}

} // namespace

TTorvanProgram::TTorvanProgram()
    : m_iniNoticeInstalled(InstallIniFileNotice()), m_window(std::make_unique<TfrmTorvanCalc>())
{
    TfrmTorvanCalc &w = *m_window;
    w.SetAboutText(AboutText());

    TDeviceCallbacks callbacks;
    callbacks.Calculate = [&w] { w.btnCalculateClick(); };
    callbacks.PlcLinkInUse = [&w] { return w.UsePlcLink; };
    callbacks.LogString = [&w](const QString &text) { w.LogString(text); };
    callbacks.ShowError = [&w](const QString &text) { MessageBoxes().Error(&w, text); };
    callbacks.RunSetup = [this] { m_panel->btnComPortClick(); };
    // Publishing to the PLC item map joins with the PLC link.
    m_device = std::make_unique<TDeviceLink>(w.Torvan1, w.TorvanIndex, callbacks);
    TDeviceLink &d = *m_device;

    TDeviceControls controls;
    controls.form = &w;
    controls.btnComPort = w.btnComPort;
    controls.btnRefresh = w.btnRefresh;
    controls.btnApply = w.btnApply;
    controls.edtTemp = w.edtTemp;
    controls.edtReservoirFlow = w.edtReservoirFlow;
    controls.edtDilutionFlow = w.edtDilutionFlow;
    controls.edtPbar = w.edtPbar;
    controls.edtDp = w.edtDp;
    controls.edtRefTemp = w.edtRefTemp;
    controls.edtDilutedOput = w.edtDilutedOput;
    controls.edtDilutedOputActual = w.edtDilutedOputActual;
    controls.edtWaterVapourConc = w.edtWaterVapourConc;
    controls.edtHumidifiedChan = w.edtHumidifiedChan;
    controls.edtPermRate = w.edtPermRate;
    controls.edtSatConc = w.edtSatConc;
    controls.cbxAllowInput = w.cbxAllowInput;
    controls.ledTemperatureC = w.ledTemperatureC;
    controls.ledRFlowMfc = w.ledRFlowMfc;
    controls.ledDFlowMfc = w.ledDFlowMfc;
    controls.ledPressureTrans = w.ledPressureTrans;
    controls.Label1 = w.Label1;
    controls.Label2 = w.Label2;
    controls.Label3 = w.Label3;
    controls.Label4 = w.Label4;
    controls.Label6 = w.Label6;
    controls.Label7 = w.Label7;
    controls.Label13 = w.Label13;
    controls.Label15 = w.Label15;
    controls.Label16 = w.Label16;
    controls.Label19 = w.Label19;
    controls.Label20 = w.Label20;
    controls.Label21 = w.Label21;
    controls.ChemLabel1 = w.ChemLabel1;
    controls.TabSet1 = w.TabSet1;
    controls.pages = w.pages;
    controls.pnlVariables = w.pnlVariables;

    TApplyCalculation calculation;
    calculation.Calculate = [&w](TApplyOrigin origin) { w.btnCalculateClick(origin); };
    calculation.TakeCalcRefusal = [&w] { return w.Calc.TakePlcRefusal(); };
    calculation.CalcMaxOutputConc = [&w] { return w.Calc.CalcMaxOutputConc(); };
    m_panel = std::make_unique<TDevicePanel>(d, controls, calculation);
    TDevicePanel &p = *m_panel;

    // Setup opens a modal dialog: never inside a PLC request (the click can
    // come while a PLC's Apply waits), but after it.
    QObject::connect(w.btnComPort, &QPushButton::clicked, &p, [&w, &p] {
        RunOutsidePlcRequest([pw = QPointer<QWidget>(&w), pp = QPointer<TDevicePanel>(&p)] {
            if (pw && pp)
                ShowErrorsOf(pw, [&] { pp->btnComPortClick(); });
        });
    });
    QObject::connect(w.btnApply, &QPushButton::clicked, &p,
                     [&w, &p] { ShowErrorsOf(&w, [&] { p.btnApplyClick(); }); });
    QObject::connect(w.btnRefresh, &QPushButton::clicked, &p,
                     [&w, &p] { ShowErrorsOf(&w, [&] { p.btnRefreshClick(); }); });
    QObject::connect(&w, &TfrmTorvanCalc::Closing, &d, &TDeviceLink::StopPollTimer);
    // The PLC link starts after the device link opened its port, at the same
    // message, but before the device asks anything of the operator (Setup, or
    // the box of a port that would not open): the PLC must not wait for
    // someone at the screen.
    m_plc = std::make_unique<TPlcWiring>(w, d, p);
    QObject::connect(&w, &TfrmTorvanCalc::StartLinks, &d, [this] {
        QPointer<TDeviceLink> device(m_device.get());
        device->StartLinks();
        m_plc->StartLinks();
        if (device)
            device->StartLinksOperatorStep();
    });

    QObject::connect(w.btnTrend, &QPushButton::clicked, &d, [this] { btnTrendClick(); });
}

void TTorvanProgram::btnTrendClick()
{
    if (!m_trend)
        // A child of the main window, so it closes with it and never keeps the program running.
        m_trend = std::make_unique<TTrendView>(m_device->Trend(), m_window->Torvan1, m_window.get());
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

TTorvanProgram::~TTorvanProgram()
{
    SetIniFileNotice(nullptr);
    m_trend.reset();
    m_plc.reset();
    m_panel.reset();
    m_device.reset();
    m_window.reset();
}
