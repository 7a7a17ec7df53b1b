#include "device/ApplyRequest.h"

#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"

long double TFieldValue::Value() const
{
    if (!number)
        throw EConvertError(NotAFloatText(text));
    return *number;
}

TApplyRequest ApplyRequestOf(TApplyOrigin origin, const TApplyFieldTexts &texts, TTorvanModel model)
{
    const QChar separator = LocaleDecimalSeparator();
    const auto field = [separator](const QString &text) {
        return TFieldValue{FieldValue(text, separator), text};
    };
    TApplyRequest r;
    r.origin = origin;
    r.temp = field(texts.temp);
    r.reservoirFlow = field(texts.reservoirFlow);
    r.dilutionFlow = field(texts.dilutionFlow);
    r.pbar = field(texts.pbar);
    r.dp = field(texts.dp);
    r.refTemp = field(texts.refTemp);
    r.satConc = TextToFloat(texts.satConc);
    r.outputConc = field(texts.outputConc);

    TorvanApplySettings &v = r.settings;
    v.Temp = texts.temp;
    v.Pbar = texts.pbar;
    v.Dp = texts.dp;
    v.ReservoirFlow = texts.reservoirFlow;
    v.RefTemp = texts.refTemp;
    v.DilutionFlow = texts.dilutionFlow;
    v.DilutedOput = texts.outputConc;
    v.ReservoirOput = texts.satConc;
    v.AllowConcInput = texts.allowConcInput;
    v.WaterVapourConc = texts.waterVapourConc;
    v.HumidifiedChannel = texts.humidifiedChannel;
    v.PermeationRate = texts.permeationRate;
    v.Model = model;
    return r;
}
