#include "TorvanProgram.h"
#include "service/FilesLocation.h"

#include "app/trend/TrendView.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "settings/InstrumentSettings.h"
#include "settings/StabilitySettings.h"
#include "ui/CalibrationReport.h"
#include "ui/RecordsWindow.h"
#include "ui/StatusStrip.h"
#include "widgets/MessageBoxes.h"

#include <QDir>
#include <QLabel>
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

// TorvanRecords.db in the files folder.
QString RecordsPath()
{
    return QDir(ProgramFolder()).filePath(RecordsFileName());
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

    // Stability: its settings from config.ini, its text under the LEDs. A
    // refused value is told once the links have started (below).
    QString stabilityProblem;
    d.Stability().SetSettings(ReadStabilitySettings(ConfigFileName(), &stabilityProblem));
    // A text too long for the label is cut; its tool tip has it whole.
    const auto showStability = [label = w.lblStability](const QString &text) {
        label->setText(text);
        label->setToolTip(text);
    };
    showStability(d.Stability().Text());
    QObject::connect(&d.Stability(), &TStabilityMonitor::TextChanged, w.lblStability, showStability);

    m_panel = std::make_unique<TDevicePanel>(d, w.DeviceControls(), w.ApplyCalculation());
    TDevicePanel &p = *m_panel;

    // After a set-point was refused or not answered, what is in force is
    // computed, saved and published at the read-back's end.
    d.Callbacks().InForceRequest = [&p] { return p.InForceRequest(); };

    // The concentration the measured values deliver, on the calculation's
    // model, basis and the other inputs in force (what the operator typed
    // and did not apply changes nothing the device delivers). It is checked
    // against the output concentration the set-points in force give ("CONC"
    // as published after an Apply).
    m_delivered = std::make_unique<TDeliveredConc>(
        d, TDeliveredConc::TSource{[&w, &p] { return w.Calc.InputsWith(p.InForce()); },
                                   [&w] { return w.Calc.UncertaintySettings(); },
                                   [&w, &p] {
                                       return conc::OutputInForce(w.Calc.InputsWith(p.InForce()), w.Torvan1,
                                                                  w.Calc.UncertaintySettings());
                                   }});
    QObject::connect(m_delivered.get(), &TDeliveredConc::Updated, &w, [this] {
        m_window->SetDeliveredConc(m_delivered->Value());
        const TStabilityMonitor &s = m_device->Stability();
        m_window->StatusStrip->ShowDelivery(DeliveryStripLine(s.Delivery(), s.Settled()));
    });

    // The calibration records. A database that cannot be opened or written
    // is told in a box (never inside a PLC request); the links run without it.
    m_records = std::make_unique<TRecordStore>();
    QString recordsProblem;
    OpenProgramRecords(
        *m_records,
        [this](const QString &text) {
            RunOutsidePlcRequest([w = QPointer<QWidget>(m_window.get()), text] {
                if (w)
                    MessageBoxes().Error(w, text);
            });
        },
        &recordsProblem);
    m_recordsFeed = std::make_unique<TRecordsFeed>(*m_records, d, *m_delivered);

    // Setup opens a modal dialog: never inside a PLC request (the click can
    // come while a PLC's Apply waits), but after it.
    QObject::connect(w.btnComPort, &QPushButton::clicked, &p, [&w, &p] {
        RunOutsidePlcRequest([pw = QPointer<QWidget>(&w), pp = QPointer<TDevicePanel>(&p)] {
            if (pw && pp)
                ShowErrorsOf(pw, [&] { pp->btnComPortClick(); });
        });
    });
    // The trend draws a set-point's step when it changed: Apply stored it
    // (also when it then failed on the way), or the device read it back.
    QObject::connect(w.btnApply, &QPushButton::clicked, &p, [&w, &p, &d] {
        ShowErrorsOf(&w, [&] { p.btnApplyClick(); });
        d.Trend().SetPointsChanged();
    });
    QObject::connect(&d, &TDeviceLink::SetPointRead, &d, [&d] { d.Trend().SetPointsChanged(); });
    QObject::connect(w.btnRefresh, &QPushButton::clicked, &p,
                     [&w, &p] { ShowErrorsOf(&w, [&] { p.btnRefreshClick(); }); });
    QObject::connect(&w, &TfrmTorvanCalc::Closing, &d, &TDeviceLink::StopPollTimer);
    // The PLC link starts after the device link opened its port, at the same
    // message, but before the device asks anything of the operator (Setup, or
    // the box of a port that would not open): the PLC must not wait for
    // someone at the screen.
    m_plc = std::make_unique<TPlcWiring>(w, d, p);
    m_plc->FollowDelivered(*m_delivered);
    m_plc->SetRecordsFeed(m_recordsFeed.get());
    m_recordsFeed->ProgramStarted(
        QStringLiteral("TorvanCalcMB %1 started on %2")
            .arg(ProgramVersion(), QDir::toNativeSeparators(QDir::cleanPath(ProgramFolder()))));
    m_recordsFeed->WatchCertificates(w.Calc.UncertaintySettings().certificates, w.Torvan1.Model == tvm_T400L);
    QObject::connect(&w, &TfrmTorvanCalc::StartLinks, &d, [this, stabilityProblem, recordsProblem] {
        QPointer<TDeviceLink> device(m_device.get());
        device->StartLinks();
        m_plc->StartLinks();
        if (device)
            device->StartLinksOperatorStep();
        for (const QString &problem : {stabilityProblem, recordsProblem})
            if (device && !problem.isEmpty())
                MessageBoxes().Information(m_window.get(), QStringLiteral("Settings file"), problem);
    });

    QObject::connect(w.btnTrend, &QPushButton::clicked, &d, [this] { btnTrendClick(); });
    QObject::connect(w.btnRecords, &QPushButton::clicked, &d, [this] { btnRecordsClick(); });

    // The status strip shows the links' state, built anew at each change of
    // either, and the calibration certificates on the day.
    const auto showStatus = [this] {
        if (m_window && m_device && m_plc) {
            TStatusStripValue value =
                StatusStripValueOf(m_device->Status(), m_plc->PlcStatus(), m_window->Calc.DeliveryNotice());
            value.calibration =
                CalibrationStripLine(m_window->Calc.UncertaintySettings().certificates, QDate::currentDate(),
                                     m_window->Torvan1.Model == tvm_T400L);
            m_window->StatusStrip->Show(value);
        }
    };
    w.Calc.DeliveryNoticeChanged = showStatus;
    QObject::connect(&d, &TDeviceLink::StatusChanged, w.StatusStrip, showStatus);
    QObject::connect(m_recordsFeed.get(), &TRecordsFeed::CalibrationChanged, w.StatusStrip, showStatus);
    m_plc->SetPlcStatusChanged(showStatus);
    showStatus();
}

void TTorvanProgram::btnTrendClick()
{
    // A child of the main window, so it closes with it and never keeps the program running.
    if (!m_trend) {
        m_trend = std::make_unique<TTrendView>(m_device->Trend(), m_window->Torvan1, m_window.get());
        m_trend->SetExportFolder(ProgramFolder());
        m_trend->SetRecordsPath(RecordsPath());
        QObject::connect(m_trend.get(), &TTrendView::RecordsRequested, m_trend.get(),
                         [this] { OpenRecords(); });
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

TRecordsWindow &TTorvanProgram::RecordsWindow(bool *created)
{
    // A child of the main window, as the trend view is. Made with its first
    // refresh; its Report... writes the calibration report of the selection.
    *created = !m_recordsWindow;
    if (!m_recordsWindow) {
        m_recordsWindow = std::make_unique<TRecordsWindow>(RecordsPath(), m_window.get());
        m_recordsWindow->SetReportHandler([this](const TRecordReportRequest &request) { Report(request); });
    }
    return *m_recordsWindow;
}

void TTorvanProgram::OpenRecords()
{
    // Opened again, it reads anew what was committed since.
    bool created = false;
    TRecordsWindow &records = RecordsWindow(&created);
    if (!created)
        records.Refresh();
    records.show();
    records.raise();
    records.activateWindow();
}

void TTorvanProgram::OpenRecords(qint64 fromMs, qint64 toMs)
{
    bool created = false;
    TRecordsWindow &records = RecordsWindow(&created);
    records.SetRange(fromMs, toMs);
    records.show();
    records.raise();
    records.activateWindow();
}

void TTorvanProgram::Report(const TRecordReportRequest &request)
{
    // What the records do not hold, as it is now: the program, the device's
    // model, units, full scales and addresses, the calculation's basis and budget.
    TReportSetup setup;
    setup.version = ProgramVersion();
    setup.filesFolder = QDir::cleanPath(ProgramFolder());
    setup.torvan = m_window->Torvan1;
    setup.addressSet = m_device->AddressSet();
    setup.basis = m_window->Calc.Basis();
    setup.budget = m_window->Calc.Budget();
    setup.refTemp = m_window->Torvan1.spRefTemp;
    setup.certificates = m_window->Calc.UncertaintySettings().certificates;
    // [Report] as it is now: a hand edit counts from the next report on.
    const TInstrumentSettings report = ReadInstrumentSettings(TIniFile(ConfigFileName()));
    setup.laboratory = report.laboratory;
    setup.reportNumber = report.reportNumber;
    setup.operatorName = report.operatorName;
    RunCalibrationReport(m_recordsWindow.get(), request, setup, RecordsPath());
}

TTorvanProgram::~TTorvanProgram()
{
    SetIniFileNotice(nullptr);
    m_recordsFeed->ApplyCutByStop();
    m_recordsWindow.reset();
    m_trend.reset();
    m_plc.reset();
    m_recordsFeed->ProgramStopping(QStringLiteral("TorvanCalcMB stopped"));
    m_recordsFeed.reset();
    m_records.reset(); // writes what is queued
    m_delivered.reset();
    m_panel.reset();
    m_device.reset();
    m_window.reset();
}
