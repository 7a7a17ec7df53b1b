#pragma once
// Feeds the calibration records (TRecordStore) from the running program, the
// window program and the service alike:
//  - each Apply once its write sequence is over (no set-point still being
//    written), with who asked: the operator, or the PLC and its peer;
//  - each change of the alarm word (the alarm check's result);
//  - the delivery alarm set and cleared (the stability monitor's), with
//    the delivered and the output concentration, also without the PLC link;
//  - each stable stretch when it ends (the output settles, then leaves
//    "Stable", or the program stops): the mean, spread and extremes of the
//    measured values over the stretch's readings, and the delivered
//    concentration from the means with its budget;
//  - the device link opened, lost and reopened, the PLC link's slave opened
//    and closed, Setup, the program's start and stop;
//  - one row of readings per measurement cycle (the trend recorder's rows);
//  - each instrument's calibration certificate past its due date, once per
//    run: at start, or when the date passes while the program runs.
// It only copies values into the store's queue: nothing here waits on the disk.
#include "calc/Certificates.h"
#include "device/DeviceStatus.h"
#include "records/RecordStore.h"
#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <optional>

// Opens TorvanRecords.db in the files folder with the retention of
// config.ini [Records]; a refused setting's text goes to settingsProblem.
// problem: where the store tells that the database cannot be opened or
// written, and that it is written again (the window's box, the service's
// error line); both programs open their records here, so neither goes
// without it.
bool OpenProgramRecords(TRecordStore &store, std::function<void(const QString &text)> problem,
                        QString *settingsProblem);

// The records' line of the delivery alarm: "delivered concentration departs
// from the output: delivered 21.10 µg m⁻³ departs from the output 42.21 by
// more than ± 3.94", or "...: cleared: " and the check or why.
struct TDeliveryCheck;
QString DeliveryAlarmText(bool departs, bool settled, const TDeliveryCheck &check);

class QTimer;
class TDeviceLink;
class TDeliveredConc;
class TPlcLink;
struct TApplyRecord;
struct TPlcLinkStatus;

class TRecordsFeed : public QObject
{
    Q_OBJECT
  public:
    using Clock = std::function<qint64()>; // ms since 1970-01-01T00:00:00Z

    TRecordsFeed(TRecordStore &store, TDeviceLink &device, const TDeliveredConc &delivered,
                 QObject *parent = nullptr);
    // The PLC link, for its Applies' peer and its slave's state.
    void FollowPlc(const TPlcLink &link);
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    void ProgramStarted(const QString &text);
    // The program stops: an Apply whose write sequence has not ended is
    // recorded now with each set-point's outcome so far (taken or refused as
    // the device answered; "written" for the one on the line, whose reply
    // did not come; "not written", the program stopped, for the rest). Call
    // before the links close.
    void ApplyCutByStop();
    // The instruments' certificates (config.ini [Instruments]): those past
    // due are recorded now, and the others when their date passes (checked
    // every hour); CalibrationChanged is emitted for each newly past due.
    void WatchCertificates(const std::vector<TCertificate> &certificates, bool permeation);
    // The record text of a certificate past due.
    static QString PastDueRecordText(const TCertificate &certificate, bool permeation);
    // Ends a stable stretch that is still running, then records text.
    void ProgramStopping(const QString &text);
    // A reload of config.ini, with what changed.
    void SettingsReloaded(const QString &text);
    // The alarm word of each check; a change from the word before is recorded.
    void AlarmWord(quint16 word);

    // A reading's mean, spread and extremes, kept as values arrive
    // (Welford's running mean and sum of squares), so a stretch of any
    // length is described whole, not only what the trend's ring still holds.
    struct TRunningStat
    {
        int n = 0;
        double mean = 0, m2 = 0, min = 0, max = 0;
        void Add(double value);
        TRecordStat Stat() const;
    };
    // The stretch's figures from its readings and the delivered
    // concentration at their means.
    static TRecordStretch StretchOf(qint64 startMs, qint64 endMs,
                                    const std::array<TRunningStat, tcChannelCount> &readings,
                                    const TDeliveredConc &delivered, TTorvanModel model);
    // The Apply as the records keep it.
    static TRecordApply ApplyOf(const TApplyRecord &apply, const QString &origin);

  signals:
    void CalibrationChanged();

  private:
    void CheckCertificates();
    qint64 Now() const;
    void DeviceStatusChanged();
    void StableChanged(bool stable);
    void PlcStatusChanged();

    TRecordStore &m_store;
    TDeviceLink &m_device;
    const TDeliveredConc &m_delivered;
    const TPlcLink *m_plc = nullptr;
    Clock m_clock;
    // The Apply seen last (as last seen), its origin text, and whether it was recorded.
    std::optional<TApplyRecord> m_apply;
    std::optional<QDateTime> m_applyAt;
    QString m_applyOrigin;
    bool m_applyRecorded = true;
    std::optional<quint16> m_alarmWord;
    std::optional<qint64> m_stableSince;
    std::array<TRunningStat, tcChannelCount> m_stretchReadings{}; // of the rows since then
    bool m_deviceWasLost = false;
    QString m_plcState; // the PLC link's state as last recorded
    std::vector<TCertificate> m_certificates;
    std::vector<bool> m_pastDueRecorded; // per certificate, this run
    bool m_permeation = false;
    QTimer *m_certificateTimer = nullptr;
};
