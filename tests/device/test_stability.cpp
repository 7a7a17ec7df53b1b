// The stability signal on values: sequences of readings and set-points on a
// fake clock, and what the monitor says after each step. The band logic on
// single readings (a window of 0 s), then the moving window's means, the
// T400X's pressure and the delivery check.
#include "device/StabilityMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One step: at time t (ms), an event, then the state expected.
// Events: "all" (every reading on its set-point of 40 degC, 6 and 10),
// "T", "RF", "DF" (that reading), "T-", "RF-", "DF-" (that reading missing or
// stale), "spT", "spRF", "spDF" (that set-point).
struct Step
{
    qint64 t;
    const char *event;
    double value;
    bool stable;
    const char *text; // checked when given
};

struct Case
{
    const char *name;
    std::vector<Step> steps;
    // The StableChanged signals, in order.
    std::vector<bool> changes;
};

TTrendChannel ChannelOf(const std::string &name)
{
    if (name == "T")
        return tcTemperature;
    if (name == "RF")
        return tcReservoirFlow;
    return tcDilutionFlow;
}

constexpr qint64 kHold = 10'000;

const std::vector<Case> kCases = {
    {"the hold ends exactly at the hold time",
     {{0, "all", 0, false, "Settling (0 s since last excursion)"},
      {9'999, "all", 0, false, "Settling (9 s since last excursion)"},
      {10'000, "all", 0, true, "Stable"},
      {600'000, "all", 0, true, "Stable"}},
     {true}},
    {"out of band ends Stable, and the hold counts from the last excursion",
     {{10'000, "all", 0, true, "Stable"},
      {12'000, "T", 40.2, false, "Settling (temperature out of band)"},
      {13'000, "T", 40.0, false, "Settling (1 s since last excursion)"},
      {21'999, "all", 0, false, nullptr},
      {22'000, "all", 0, true, "Stable"}},
     {true, false, true}},
    {"the band's edge is inside, a single-precision reading included",
     {{0, "spT", 40.3, false, nullptr},
      {0, "T", double(40.4f), false, nullptr},
      {0, "RF", 6.06, false, nullptr},
      {0, "DF", 9.9, false, nullptr},
      {10'000, "T", double(40.2f), true, "Stable"},
      {11'000, "RF", 6.0607, false, "Settling (reservoir flow out of band)"},
      {12'000, "RF", 5.94, false, nullptr},
      {12'500, "DF", 10.11, false, "Settling (dilution flow out of band)"},
      {13'000, "T", double(40.5f), false, "Settling (temperature, dilution flow out of band)"}},
     {true, false}},
    {"a missing or stale reading is an excursion",
     {{10'000, "all", 0, true, "Stable"},
      {11'000, "DF-", 0, false, "Settling (no current reading of the dilution flow)"},
      {12'000, "T-", 0, false, "Settling (no current reading of the temperature, dilution flow)"},
      {13'000, "all", 0, false, "Settling (0 s since last excursion)"},
      {23'000, "all", 0, true, "Stable"}},
     {true, false, true}},
    {"a set-point change restarts the hold, the same set-point again does not",
     {{10'000, "all", 0, true, "Stable"},
      {11'000, "spT", 40.0, true, "Stable"},
      // Still in band (1 % of 6.01), yet a new set-point: the hold starts again.
      {12'000, "spRF", 6.01, false, "Settling (0 s since last excursion)"},
      {21'999, "all", 0, false, "Settling (9 s since last excursion)"},
      {22'000, "all", 0, true, "Stable"}},
     {true, false, true}},
    {"a set-point that is no number is never stable",
     {{0, "spDF", NAN, false, "Settling (no set-point of the dilution flow)"},
      {60'000, "all", 0, false, "Settling (no set-point of the dilution flow)"},
      {61'000, "spDF", 10.0, false, "Settling (0 s since last excursion)"},
      {71'000, "all", 0, true, "Stable"}},
     {true}},
};

TEST(StabilityMonitor, ReadingSequences)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        qint64 now = 0;
        TStabilityMonitor monitor;
        monitor.SetClock([&] { return now; });
        TStabilitySettings settings;
        settings.HoldMinutes = double(kHold) / 60'000;
        settings.AverageSeconds = 0; // each reading judged alone
        monitor.SetSettings(settings);
        monitor.SetSetPoints(40.0, 6.0, 10.0);
        std::vector<bool> changes;
        QObject::connect(&monitor, &TStabilityMonitor::StableChanged,
                         [&](bool stable) { changes.push_back(stable); });
        EXPECT_FALSE(monitor.Stable());
        EXPECT_EQ(monitor.Text().toStdString(), "Settling (no current reading of the temperature, "
                                                "reservoir flow, dilution flow)");
        // Every reading on its set-point from the start.
        monitor.SetReading(tcTemperature, 40.0);
        monitor.SetReading(tcReservoirFlow, 6.0);
        monitor.SetReading(tcDilutionFlow, 10.0);
        for (const Step &s : c.steps) {
            SCOPED_TRACE(std::to_string(s.t) + " " + s.event);
            now = s.t;
            const std::string e = s.event;
            if (e == "all") {
                monitor.SetReading(tcTemperature, 40.0);
                monitor.SetReading(tcReservoirFlow, 6.0);
                monitor.SetReading(tcDilutionFlow, 10.0);
            } else if (e.starts_with("sp")) {
                monitor.SetSetPoint(ChannelOf(e.substr(2)), s.value);
            } else if (e.ends_with("-")) {
                monitor.SetReading(ChannelOf(e.substr(0, e.size() - 1)), std::nullopt);
            } else {
                monitor.SetReading(ChannelOf(e), s.value);
            }
            EXPECT_EQ(monitor.Stable(), s.stable);
            if (s.text) {
                EXPECT_EQ(monitor.Text().toStdString(), s.text);
            }
        }
        EXPECT_EQ(changes, c.changes);
    }
}

// New settings start the hold again; a zero hold is stable at the first
// check in band; the default window (30 s) must be full before the default
// hold (10 min) counts; the pressure is not judged unless told.
TEST(StabilityMonitor, SettingsAndThePressure)
{
    qint64 now = 0;
    TStabilityMonitor monitor;
    monitor.SetClock([&] { return now; });
    monitor.SetSetPoints(40.0, 6.0, 10.0);
    for (TTrendChannel ch : {tcTemperature, tcReservoirFlow, tcDilutionFlow})
        monitor.SetReading(ch, ch == tcTemperature ? 40.0 : ch == tcReservoirFlow ? 6.0 : 10.0);
    EXPECT_EQ(monitor.Text(), QStringLiteral("Settling (no full 30 s of readings of the temperature, "
                                             "reservoir flow, dilution flow)"));
    now = 629'999;
    monitor.Check();
    EXPECT_FALSE(monitor.Stable()); // 30 s to fill the window, then 10 min
    now = 630'000;
    monitor.SetReading(tcPressure, std::nullopt);
    monitor.Check();
    EXPECT_TRUE(monitor.Stable());

    TStabilitySettings wide;
    wide.TempBandK = 0.5;
    monitor.SetSettings(wide);
    EXPECT_FALSE(monitor.Stable());
    EXPECT_EQ(monitor.Text(), QStringLiteral("Settling (0 s since last excursion)"));

    TStabilitySettings none;
    none.HoldMinutes = 0;
    monitor.SetSettings(none);
    EXPECT_TRUE(monitor.Stable());

    // The T400X: its delivered concentration needs the transducer's pressure.
    monitor.SetPressureJudged(true);
    EXPECT_FALSE(monitor.Stable());
    EXPECT_EQ(monitor.Text(), QStringLiteral("Settling (no current reading of the pressure)"));
    now = 700'000;
    monitor.SetReading(tcPressure, 0.0);
    EXPECT_EQ(monitor.Text(), QStringLiteral("Settling (no full 30 s of readings of the pressure)"));
    now = 730'000;
    monitor.SetReading(tcPressure, 0.0001);
    EXPECT_TRUE(monitor.Stable());
    monitor.SetReading(tcPressure, std::nullopt);
    EXPECT_FALSE(monitor.Stable());
}

// The bands judge each reading's mean over the moving window. Readings once
// a second on their set-points (40 degC, 6, 10); FlowBandPercent 0.15, a 30 s
// window and a 1 min hold. Three isolated reservoir-flow readings 0.156 %
// off (each outside the band on its own) leave "Stable" alone; judged one by
// one (a window of 0 s) each of them ends it. A real step of 0.3 % ends it
// once it has moved the mean out of band, and a gap needs a full window again.
TEST(StabilityMonitor, TheMovingWindowsMeans)
{
    struct Run
    {
        qint64 now = 0;
        TStabilityMonitor monitor;
        std::vector<bool> changes;
        explicit Run(double averageSeconds)
        {
            monitor.SetClock([this] { return now; });
            TStabilitySettings s;
            s.FlowBandPercent = 0.15;
            s.HoldMinutes = 1;
            s.AverageSeconds = averageSeconds;
            monitor.SetSettings(s);
            monitor.SetSetPoints(40.0, 6.0, 10.0);
            QObject::connect(&monitor, &TStabilityMonitor::StableChanged,
                             [this](bool stable) { changes.push_back(stable); });
        }
        // One measurement cycle at second t: the flow given, the rest on their set-points.
        void Cycle(qint64 t, double reservoirFlow)
        {
            now = t * 1000;
            monitor.SetReading(tcTemperature, 40.0);
            monitor.SetReading(tcReservoirFlow, reservoirFlow);
            monitor.SetReading(tcDilutionFlow, 10.0);
        }
    };
    const double noisy[] = {6 * (1 + 0.00156), 6 * (1 - 0.00156), 6 * (1 + 0.00156)};
    const auto rfAt = [&](qint64 t) {
        for (int k = 0; k < 3; ++k)
            if (t == 200 + 40 * k)
                return noisy[k];
        return 6.0;
    };

    Run averaged(30);
    for (qint64 t = 0; t <= 300; ++t) {
        averaged.Cycle(t, rfAt(t));
        // Window full at 30 s, then the hold of 60 s.
        EXPECT_EQ(averaged.monitor.Stable(), t >= 90) << t;
    }
    EXPECT_EQ(averaged.changes, std::vector<bool>{true});

    Run alone(0);
    int stableCycles = 0;
    for (qint64 t = 0; t <= 300; ++t) {
        alone.Cycle(t, rfAt(t));
        stableCycles += alone.monitor.Stable() ? 1 : 0;
    }
    // Stable from 60 s, ended by the first noisy reading, and each next one
    // starts the hold again.
    EXPECT_EQ(alone.changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(stableCycles, 140);

    // A real step of 0.3 % from 301 s on: out once half the window holds it.
    qint64 t = 301;
    for (; t <= 400 && averaged.monitor.Stable(); ++t)
        averaged.Cycle(t, 6 * 1.003);
    EXPECT_EQ(t - 1, 316) << "the mean leaves the band of 0.15 % with the 16th reading at +0.3 %";
    EXPECT_EQ(averaged.monitor.Text(), QStringLiteral("Settling (reservoir flow out of band)"));
    // Back on the set-point: the mean is in band again once no more than 15
    // of the window's 30 readings hold the step (at 332 s, when the first
    // check of the cycle no longer sees it), and stable one hold later.
    for (; t <= 600 && !averaged.monitor.Stable(); ++t)
        averaged.Cycle(t, 6.0);
    EXPECT_EQ(t - 1, 391);

    // A gap: the window fills again before the hold counts.
    averaged.now = ++t * 1000;
    averaged.monitor.SetReading(tcDilutionFlow, std::nullopt);
    EXPECT_EQ(averaged.monitor.Text(), QStringLiteral("Settling (no current reading of the dilution flow)"));
    const qint64 back = ++t;
    for (; t < back + 30; ++t)
        averaged.Cycle(t, 6.0);
    EXPECT_EQ(averaged.monitor.Text(),
              QStringLiteral("Settling (no full 30 s of readings of the dilution flow)"));
    for (; t < back + 90; ++t)
        averaged.Cycle(t, 6.0);
    EXPECT_FALSE(averaged.monitor.Stable());
    averaged.Cycle(back + 90, 6.0);
    EXPECT_TRUE(averaged.monitor.Stable());
}

// With a delivered concentration attached, stable needs its check to agree;
// a departure once the readings have settled is the delivery alarm, and
// keeps the output "Settling" with the figures; while they settle it is none.
TEST(StabilityMonitor, TheDeliveryCheck)
{
    qint64 now = 0;
    TStabilityMonitor monitor;
    monitor.SetClock([&] { return now; });
    TStabilitySettings s;
    s.HoldMinutes = 0.5;
    s.AverageSeconds = 0;
    monitor.SetSettings(s);
    monitor.SetSetPoints(40.0, 6.0, 10.0);
    monitor.JudgeDelivery(true);
    std::vector<bool> alarms;
    QObject::connect(&monitor, &TStabilityMonitor::DeliveryDepartsChanged,
                     [&](bool departs) { alarms.push_back(departs); });
    const auto cycle = [&](qint64 seconds, const TDeliveryCheck &check) {
        now = seconds * 1000;
        monitor.SetReading(tcTemperature, 40.0);
        monitor.SetReading(tcReservoirFlow, 6.0);
        monitor.SetReading(tcDilutionFlow, 10.0);
        monitor.SetDelivery(check);
    };
    // The default simulator before its pressure was a gauge pressure: CONCM
    // half of CONC, each with its expanded uncertainty.
    const TDeliveryCheck departs = conc::CheckDelivery(TConcWithUncertainty{42.21L, 2.75L},
                                                       TConcWithUncertainty{21.10L, 1.37L}, tvm_T400X);
    const TDeliveryCheck agrees = conc::CheckDelivery(TConcWithUncertainty{42.21L, 2.75L},
                                                      TConcWithUncertainty{42.19L, 2.75L}, tvm_T400X);
    TDeliveryCheck none;
    none.why = QStringLiteral("no delivered concentration");

    cycle(0, departs);
    EXPECT_FALSE(monitor.DeliveryDeparts()); // settling: no alarm yet
    cycle(29, departs);
    EXPECT_FALSE(monitor.Settled());
    EXPECT_FALSE(monitor.DeliveryDeparts());
    cycle(30, departs);
    EXPECT_TRUE(monitor.Settled());
    EXPECT_FALSE(monitor.Stable());
    EXPECT_TRUE(monitor.DeliveryDeparts());
    EXPECT_EQ(monitor.Text(), QStringLiteral("Settling (delivered 21.10 \u00B5g m\u207B\u00B3 departs from "
                                             "the output 42.21 by more than \u00B1 3.07)"));
    cycle(31, agrees);
    EXPECT_TRUE(monitor.Stable()); // the hold held all along
    EXPECT_FALSE(monitor.DeliveryDeparts());
    cycle(32, none);
    EXPECT_FALSE(monitor.Stable());
    EXPECT_FALSE(monitor.DeliveryDeparts());
    EXPECT_EQ(monitor.Text(), QStringLiteral("Settling (no delivered concentration)"));
    cycle(33, departs);
    monitor.SetSetPoint(tcTemperature, 41.0); // a new set-point: settling again, the alarm goes
    EXPECT_FALSE(monitor.DeliveryDeparts());
    EXPECT_EQ(alarms, (std::vector<bool>{true, false, true, false}));

    // Without a delivered concentration attached only the readings count.
    monitor.JudgeDelivery(false);
    monitor.SetSetPoint(tcTemperature, 40.0);
    cycle(100, none);
    EXPECT_TRUE(monitor.Stable());
}

// The check itself: |CONCM - CONC| against the root sum of squares of the
// two expanded uncertainties; the edge agrees; what is missing is no check.
TEST(DeliveryCheck, AgainstTheCombinedExpandedUncertainty)
{
    struct Case
    {
        const char *what;
        std::optional<TConcWithUncertainty> output, delivered;
        TDeliveryCheck::TState state;
        double limit;
    };
    const Case cases[] = {
        // 3-4-5: the combined uncertainty of 3 and 4 is 5.
        {"on the edge", TConcWithUncertainty{40, 3}, TConcWithUncertainty{45, 4}, TDeliveryCheck::Within, 5},
        {"past it", TConcWithUncertainty{40, 3}, TConcWithUncertainty{45.01L, 4}, TDeliveryCheck::Departs, 5},
        {"below", TConcWithUncertainty{40, 3}, TConcWithUncertainty{34.9L, 4}, TDeliveryCheck::Departs, 5},
        {"no delivered", TConcWithUncertainty{40, 3}, std::nullopt, TDeliveryCheck::NotChecked, 0},
        {"no output", std::nullopt, TConcWithUncertainty{40, 3}, TDeliveryCheck::NotChecked, 0},
        {"uncertainty NaN", TConcWithUncertainty{40, NAN}, TConcWithUncertainty{40, 3},
         TDeliveryCheck::NotChecked, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TDeliveryCheck check = conc::CheckDelivery(c.output, c.delivered, tvm_T400);
        EXPECT_EQ(check.state, c.state);
        EXPECT_NEAR(double(check.limit), c.limit, 1e-12);
    }
    EXPECT_EQ(
        conc::CheckDelivery(TConcWithUncertainty{40, 3}, TConcWithUncertainty{45, 4}, tvm_T400L).Text(),
        QStringLiteral("delivered 45.00 ng m\u207B\u00B3 agrees with the output 40.00 within \u00B1 5.00"));
    EXPECT_EQ(conc::CheckDelivery(TConcWithUncertainty{40, 3}, std::nullopt, tvm_T400).Text(),
              QStringLiteral("no delivered concentration"));
}

TEST(StabilityMonitor, DurationText)
{
    EXPECT_EQ(TStabilityMonitor::DurationText(999), QStringLiteral("0 s"));
    EXPECT_EQ(TStabilityMonitor::DurationText(45'000), QStringLiteral("45 s"));
    EXPECT_EQ(TStabilityMonitor::DurationText(192'500), QStringLiteral("3 min 12 s"));
    EXPECT_EQ(TStabilityMonitor::DurationText(3'605'000), QStringLiteral("1 h 0 min 5 s"));
}

} // namespace
