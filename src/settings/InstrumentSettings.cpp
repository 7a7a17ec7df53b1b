/*
 * Turns the instrument and report sections into certificates and report texts, then lays the
 * certificates' figures over the typed uncertainties. ReadInstrumentSettings keeps the stated
 * values as written, with their coverage factor, and collects a notice for a value it cannot use.
 * WithCertificates does the division by coverage, so a value must not be divided before it gets
 * there. The vector of certificates is the only link between the two steps.
 */
#include "settings/InstrumentSettings.h"

#include "calc/FloatText.h"
#include "calc/VapourCalc.h"
#include "settings/IniFile.h"

#include <cmath>

using namespace instrumentkeys;

namespace {

// The stated uncertainty's key of an instrument.
QString UncertaintyKey(TCalibrated instrument)
{
    switch (instrument) {
    case TCalibrated::ReservoirFlow:
    case TCalibrated::DilutionFlow:
        return CalibratedKey(instrument) + QStringLiteral("UncertaintyPercent");
    case TCalibrated::Temperature:
        return CalibratedKey(instrument) + QStringLiteral("UncertaintyK");
    case TCalibrated::Barometer:
    case TCalibrated::Transducer:
        return CalibratedKey(instrument) + QStringLiteral("UncertaintyKPa");
    }
    // An instrument without a case above gets an empty key.
    return {};
}

bool IsFlow(TCalibrated instrument)
{
    return instrument == TCalibrated::ReservoirFlow || instrument == TCalibrated::DilutionFlow;
}

} // namespace

TInstrumentSettings ReadInstrumentSettings(const TIniFile &ini)
{
    TInstrumentSettings s;
    const QString &I = kSectionInstruments;
    const auto text = [&](const QString &key) { return ini.ReadString(I, key, QString()).trimmed(); };
    // A number of 0 or more (above 0 when positive is asked); nullopt and a
    // notice otherwise.
    const auto number = [&](const QString &key, bool positive) -> std::optional<long double> {
        // A missing key is normal and gives no notice; only a key that is present with an unusable
        // value does.
        if (!ini.ValueExists(I, key))
            return std::nullopt;
        const QString value = text(key);
        const std::optional<long double> v = TextToFloat(value);
        if (v && std::isfinite(*v) && (positive ? *v > 0 : *v >= 0))
            return v;
        s.notices << QStringLiteral("config.ini [%1] %2=%3 is not %4; it is not used.")
                         .arg(I, key, value,
                              positive ? QStringLiteral("a number above 0")
                                       : QStringLiteral("a number of 0 or more"));
        return std::nullopt;
    };

    for (int i = 0; i < kCalibratedCount; ++i) {
        const auto instrument = TCalibrated(i);
        const QString stem = CalibratedKey(instrument);
        // The order matters: the code below picks the keys by position, 0 to 5.
        const QStringList keys = {
            stem + QStringLiteral("Serial"), stem + QStringLiteral("Certificate"),
            stem + QStringLiteral("Due"),    stem + QStringLiteral("Coverage"),
            UncertaintyKey(instrument),      stem + QStringLiteral("UncertaintyFullScalePercent")};
        bool named = false;
        for (const QString &key : keys)
            named = named || ini.ValueExists(I, key);
        // One key present is enough to make a certificate, so a serial number alone is still
        // listed.
        if (!named)
            continue;
        TCertificate c;
        c.instrument = instrument;
        c.serial = text(keys[0]);
        c.id = text(keys[1]);
        if (ini.ValueExists(I, keys[2])) {
            c.due = QDate::fromString(text(keys[2]), Qt::ISODate);
            // A bad date costs only the due date; the certificate and its uncertainty stay in use.
            if (!c.due.isValid())
                s.notices << QStringLiteral(
                                 "config.ini [%1] %2=%3 is not a date (yyyy-MM-dd); the certificate "
                                 "has no due date.")
                                 .arg(I, keys[2], text(keys[2]));
        }
        // Must be above 0 because WithCertificates divides by it. A missing or refused value
        // leaves the default coverage in place.
        if (const std::optional<long double> k = number(keys[3], true))
            c.coverage = *k;
        c.expanded = number(keys[4], false);
        if (IsFlow(instrument))
            c.expandedFullScalePercent = number(keys[5], false);
        s.certificates.push_back(c);
    }

    s.operatorName = ini.ReadString(kSectionReport, kOperator, QString()).trimmed();
    s.laboratory = ini.ReadString(kSectionReport, kLaboratory, QString()).trimmed();
    s.reportNumber = ini.ReadString(kSectionReport, kReportNumber, QString()).trimmed();
    return s;
}

TUncertaintySettings WithCertificates(TUncertaintySettings u, const std::vector<TCertificate> &certificates,
                                      TTorvanModel model)
{
    u.certificates = certificates;
    std::optional<long double> barometerKPa, transducerKPa;
    for (const TCertificate &c : certificates) {
        // Without a stated uncertainty the typed value stays, even if a full-scale share was
        // given.
        if (!c.expanded)
            continue;
        // Expanded to standard: 1.0 % stated with coverage 2 becomes 0.5 %.
        const long double standard = *c.expanded / c.coverage;
        const long double fullScale = c.expandedFullScalePercent.value_or(0) / c.coverage;
        switch (c.instrument) {
        case TCalibrated::ReservoirFlow:
            u.reservoirFlowReadingPercent = standard;
            u.reservoirFlowFullScalePercent = fullScale;
            break;
        case TCalibrated::DilutionFlow:
            u.dilutionFlowReadingPercent = standard;
            u.dilutionFlowFullScalePercent = fullScale;
            break;
        case TCalibrated::Temperature:
            u.reservoirTempK = standard;
            break;
        case TCalibrated::Barometer:
            barometerKPa = standard;
            break;
        case TCalibrated::Transducer:
            transducerKPa = standard;
            break;
        }
    }
    // Combined only after the loop, since the result needs both instruments whatever their order.
    // Standard values of 0.03 and 0.04 kPa give 0.05 kPa. With one certificate, the typed
    // pressureKPa takes the other's place; with none, it is left alone.
    if (model == tvm_T400X) {
        if (barometerKPa || transducerKPa)
            u.pressureKPa =
                std::hypot(barometerKPa.value_or(u.pressureKPa), transducerKPa.value_or(u.pressureKPa));
    } else if (barometerKPa) {
        // One bar is 100 kPa, so the divisor is kPa per inch of mercury. A transducer certificate
        // changes no figure on this branch.
        u.pressureInHg = *barometerKPa / (vapour::kBarPerInHg * 100);
    }
    return u;
}
