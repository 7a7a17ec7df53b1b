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
    m_flags = ComputeAlarmFlags(
        m_inputs.DeviceOpen && m_inputs.DeviceOpen(), *m_inputs.Torvan1,
        {BandOf(m_inputs.edtTempBand), BandOf(m_inputs.edtRFlowBand), BandOf(m_inputs.edtDFlowBand)},
        {Shows(m_inputs.ledTemperatureC), Shows(m_inputs.ledRFlowMfc), Shows(m_inputs.ledDFlowMfc)});
    const quint16 word = AlarmWord(m_flags);
    if (m_inputs.PublishAlarmWord)
        m_inputs.PublishAlarmWord(31, word, QStringLiteral("Alarms"));

    Colour(m_inputs.ledTemperatureC, m_flags[1]);
    Colour(m_inputs.ledRFlowMfc, m_flags[2]);
    Colour(m_inputs.ledDFlowMfc, m_flags[3]);
    return word;
}
