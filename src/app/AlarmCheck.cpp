/*
 * Each call turns the current readings into alarm flags, packs them into one word that is
 * published and returned, and colours three readouts from flags 1 to 3. The flags stay in m_flags
 * afterwards.
 */
#include "AlarmCheck.h"

#include "widgets/LedDisplay.h"

#include <QColor>

namespace {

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
    const TAlarmBands bands = m_inputs.Bands ? m_inputs.Bands() : TAlarmBands{};
    const TAlarmReadouts readings =
        m_inputs.Readings ? m_inputs.Readings() : TAlarmReadouts{true, true, true};
    // A missing DeviceOpen callback counts as a closed device, while a missing Readings callback
    // counts as all three readouts being true.
    m_flags =
        ComputeAlarmFlags(m_inputs.DeviceOpen && m_inputs.DeviceOpen(), *m_inputs.Torvan1, bands, readings);
    const quint16 word = AlarmWord(m_flags);
    if (m_inputs.PublishAlarmWord)
        m_inputs.PublishAlarmWord(31, word, QStringLiteral("Alarms"));

    Colour(m_inputs.ledTemperatureC, m_flags[1]);
    Colour(m_inputs.ledRFlowMfc, m_flags[2]);
    Colour(m_inputs.ledDFlowMfc, m_flags[3]);
    return word;
}
