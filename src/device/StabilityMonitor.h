#pragma once
// Whether the Torvan's output has settled, for the operator and the PLC.
//
// The readings settle when, at every check for the hold time, the mean of
// the measured temperature over the moving window (AverageSeconds) was
// within the temperature band of its set-point and the mean of each flow
// within its band (a percentage of its set-point). The window must hold
// every reading of its span: after a reading that is missing or stale the
// means are judged again only once the window is full. One isolated noisy
// reading moves a mean by a fraction of its step; a real step moves it out
// within the window. On the T400X the transducer's pressure, which the
// delivered concentration uses, must be current too (it has no band).
//
// "Stable": the readings have settled and the delivery check (DeliveryCheck.h)
// finds the delivered concentration within the combined expanded
// uncertainty of the output concentration, when a delivered concentration
// is attached (JudgeDelivery). Otherwise "Settling", with what is out of
// band or missing now, or, when everything is back in band, the time since
// the last excursion, or, once settled, why the delivery check fails. An
// excursion is a check at which a mean is outside its band, a reading is
// missing or stale (it has no current value) or its window is not yet full,
// a set-point is not a number, or a set-point changed (Apply, or a
// read-back of another set-point): each starts the hold again. The delivery
// check does not: once it agrees, a settled output is stable at once. A
// settled output whose delivered concentration departs is the delivery
// alarm (DeliveryDeparts).
//
// A value on the band's edge is inside (as the alarm check counts it);
// readings arrive in single precision, so the edge is compared with a
// tolerance far below any instrument's resolution.
//
// It works on values and has no timer: it checks whenever a reading, a
// set-point or a delivery check arrives (the device link feeds it every
// measurement cycle, and a reading going stale or missing is such an
// arrival), so "Stable" comes with the first reading after the hold is over.
// Time comes from a clock that can be replaced (tests); it must not go back.
#include "device/DeliveryCheck.h"
#include "device/TrendBuffer.h"
#include "settings/StabilitySettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class TStabilityMonitor : public QObject
{
    Q_OBJECT
  public:
    using Clock = std::function<qint64()>; // milliseconds, never going back

    explicit TStabilityMonitor(QObject *parent = nullptr);

    // Replaces the clock (tests); the hold starts again at its time.
    void SetClock(Clock clock);
    // New bands, window or hold time; the hold starts again.
    void SetSettings(const TStabilitySettings &settings);
    const TStabilitySettings &Settings() const { return m_settings; }

    // A reading of temperature, reservoir or dilution flow or pressure: its
    // value, or none while it is missing or stale.
    void SetReading(TTrendChannel channel, std::optional<double> value);
    // Whether the pressure reading must be current (the T400X, whose
    // delivered concentration uses the transducer's pressure).
    void SetPressureJudged(bool judged);
    // The set-points in force (temperature, reservoir flow, dilution flow);
    // any that differs from the one before starts the hold again.
    void SetSetPoints(double temp, double reservoirFlow, double dilutionFlow);
    void SetSetPoint(TTrendChannel channel, double value);
    // Whether the delivery check counts (a delivered concentration follows
    // the link); then stable needs a check that agrees. Takes effect at the
    // next check (it emits nothing itself).
    void JudgeDelivery(bool judged);
    // The delivery check of the current delivered concentration.
    void SetDelivery(const TDeliveryCheck &check);

    // Judges the values at the clock's time (the calls above do so too).
    void Check();

    bool Stable() const { return m_stable; }
    // The readings have settled (held in band for the hold time), whatever
    // the delivery check says.
    bool Settled() const { return m_settled; }
    // The delivery alarm: settled, yet the delivered concentration departs.
    bool DeliveryDeparts() const { return m_deliveryDeparts; }
    const TDeliveryCheck &Delivery() const { return m_delivery; }
    bool DeliveryJudged() const { return m_judgeDelivery; }
    // "Stable" or "Settling (...)", as of the last check.
    const QString &Text() const { return m_text; }

    // A duration as the text shows it: "45 s", "3 min 12 s", "1 h 0 min 5 s".
    static QString DurationText(qint64 ms);

  signals:
    void StableChanged(bool stable);
    // The text changed (the settling time counts up at every check).
    void TextChanged(const QString &text);
    // The delivery alarm came or went.
    void DeliveryDepartsChanged(bool departs);

  private:
    qint64 Now() const;
    // Drops the readings that have left the window (the newest stays).
    void Prune(int channel, qint64 now);
    // Why the values are out now ("temperature out of band; no current
    // reading of the dilution flow"), or empty when all are in band. Also
    // gives the time the last window to fill was full.
    QString Excursion(qint64 now, qint64 *windowsFullAt) const;
    bool Judged(int channel) const;

    TStabilitySettings m_settings;
    Clock m_clock;
    QElapsedTimer m_elapsed;
    // Each reading's values in the window (time, value), oldest first, and
    // since when it has been current without a gap.
    std::array<std::deque<std::pair<qint64, double>>, tcChannelCount> m_window{};
    std::array<std::optional<qint64>, tcChannelCount> m_since{};
    bool m_pressureJudged = false;
    std::array<double, kTrendSetPointCount> m_setPoints{};
    bool m_setPointChanged = false; // since the last check
    bool m_judgeDelivery = false;
    TDeliveryCheck m_delivery;
    qint64 m_lastExcursion = 0;
    bool m_stable = false, m_settled = false, m_deliveryDeparts = false;
    QString m_text;
};
