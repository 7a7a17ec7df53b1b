#pragma once
// An Apply as a value: the set-points and inputs the fields show, read
// where each is needed, and what is saved and published with them.
#include "device/ApplyOrigin.h"
#include "settings/TorvanSettings.h"

#include <QString>

#include <functional>
#include <optional>

// A number of an Apply as its field shows it: the value its text reads as
// (none when the text is no number) and the text, for messages.
struct TFieldValue
{
    std::optional<long double> number;
    QString text;
    // The value; raises EConvertError "'<text>' is not a valid floating
    // point value" when the text is no number.
    long double Value() const;
};

// One Apply: the set-points to write, what the record keeps of the inputs,
// the values published to the PLC item map, and the settings saved. Each
// number is read where it is needed, so a text that is no number fails that
// step only, as reading its field there would.
struct TApplyRequest
{
    TApplyOrigin origin = TApplyOrigin::Operator;
    // For a PLC write: why the calculation refused the PLC's value (its log
    // text), or empty.
    QString calcRefusal;
    TFieldValue temp, reservoirFlow, dilutionFlow;
    TFieldValue pbar, dp, refTemp;
    std::optional<long double> satConc; // none when its text is no number
    // Published as the "CONC" value and maximum (asked for only when published).
    TFieldValue outputConc;
    std::function<double()> maxOutputConc;
    // Published as "CONCU": the output's expanded uncertainty (k = 2), NaN
    // when it cannot be computed (asked for only when published).
    std::function<double()> outputUncertainty;
    // Saved to config.ini before anything is written to the device.
    TorvanApplySettings settings;
};

// What an Apply reads of the calculator's fields: their texts as shown, and
// the manual-input check box.
struct TApplyFieldTexts
{
    QString temp, reservoirFlow, dilutionFlow, pbar, dp, refTemp;
    QString satConc; // e.g. "6.25E+01"
    QString outputConc;
    QString waterVapourConc, humidifiedChannel, permeationRate;
    bool allowConcInput = false;
};

// The request of an Apply from the fields' texts: each number as its field
// reads its text, and the settings as the texts show. The caller adds the
// calculation's refusal and the CONC maximum.
TApplyRequest ApplyRequestOf(TApplyOrigin origin, const TApplyFieldTexts &texts, TTorvanModel model);
