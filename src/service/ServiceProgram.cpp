#include "ServiceProgram.h"

#include "device/StartupRecord.h"
#include "service/FilesLocation.h"
#include "settings/ConfigFileCheck.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "settings/RecordsSettings.h"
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
    QString readError, damage;
    m_settings = [&] {
        const TIniFile ini(ConfigFileName());
        readError = ini.ReadError();
        damage = ConfigFileCheckText(ini);
        return ReadTorvanStartupSettings(ini);
    }();
    if (!readError.isEmpty())
        Error(UnreadableSettingsText(ConfigFileName(), readError));
    if (!damage.isEmpty())
        Error(damage);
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
    // The device port's loss is a line of the serial layer ("Serial port ...
    // lost: ..."); its return after a loss, or after a start that could not
    // open it, is one line here.
    connect(&m_device->mcConnection, &modbus::TModbusConnection::OnAfterClose, this, [this] {
        if (!m_device->mcConnection.LostReason().isEmpty())
            m_devicePortAway = true;
    });
    connect(&m_device->mcConnection, &modbus::TModbusConnection::OnAfterOpen, this, [this] {
        if (std::exchange(m_devicePortAway, false))
            Status(QStringLiteral("Device link: reopened [%1]").arg(m_device->mcConnection.Port()));
    });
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
    // The calibration records: a database that cannot be opened or written
    // is one error line, and one line when it is written again; the links
    // run without it meanwhile.
    QString recordsProblem;
    OpenProgramRecords(
        m_records,
        [this](const QString &text) {
            // The recovery is a status line, the failure an error line.
            if (text.startsWith(QLatin1String("The calibration records are written again")))
                Status(text);
            else
                Error(text);
        },
        &recordsProblem);
    if (!recordsProblem.isEmpty())
        Error(recordsProblem);
    m_recordsFeed = std::make_unique<TRecordsFeed>(m_records, *m_device, *m_delivered);

    // The serial slave waits for the PLC's queries on its own line.
    m_connection.setConnectionMode(modbus::cmServer);
    m_server.setConnection(&m_connection);
    // A full disk: the first failed save is an error line (from whoever
    // saved), the later ones are counted, and the save that works again is
    // one line with that count.
    m_map.SetSaveNotice([this](const QString &text) {
        m_log.LogString(text);
        Status(text);
    });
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
    // A port that did not open is tried again every few seconds: its
    // opening then is a recovery.
    if (alive && !m_stopped && !m_device->mcConnection.Active() && m_record.Port != QLatin1String("COM0"))
        m_devicePortAway = true;
    if (alive && !m_stopped)
        m_device->StartLinksOperatorStep();
    if (alive && !m_stopped && m_device->mcConnection.Active())
        Status(QStringLiteral("Device link: opened [%1]").arg(m_record.Port));
}

void TServiceProgram::Reload()
{
    if (m_stopped)
        return;
    const QString file = ConfigFileName();
    TorvanStartupSettings read;
    QString readError, damage;
    {
        const TIniFile ini(file);
        readError = ini.ReadError();
        damage = ConfigFileCheckText(ini);
        read = ReadTorvanStartupSettings(ini);
    }
    if (!readError.isEmpty()) {
        Error(UnreadableSettingsText(file, readError) +
              QStringLiteral(" The settings in force stay as they are."));
        return;
    }
    if (!damage.isEmpty())
        Error(damage);
    for (const QString &notice : read.Notices)
        Error(notice);

    QStringList changed, restart;
    QString problem;
    const TStabilitySettings stability = ReadStabilitySettings(file, &problem);
    if (!problem.isEmpty())
        Error(problem);
    if (!(stability == m_device->Stability().Settings())) {
        m_device->Stability().SetSettings(stability);
        changed << QStringLiteral("[Stability]");
    }
    if (!(read.Uncertainty == m_sheet->UncertaintySettings())) {
        m_sheet->SetUncertaintySettings(read.Uncertainty);
        Publish(TPlcItem::ConcU, m_sheet->OutputUncertaintyValue(), false);
        changed << QStringLiteral("[Uncertainty]");
    }
    const TRecordsSettings records = ReadRecordsSettings(file, &problem);
    if (!problem.isEmpty())
        Error(problem);
    if (records.RetentionDays != m_records.RetentionDays()) {
        m_records.SetRetentionDays(records.RetentionDays);
        changed << QStringLiteral("[Records] RetentionDays");
    }
    if (records.EventRetentionDays != m_records.EventRetentionDays()) {
        m_records.SetEventRetentionDays(records.EventRetentionDays);
        changed << QStringLiteral("[Records] EventRetentionDays");
    }
    const auto later = [&](bool differs, const QString &name) {
        if (differs)
            restart << name;
    };
    later(read.Port != m_settings.Port, QStringLiteral("[Torvan] Port"));
    later(read.Model != m_settings.Model, QStringLiteral("[Torvan] Model"));
    later(read.AddressID != m_settings.AddressID, QStringLiteral("[Torvan] AddressID"));
    later(read.UsePlcLink != m_settings.UsePlcLink, QStringLiteral("[Modbus] UsePlcLink"));
    later(read.Basis != m_settings.Basis, QStringLiteral("[Calc] SaturationBasis"));
    if (m_link) {
        TPlcLinkSettings plc = m_link->Settings();
        try {
            const TIniFile ini(file);
            ReadPlcLinkSettings(ini, plc);
            changed << m_link->ReloadSettings(plc, &restart);
        } catch (const std::exception &e) {
            Error(ExceptionText(e) + QStringLiteral(" The PLC link's settings in force stay as they are."));
        }
    }
    const QString text = QStringLiteral("Settings reloaded from %1: %2")
                             .arg(QDir::toNativeSeparators(file),
                                  changed.isEmpty() ? QStringLiteral("nothing changed")
                                                    : QStringLiteral("%1 in force").arg(changed.join(", ")));
    Status(text);
    m_recordsFeed->SettingsReloaded(text);
    if (!restart.isEmpty())
        Status(QStringLiteral("Settings that take effect at the next start only (systemctl restart "
                              "torvancalcmb): %1")
                   .arg(restart.join(", ")));
}

void TServiceProgram::Stop()
{
    if (std::exchange(m_stopped, true))
        return;
    // An Apply still writing is recorded with what it did so far, before the
    // port's closing can change that.
    m_recordsFeed->ApplyCutByStop();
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
