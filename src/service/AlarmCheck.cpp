/*
 * Computes the alarm flags afresh on each call and keeps them for Flags(), then publishes their
 * word before it shows them; every callback may be unset, but Torvan1 is dereferenced and must
 * point to an object.
 */
#include "AlarmCheck.h"

quint16 TAlarmCheck::AlarmTimerTimer()
{
    const TAlarmBands bands = m_inputs.Bands ? m_inputs.Bands() : TAlarmBands{};
    const TAlarmReadouts readings =
        m_inputs.Readings ? m_inputs.Readings() : TAlarmReadouts{true, true, true};
    m_flags = ComputeAlarmFlags(m_inputs.DeviceOpen && m_inputs.DeviceOpen(), *m_inputs.Torvan1, bands,
                                readings, m_inputs.DeliveryDeparts && m_inputs.DeliveryDeparts());
    const quint16 word = AlarmWord(m_flags);
    if (m_inputs.PublishAlarmWord)
        m_inputs.PublishAlarmWord(word);
    if (m_inputs.ShowFlags)
        m_inputs.ShowFlags(m_flags);
    return word;
}
