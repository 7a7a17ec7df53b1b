/*
 * Listens to the device link, its stability monitor and trend, and the PLC link, and turns what
 * they report into rows of the record store. Links and the alarm word are recorded on change, not
 * on every status signal. Two things are gathered over time before they are written: an Apply,
 * held until each set-point has its outcome, and a stable stretch, whose readings are summed up as
 * they arrive and written when it ends. At a stop, ApplyCutByStop and ProgramStopping write what
 * is still open.
 */
#include "RecordsFeed.h"

#include "device/AlarmFlags.h"
#include "device/DeliveredConc.h"
#include "device/DeviceLink.h"
#include "device/DeviceStatus.h"
#include "device/TorvanRegisters.h"
#include "plc/PlcLink.h"
#include "plc/PlcLinkStatus.h"
#include "plc/TransactionLog.h"
#include "settings/FilesFolder.h"
#include "settings/RecordsSettings.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <cmath>

namespace {

QString ModelCaption(TTorvanModel model)
{
    return TorvanModelName(model).remove(QStringLiteral("tvm_"));
}

QString OutcomeKey(TSetPointOutcome::TState state)
{
    switch (state) {
    case TSetPointOutcome::Pending:
        // Each path here that stores an Apply first waits for its pending set-points or gives them
        // another state, so this key does not reach the database from this class.
        return QStringLiteral("writing");
    case TSetPointOutcome::Taken:
        return QStringLiteral("taken");
    case TSetPointOutcome::Refused:
        return QStringLiteral("refused");
    case TSetPointOutcome::NotWritten:
        return QStringLiteral("not written");
    }
    return {};
}

// The controllers' addresses of an address set as Setup lists them: "10,11,20".
QString AddressIdsText(int addressSet)
{
    // An index outside the table gives "?" instead of a read past its end.
    if (addressSet < 0 || addressSet >= torvanreg::kAddressSetCount)
        return QStringLiteral("?");
    const torvanreg::TControllerAddresses &a = torvanreg::kAddressSets[addressSet];
    return QStringLiteral("%1,%2,%3").arg(a.rf).arg(a.df).arg(a.tc);
}

// The PLC link's state without what changes with every request (the
// clients and the time of the last one): "TCP port 502 open", "RTU ttyUSB1
// closed: <why>", "off".
QString PlcStateText(const TPlcLinkStatus &s)
{
    if (!s.inUse)
        return QStringLiteral("off");
    const QString where =
        s.kind == mtTCP ? QStringLiteral("TCP port %1").arg(s.tcpPort) : QStringLiteral("RTU %1").arg(s.port);
    if (s.starting)
        return where + QStringLiteral(" starting");
    if (s.open)
        return where + QStringLiteral(" open");
    return s.closedReason.isEmpty() ? where + QStringLiteral(" closed")
                                    : where + QStringLiteral(" closed: ") + s.closedReason;
}

} // namespace

// The alarm clears for two reasons, and the text tells them apart: the output is settled and the
// check's figures agree again, or the readings have started to move and the check's figures say
// nothing for now.
QString DeliveryAlarmText(bool departs, bool settled, const TDeliveryCheck &check)
{
    const QString name = AlarmFlagName(kDeliveryAlarmBit);
    if (departs)
        return QStringLiteral("%1: %2").arg(name, check.Text());
    return QStringLiteral("%1: cleared: %2")
        .arg(name, settled ? check.Text() : QStringLiteral("the readings are settling again"));
}

bool OpenProgramRecords(TRecordStore &store, std::function<void(const QString &)> problem,
                        QString *settingsProblem)
{
    // The handler and both retention times go in before Open, because opening can already report a
    // problem and runs the first retention check.
    store.SetProblemHandler(std::move(problem));
    const TRecordsSettings settings = ReadRecordsSettings(ConfigFileName(), settingsProblem);
    store.SetRetentionDays(settings.RetentionDays);
    store.SetEventRetentionDays(settings.EventRetentionDays);
    return store.Open(QDir(ProgramFolder()).filePath(RecordsFileName()));
}

// The feed keeps references to the store, the device link and the delivered concentration, so all
// three must outlive it. Each connection has the feed as its context and ends with it.
TRecordsFeed::TRecordsFeed(TRecordStore &store, TDeviceLink &device, const TDeliveredConc &delivered,
                           QObject *parent)
    : QObject(parent), m_store(store), m_device(device), m_delivered(delivered),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    connect(&device, &TDeviceLink::StatusChanged, this, [this] { DeviceStatusChanged(); });
    connect(&device.Stability(), &TStabilityMonitor::StableChanged, this,
            [this](bool stable) { StableChanged(stable); });
    // The delivery alarm, with or without the PLC link (whose alarm word
    // carries it as well), with the figures that set or cleared it.
    connect(&device.Stability(), &TStabilityMonitor::DeliveryDepartsChanged, this, [this](bool departs) {
        const TStabilityMonitor &s = m_device.Stability();
        m_store.AddEvent(Now(), TRecordKind::Alarm, DeliveryAlarmText(departs, s.Settled(), s.Delivery()));
    });
    connect(&device.Trend(), &TTrendRecorder::RowAdded, this, [this] {
        const TTrendBuffer &rows = m_device.Trend().Buffer();
        if (rows.Empty())
            return;
        const TTrendRow &row = rows.Newest();
        m_store.AddReading(row, rows.Stable(rows.Size() - 1));
        // Readings count towards a stretch only while one is open. Gaps are skipped channel by
        // channel, so the channels of one stretch can have different counts.
        if (m_stableSince)
            for (int c = 0; c < tcChannelCount; ++c)
                if (!TTrendRow::IsGap(row.value[c]))
                    m_stretchReadings[c].Add(row.value[c]);
    });
    connect(&device, &TDeviceLink::SetupChosen, this, [this](const TDeviceSetup &s) {
        m_store.AddEvent(Now(), TRecordKind::Setup,
                         QStringLiteral("Setup: port %1, model %2, address IDs %3")
                             .arg(s.port, ModelCaption(s.model), AddressIdsText(s.addressSet)));
    });
    connect(&device, &TDeviceLink::AckHoldEnded, this,
            [this](const QString &text) { m_store.AddEvent(Now(), TRecordKind::Link, text); });
    const auto port = [this] { return m_device.mcConnection.Port(); };
    connect(&device.mcConnection, &modbus::TModbusConnection::OnAfterOpen, this, [this, port] {
        m_store.AddEvent(
            Now(), TRecordKind::Link,
            QStringLiteral("Device link: %1 [%2]")
                .arg(m_deviceWasLost ? QStringLiteral("reopened") : QStringLiteral("opened"), port()));
        m_deviceWasLost = false;
    });
    connect(&device.mcConnection, &modbus::TModbusConnection::OnAfterClose, this, [this, port] {
        const QString reason = m_device.mcConnection.LostReason();
        // A close with a reason is a lost link, one without is an ordinary close. The flag lasts
        // until the next open, which then reads "reopened" instead of "opened".
        m_deviceWasLost = !reason.isEmpty();
        m_store.AddEvent(Now(), TRecordKind::Link,
                         reason.isEmpty() ? QStringLiteral("Device link: closed [%1]").arg(port())
                                          : QStringLiteral("Device link: lost [%1]: %2").arg(port(), reason));
    });
}

// Keeps a pointer to the link, which must outlive its use here; it also supplies the name of the
// PLC client behind an Apply. The state is recorded at once, without waiting for the first change.
void TRecordsFeed::FollowPlc(const TPlcLink &link)
{
    m_plc = &link;
    connect(&link, &TPlcLink::StatusChanged, this, [this] { PlcStatusChanged(); });
    PlcStatusChanged();
}

qint64 TRecordsFeed::Now() const
{
    return m_clock();
}

void TRecordsFeed::ProgramStarted(const QString &text)
{
    m_store.AddEvent(Now(), TRecordKind::Program, text);
}

// Writes the Apply that a stop interrupts, if it has no record yet. With one set-point taken, the
// second on the line and the third still waiting, the record reads "taken", "written", "not
// written".
void TRecordsFeed::ApplyCutByStop()
{
    DeviceStatusChanged(); // an Apply not seen yet
    const TDeviceStatus status = m_device.Status();
    if (m_applyRecorded || !status.lastApply)
        return;
    m_applyRecorded = true;
    // The set-point on the line was already sent, so the device may have taken it; recording it as
    // "not written" would claim too much.
    const std::optional<TInstrument> onLine = m_device.SetPointOnLine();
    TApplyRecord apply = *status.lastApply;
    for (TSetPointOutcome &sp : apply.setPoints) {
        if (sp.state != TSetPointOutcome::Pending)
            continue;
        sp.state = TSetPointOutcome::NotWritten;
        sp.reason = QStringLiteral("the program stopped");
    }
    TRecordApply record = ApplyOf(apply, m_applyOrigin);
    // The pending state is read from the untouched status, because the copy has just lost it.
    // ApplyOf adds one entry per set-point in the same order, so one index fits both lists.
    for (std::size_t i = 0; i < apply.setPoints.size(); ++i)
        if (status.lastApply->setPoints[i].state == TSetPointOutcome::Pending && onLine &&
            apply.setPoints[i].instrument == *onLine) {
            record.setPoints[i].outcome = QStringLiteral("written");
            record.setPoints[i].reason = QStringLiteral("no reply before the program stopped");
        }
    m_store.AddApply(apply.at.toMSecsSinceEpoch(), record);
}

QString TRecordsFeed::PastDueRecordText(const TCertificate &certificate, bool permeation)
{
    return QStringLiteral("calibration past due: ") + PastDueText(certificate, permeation);
}

// Replaces the watched list and forgets which certificates were reported, so one that is past due
// is recorded again after each call. The check runs at once and then hourly, which catches a due
// date that passes while the program runs.
void TRecordsFeed::WatchCertificates(const std::vector<TCertificate> &certificates, bool permeation)
{
    m_certificates = certificates;
    m_pastDueRecorded.assign(certificates.size(), false);
    m_permeation = permeation;
    if (!m_certificateTimer) {
        m_certificateTimer = new QTimer(this);
        m_certificateTimer->setInterval(3600 * 1000);
        connect(m_certificateTimer, &QTimer::timeout, this, [this] { CheckCertificates(); });
    }
    if (m_certificates.empty())
        m_certificateTimer->stop();
    else
        m_certificateTimer->start();
    CheckCertificates();
}

void TRecordsFeed::CheckCertificates()
{
    const qint64 now = Now();
    const QDate today = QDateTime::fromMSecsSinceEpoch(now).date();
    bool changed = false;
    for (std::size_t i = 0; i < m_certificates.size(); ++i) {
        if (m_pastDueRecorded[i] || !PastDue(m_certificates[i], today))
            continue;
        m_pastDueRecorded[i] = true;
        m_store.AddEvent(now, TRecordKind::Setup, PastDueRecordText(m_certificates[i], m_permeation));
        changed = true;
    }
    // Emitted once per pass, after the loop, so a handler never runs while the certificates are
    // being walked.
    if (changed)
        emit CalibrationChanged();
}

void TRecordsFeed::ProgramStopping(const QString &text)
{
    // Ends an open stretch first, so its row comes before the program's last event and the stable
    // time up to the stop is not lost.
    if (m_stableSince)
        StableChanged(false);
    m_store.AddEvent(Now(), TRecordKind::Program, text);
}

void TRecordsFeed::SettingsReloaded(const QString &text)
{
    m_store.AddEvent(Now(), TRecordKind::Program, text);
}

void TRecordsFeed::AlarmWord(quint16 word)
{
    // Only changes make a row: the words 0x0000, 0x0000, 0x0011 from the start give two rows,
    // 0x0000 → 0x0000 and 0x0000 → 0x0011.
    if (m_alarmWord == word)
        return;
    // The first check records its word too (from 0): a program that starts
    // in alarm says so.
    m_store.AddAlarm(Now(), TRecordAlarm{m_alarmWord.value_or(0), word});
    m_alarmWord = word;
}

// Follows the latest Apply through repeated status signals and stores it once. An Apply is known
// by its time: a new time means a new Apply, the same time means progress on the one already
// followed.
void TRecordsFeed::DeviceStatusChanged()
{
    const TDeviceStatus status = m_device.Status();
    if (!status.lastApply)
        return;
    const TApplyRecord &apply = *status.lastApply;
    // Must run before m_apply and m_applyOrigin are overwritten below, since the replaced Apply is
    // written with its own last state and its own origin.
    if (m_applyAt != apply.at && !m_applyRecorded && m_apply) {
        // An Apply replaced before its outcome was known is recorded as last
        // seen: every Apply that wrote to the device has its record.
        TApplyRecord replaced = *m_apply;
        for (TSetPointOutcome &sp : replaced.setPoints)
            if (sp.state == TSetPointOutcome::Pending) {
                sp.state = TSetPointOutcome::NotWritten;
                sp.reason = QStringLiteral("a new Apply replaced the write sequence");
            }
        m_store.AddApply(replaced.at.toMSecsSinceEpoch(), ApplyOf(replaced, m_applyOrigin));
        m_applyRecorded = true;
    }
    m_apply = apply;
    if (m_applyAt != apply.at) {
        // A new Apply: who asked is known only now, while its request runs.
        m_applyAt = apply.at;
        m_applyRecorded = false;
        m_applyOrigin =
            apply.origin == TApplyOrigin::Operator
                ? QStringLiteral("operator")
                : (m_plc && !m_plc->ApplyingFor().isEmpty() ? m_plc->ApplyingFor() : QStringLiteral("PLC"));
    }
    if (m_applyRecorded)
        return;
    // An Apply without pending set-points, such as one with an empty list, passes straight through
    // and is recorded at the first signal.
    for (const TSetPointOutcome &sp : apply.setPoints)
        if (sp.state == TSetPointOutcome::Pending)
            return; // recorded once every set-point has its outcome
    m_applyRecorded = true;
    // The row carries the time of the Apply itself, not the time its last outcome came in.
    m_store.AddApply(apply.at.toMSecsSinceEpoch(), ApplyOf(apply, m_applyOrigin));
}

TRecordApply TRecordsFeed::ApplyOf(const TApplyRecord &apply, const QString &origin)
{
    TRecordApply out;
    out.origin = origin;
    out.notWritten = apply.notWritten;
    for (const TSetPointOutcome &sp : apply.setPoints)
        out.setPoints.push_back(TRecordSetPoint{SetPointName(sp.instrument), sp.before, sp.after,
                                                OutcomeKey(sp.state), sp.reason});
    return out;
}

// Opens a stretch with empty statistics, or closes the open one and stores it. An end without a
// start is ignored, so a second end writes no second row.
void TRecordsFeed::StableChanged(bool stable)
{
    if (stable) {
        m_stableSince = Now();
        m_stretchReadings = {};
        return;
    }
    if (!m_stableSince)
        return;
    const qint64 start = *std::exchange(m_stableSince, std::nullopt);
    m_store.AddStretch(StretchOf(start, Now(), m_stretchReadings, m_delivered, m_device.Record().Model));
}

// Updates mean and squared deviations one value at a time (Welford's method), so no readings are
// kept. For 2, 4, 6 the mean goes 2, 3, 4 and m2 goes 0, 2, 8, which gives a standard deviation of
// sqrt(8 / 2) = 2.
void TRecordsFeed::TRunningStat::Add(double value)
{
    // Relies on n before it is raised: the first value replaces the initial 0, which would
    // otherwise stay as a false minimum or maximum.
    min = n ? std::min(min, value) : value;
    max = n ? std::max(max, value) : value;
    ++n;
    const double delta = value - mean;
    mean += delta / n;
    // Multiplies the distance from the old mean by the distance from the new one, so delta must be
    // taken before the mean moves.
    m2 += delta * (value - mean);
}

TRecordStat TRecordsFeed::TRunningStat::Stat() const
{
    // The sample standard deviation (n - 1); 0 for a single value.
    return TRecordStat{n, mean, n > 1 ? std::sqrt(m2 / (n - 1)) : 0.0, min, max};
}

// Builds the record from its arguments alone. The delivered concentration is worked out once from
// the mean readings, not averaged over the cycles.
TRecordStretch TRecordsFeed::StretchOf(qint64 startMs, qint64 endMs,
                                       const std::array<TRunningStat, tcChannelCount> &readings,
                                       const TDeliveredConc &delivered, TTorvanModel model)
{
    TRecordStretch s;
    s.startMs = startMs;
    s.endMs = endMs;
    s.model = ModelCaption(model);
    s.unit = model == tvm_T400L ? QStringLiteral("ng/m3") : QStringLiteral("ug/m3");
    for (int c = 0; c < tcChannelCount; ++c)
        s.stat[c] = readings[c].Stat();
    // A channel without readings is passed on as missing; its stored mean of 0 would otherwise
    // look like a measurement.
    const auto mean = [&s](TTrendChannel c) -> std::optional<long double> {
        return s.stat[c].n ? std::optional<long double>(s.stat[c].mean) : std::nullopt;
    };
    // Without a budget the delivered figures stay unset and the basis and budget lines stay empty,
    // while the times and statistics are still recorded.
    if (const std::optional<TUncertaintyBudget> budget = delivered.BudgetOf(
            {mean(tcTemperature), mean(tcReservoirFlow), mean(tcDilutionFlow), mean(tcPressure)})) {
        s.delivered = double(budget->output);
        s.deliveredU = double(budget->expanded);
        s.basis = SaturationBasisKey(budget->basis);
        s.budget = RecordBudgetOf(*budget);
    }
    return s;
}

void TRecordsFeed::PlcStatusChanged()
{
    if (!m_plc)
        return;
    const QString state = PlcStateText(m_plc->Status());
    // Compares the text rather than the status, so a signal about a new client or request, which
    // the text leaves out, adds no row.
    if (state == m_plcState)
        return;
    m_plcState = state;
    m_store.AddEvent(Now(), TRecordKind::Link, QStringLiteral("PLC link: ") + state);
}
