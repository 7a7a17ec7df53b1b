#include "device/AlarmCheck.h"

#include "widgets/LedDisplay.h"
#include "widgets/NumericEdit.h"

#include <QColor>

namespace {

// Outside the band: strictly below set-point - band or above set-point + band,
// so a value on the edge is no alarm.
int OutsideBand(float measured, double setPoint, const TNumericEdit *band)
{
    const long double b = band ? band->Value() : 0.0L;
    const long double m = measured, s = setPoint;
    return (m < s - b || m > s + b) ? 1 : 0;
}

int Empty(const TLedDisplay *led)
{
    return led && led->Text().isEmpty() ? 1 : 0;
}

void Colour(TLedDisplay *led, int flag)
{
    if (!led)
        return;
    const QColor red(Qt::red);
    const QColor lime = TLedDisplay::DefaultLitColor();
    if (flag == 1 && led->LitColor() == lime)
        led->SetLitColor(red);
    else if (flag == 0 && led->LitColor() == red)
        led->SetLitColor(lime);
}

} // namespace

quint16 TAlarmCheck::AlarmTimerTimer()
{
    const TTorvan &t = *in.Torvan1;
    AlarmFlags[0] = in.DeviceOpen && in.DeviceOpen() ? 0 : 1;
    AlarmFlags[1] = OutsideBand(t.msTemp, t.spTC, in.edtTempBand);
    AlarmFlags[2] = OutsideBand(t.msRFlow, t.spRFlow, in.edtRFlowBand);
    AlarmFlags[3] = OutsideBand(t.msDFlow, t.spDFlow, in.edtDFlowBand);
    AlarmFlags[4] = Empty(in.ledTemperatureC);
    AlarmFlags[5] = Empty(in.ledRFlowMfc);
    AlarmFlags[6] = Empty(in.ledDFlowMfc);
    AlarmFlags[7] = 0;

    quint16 word = 0;
    for (int i = 0; i < 8; ++i)
        if (AlarmFlags[i] == 1)
            word |= quint16(1u << i);
    if (in.PublishAlarmWord)
        in.PublishAlarmWord(31, word, QStringLiteral("Alarms"));

    Colour(in.ledTemperatureC, AlarmFlags[1]);
    Colour(in.ledRFlowMfc, AlarmFlags[2]);
    Colour(in.ledDFlowMfc, AlarmFlags[3]);
    return word;
}
