#include "AlarmCheck.h"

#include "widgets/LedDisplay.h"
#include "widgets/NumericEdit.h"

#include <QColor>

namespace {

long double BandOf(const TNumericEdit *band)
{
    return band ? band->Value() : 0.0L;
}

// A readout that is not there raises no alarm of its own.
bool Shows(const TLedDisplay *led)
{
    return !led || !led->Text().isEmpty();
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
    m_flags = ComputeAlarmFlags(in.DeviceOpen && in.DeviceOpen(), *in.Torvan1,
                                {BandOf(in.edtTempBand), BandOf(in.edtRFlowBand), BandOf(in.edtDFlowBand)},
                                {Shows(in.ledTemperatureC), Shows(in.ledRFlowMfc), Shows(in.ledDFlowMfc)});
    const quint16 word = AlarmWord(m_flags);
    if (in.PublishAlarmWord)
        in.PublishAlarmWord(31, word, QStringLiteral("Alarms"));

    Colour(in.ledTemperatureC, m_flags[1]);
    Colour(in.ledRFlowMfc, m_flags[2]);
    Colour(in.ledDFlowMfc, m_flags[3]);
    return word;
}
