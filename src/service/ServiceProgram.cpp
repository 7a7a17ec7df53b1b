#include "ServiceProgram.h"

#include "device/StartupRecord.h"
#include "service/FilesLocation.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "settings/StabilitySettings.h"
#include "settings/TorvanSettings.h"

#include <QDir>
#include <QPointer>
#include <cstdio>

namespace {

void ToStandardError(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

} // namespace

TServiceProgram::TServiceProgram(std::function<void(const QString &)> lines, QObject *parent)
    : QObject(parent), m_lines(lines ? std::move(lines) : ToStandardError)
{
    // A config.ini that could not be read in full, and where its bytes are kept.
    SetIniFileNotice([this](const QString &text) { Error(text); });
    QString readError;
    m_settings = [&] {
        const TIniFile ini(ConfigFileName());
        readError = ini.ReadError();
        return ReadTorvanStartupSettings(ini);
    }();
    if (!readError.isEmpty())
        Error(UnreadableSettingsText(ConfigFileName(), readError));
    for (const QString &notice : m_settings.Notices)
        Error(notice);
    m_record = StartupRecord(m_settings);

    m_sheet = std::make_unique<TCalcSheet>(m_settings, m_record);
    m_sheet->LogString = [this](const QString &text) {
        m_log.LogString(text);
        Error(text);
    };

    TDeviceCallbacks callbacks;
    callbacks.Calculate = [this] { m_sheet->Calculate(TApplyOrigin::Operator); };
    callbacks.PlcLinkInUse = [this] { return m_settings.UsePlcLink; };
    callbacks.LogString = [this](const QString &text) { m_log.LogString(text); };
    callbacks.ShowError = [this](const QString &text) { Error(text); };
    callbacks.RunSetup = [this] {
        Error(QStringLiteral("No serial port is configured for the Torvan (key %1 in section [%2] of %3): "
                             "the device link stays closed.")
                  .arg(torvankeys::kPort, torvankeys::kSectionTorvan, ConfigFileName()));
    };
    callbacks.PublishPlcItem = [this](TPlcItem item, double value, bool maximum) {
        Publish(item, value, maximum);
    };
    // Apply's five values are one change of the item map: one save.
    callbacks.PublishBatch = [this](const std::function<void()> &publish) {
        TServerItemMap::TBatch batch(&m_map);
        publish();
        try {
            batch.End();
        } catch (const ETorvanError &e) {
            Error(e.message());
        }
    };
    m_device = std::make_unique<TDeviceLink>(m_record, m_settings.AddressID, callbacks);
    m_sheet->Follow(*m_device);
    QString stabilityProblem;
    m_device->Stability().SetSettings(ReadStabilitySettings(ConfigFileName(), &stabilityProblem));
    if (!stabilityProblem.isEmpty())
        Error(stabilityProblem);
    // The service has no label: its changes are status lines.
    // A write sequence that stopped holding for the temperature controller.
    connect(m_device.get(), &TDeviceLink::AckHoldEnded, this, [this](const QString &text) { Status(text); });
    connect(&m_device->Stability(), &TStabilityMonitor::StableChanged, this,
            [this] { Status(QStringLiteral("Stability: %1").arg(m_device->Stability().Text())); });
    // The concentration the measured values deliver, on the sheet's model,
    // basis and other inputs; published as "CONCM" after every cycle.
    // It is checked against the output concentration the set-points in
    // force give ("CONC", "CONCU" as published after an Apply).
    m_delivered = std::make_unique<TDeliveredConc>(
        *m_device, TDeliveredConc::TSource{[this] { return m_sheet->Inputs(); },
                                           [this] { return m_sheet->UncertaintySettings(); },
                                           [this] {
                                               return conc::OutputInForce(m_sheet->Inputs(), m_record,
                                                                          m_sheet->UncertaintySettings());
                                           }});
    // The delivery alarm comes and goes as status lines too.
    connect(&m_device->Stability(), &TStabilityMonitor::DeliveryDepartsChanged, this, [this](bool departs) {
        const TStabilityMonitor &s = m_device->Stability();
        Status(departs ? QStringLiteral("Delivery check: alarm: %1").arg(s.Delivery().Text())
                       : QStringLiteral("Delivery check: alarm cleared: %1").arg(s.Delivery().Text()));
    });
    connect(m_delivered.get(), &TDeliveredConc::Updated, this,
            [this] { Publish(TPlcItem::ConcM, m_delivered->PlcValue(), false); });
    // The calibration records: a database that will not open is one error
    // line, and the links run without it.
    QString recordsProblem;
    OpenProgramRecords(m_records, &recordsProblem);
    if (!recordsProblem.isEmpty())
        Error(recordsProblem);
    m_recordsFeed = std::make_unique<TRecordsFeed>(m_records, *m_device, *m_delivered);

    // The serial slave waits for the PLC's queries on its own line.
    m_connection.setConnectionMode(modbus::cmServer);
    m_server.setConnection(&m_connection);
    m_log.SetErrorHandler([this](const QString &text) { Error(text); });

    m_alarmTimer.setInterval(10000);
    connect(&m_alarmTimer, &QTimer::timeout, this, [this] {
        if (m_alarms)
            m_alarms->AlarmTimerTimer();
    });
    if (!m_settings.UsePlcLink)
        return;

    TPlcLinkHost host;
    // A PLC's writes wait while a write sequence runs (PlcApplyQueue.h).
    m_applyQueue = std::make_unique<TPlcApplyQueue>(
        *m_device,
        [this](const std::vector<TPlcWrite> &writes) { m_sheet->ApplyPlcWrites(writes, *m_device); },
        [this](const QString &line) {
            if (m_link)
                m_link->LogLine(line);
        });
    host.ApplyPlcWrites = [this](const std::vector<TPlcWrite> &writes) { m_applyQueue->Offer(writes); };
    host.UnusableWrite = [this](const TPlcWrite &write) { return m_applyQueue->UnusableWrite(write); };
    host.SetPointInForce = [this](TPlcItem item) { return m_applyQueue->SetPointInForce(item); };
    host.CheckAlarms = [this] {
        if (m_alarms)
            m_alarms->AlarmTimerTimer();
    };
    host.OutputConc = [this] { return m_sheet->OutputConc(); };
    host.CalcMaxOutputConc = [this] { return double(m_sheet->MaxOutputConc()); };
    host.OutputUncertainty = [this] { return m_sheet->OutputUncertaintyValue(); };
    host.DeliveredConc = [this] { return m_delivered->PlcValue(); };
    host.EnableAlarmTimer = [this] { m_alarmTimer.start(); };
    host.ShowError = [this](const QString &text) { Error(text); };
    host.StatusLine = [this](const QString &text) { Status(text); };
    m_link =
        std::make_unique<TPlcLink>(TPlcLinkParts{&m_connection, &m_server, &m_tcp, &m_map, &m_log}, host);
    // No one waits for a box here.
    m_link->SetStartWait(0);
    m_recordsFeed->FollowPlc(*m_link);

    TAlarmInputs alarms;
    alarms.Torvan1 = &m_record;
    alarms.DeviceOpen = [this] { return m_device->mcConnection.Active(); };
    alarms.Readings = [this] {
        auto has = [this](TTrendChannel channel) { return m_device->Reading(channel).value.has_value(); };
        return TAlarmReadouts{has(tcTemperature), has(tcReservoirFlow), has(tcDilutionFlow)};
    };
    alarms.Bands = [this] {
        const TAlarmBandSettings &b = m_link->Settings().Bands;
        return TAlarmBands{b.TempBand, b.RFlowBand, b.DFlowBand};
    };
    alarms.DeliveryDeparts = [this] { return m_device->Stability().DeliveryDeparts(); };
    alarms.PublishAlarmWord = [this](quint16 word) {
        // STABLE goes with it, so an item added to the map meanwhile is
        // right by the next check; both are one save.
        TServerItemMap::TBatch batch(&m_map);
        m_map.Publish(TPlcItem::Alarms, TVariant::Word(word), itValue);
        m_map.Publish(TPlcItem::Stable, TVariant::Word(m_device->Stability().Stable() ? 1 : 0), itValue);
        try {
            batch.End();
        } catch (const ETorvanError &) {
            // The values stay in the map; the next save writes them.
        }
        m_recordsFeed->AlarmWord(word);
    };
    m_alarms = std::make_unique<TAlarmCheck>(alarms);
    // The rows carry the bands the alarm check reads, as in the window program.
    m_device->Trend().SetBands([this]() -> std::optional<TTrendBands> {
        const TAlarmBandSettings &b = m_link->Settings().Bands;
        return TTrendBands{double(b.TempBand), double(b.RFlowBand), double(b.DFlowBand)};
    });
}

TServiceProgram::~TServiceProgram()
{
    Stop();
    if (m_link)
        m_link->SetDestroying();
    m_device->Trend().SetBands({});
    m_alarms.reset();
    m_link.reset();
    m_applyQueue.reset();
    m_recordsFeed.reset();
    m_delivered.reset();
    m_sheet.reset();
    m_device.reset();
    SetIniFileNotice(nullptr);
}

void TServiceProgram::Status(const QString &text) const
{
    m_lines(text);
}

void TServiceProgram::Error(const QString &text) const
{
    m_lines(QStringLiteral("error: ") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

void TServiceProgram::Publish(TPlcItem item, double value, bool maximum)
{
    // Only while the PLC link is in use: until then no map is served.
    if (!m_link)
        return;
    try {
        const TVariant v =
            PlcItemInfo(item).isFloat ? TVariant::Double(value) : TVariant::Word(quint16(value));
        m_map.Publish(item, v, maximum ? itMaxVal : itValue);
    } catch (const ETorvanError &e) {
        Error(e.message());
    }
}

void TServiceProgram::Start()
{
    Status(QStringLiteral("TorvanCalcMB service starting on %1").arg(ProgramFolder()));
    m_recordsFeed->ProgramStarted(
        QStringLiteral("TorvanCalcMB %1 service started on %2")
            .arg(ProgramVersion(), QDir::toNativeSeparators(QDir::cleanPath(ProgramFolder()))));
    // A calibration certificate past due is told on standard error and recorded.
    const bool permeation = m_record.Model == tvm_T400L;
    connect(m_recordsFeed.get(), &TRecordsFeed::CalibrationChanged, this, [this, permeation] {
        for (const QString &warning :
             PastDueWarnings(m_settings.Uncertainty.certificates, QDate::currentDate(), permeation))
            Error(warning);
    });
    m_recordsFeed->WatchCertificates(m_settings.Uncertainty.certificates, permeation);
    QPointer<TServiceProgram> alive(this);
    m_device->StartLinks();
    if (m_link && !m_stopped) {
        m_link->StartPlcLink();
        // Whatever ServerItems.dat held for STABLE is replaced at once, also
        // when the slave would not open (the map is loaded by then).
        m_device->PublishStable();
    } else if (!m_link)
        Status(QStringLiteral("The PLC link is not in use (UsePlcLink in section [Modbus] of %1).")
                   .arg(ConfigFileName()));
    if (alive && !m_stopped)
        m_device->StartLinksOperatorStep();
    if (alive && !m_stopped && m_device->mcConnection.Active())
        Status(QStringLiteral("Device link: opened [%1]").arg(m_record.Port));
}

void TServiceProgram::Stop()
{
    if (std::exchange(m_stopped, true))
        return;
    m_alarmTimer.stop();
    if (m_device) {
        m_device->StopPollTimer();
        m_device->mcConnection.Close();
    }
    m_tcp.setPause(true);
    m_tcp.setActive(false);
    if (m_link)
        m_link->SetDestroying();
    m_connection.Close();
    // Last, so the links' closing is in the records before it; a stable
    // stretch still running ends here.
    m_recordsFeed->ProgramStopping(QStringLiteral("TorvanCalcMB service stopped"));
    m_records.Flush();
}
