#include "DeviceStatus.h"

QString TimeOfDayText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString InstrumentName(TInstrument instrument)
{
    switch (instrument) {
    case instTemperature:
        return QStringLiteral("Temperature controller");
    case instReservoirFlow:
        return QStringLiteral("Reservoir flow controller");
    case instDilutionFlow:
        return QStringLiteral("Dilution flow controller");
    case instPressure:
        return QStringLiteral("Pressure transducer");
    case instCount:
        break;
    }
    return QString();
}

QString InstrumentStatusText(const TInstrumentStatus &status)
{
    switch (status.state) {
    case TInstrumentStatus::Waiting:
        return QStringLiteral("waiting for the first reply");
    case TInstrumentStatus::Ok:
        return QStringLiteral("ok");
    case TInstrumentStatus::NoReply:
        return status.since.isValid() ? QStringLiteral("no reply since %1").arg(TimeOfDayText(status.since))
                                      : QStringLiteral("no reply");
    case TInstrumentStatus::Held:
        return QStringLiteral("held: waiting for the controller to acknowledge");
    }
    return QString();
}

QString ApplyHeaderText(const TApplyRecord &apply)
{
    QString text =
        QStringLiteral("%1 by the %2")
            .arg(TimeOfDayText(apply.at),
                 apply.origin == TApplyOrigin::Plc ? QStringLiteral("PLC") : QStringLiteral("operator"));
    if (!apply.notWritten.isEmpty())
        text += QStringLiteral(": nothing written: ") + apply.notWritten;
    return text;
}

QString SetPointName(TInstrument instrument)
{
    static const QString names[] = {QStringLiteral("Temperature"), QStringLiteral("Reservoir flow"),
                                    QStringLiteral("Dilution flow"), QStringLiteral("Pressure")};
    return names[instrument < instCount ? instrument : 0];
}

QString SetPointOutcomeText(const TSetPointOutcome &outcome)
{
    QString text = QStringLiteral("%1 %2 \u2192 %3: ")
                       .arg(SetPointName(outcome.instrument), outcome.before, outcome.after);
    switch (outcome.state) {
    case TSetPointOutcome::Pending:
        return text + QStringLiteral("writing");
    case TSetPointOutcome::Taken:
        return text + QStringLiteral("taken");
    case TSetPointOutcome::Refused:
        return text + QStringLiteral("not taken: ") + outcome.reason;
    case TSetPointOutcome::NotWritten:
        return text + (outcome.reason.isEmpty() ? QStringLiteral("not written")
                                                : QStringLiteral("not written: ") + outcome.reason);
    }
    return text;
}

TDeviceStatus TDeviceStatusKeeper::Status(bool hasPressureTransducer) const
{
    TDeviceStatus status;
    status.instruments = m_instruments;
    if (m_held)
        status.instruments[instTemperature].state = TInstrumentStatus::Held;
    status.hasPressureTransducer = hasPressureTransducer;
    status.lastApply = m_lastApply;
    return status;
}

void TDeviceStatusKeeper::InstrumentReplied(TInstrument instrument, bool replied)
{
    TInstrumentStatus next;
    if (replied) {
        m_lastReply[instrument] = QDateTime::currentDateTimeUtc();
        next.state = TInstrumentStatus::Ok;
    } else {
        next.state = TInstrumentStatus::NoReply;
        // Since its last reply; one that never replied, since this first miss.
        const TInstrumentStatus &now = m_instruments[instrument];
        next.since = now.state == TInstrumentStatus::NoReply ? now.since
                     : m_lastReply[instrument].isValid()     ? m_lastReply[instrument]
                                                             : QDateTime::currentDateTimeUtc();
    }
    if (next == m_instruments[instrument])
        return;
    m_instruments[instrument] = next;
    m_changed();
}

void TDeviceStatusKeeper::PortNotOpen()
{
    for (int k = 0; k < instCount; ++k)
        if (m_instruments[k].state != TInstrumentStatus::NoReply)
            InstrumentReplied(static_cast<TInstrument>(k), false);
}

void TDeviceStatusKeeper::SetHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    m_changed();
}

void TDeviceStatusKeeper::SetLastApply(const TApplyRecord &apply)
{
    m_lastApply = apply;
    m_changed();
}

void TDeviceStatusKeeper::SetPointOutcome(TInstrument instrument, TSetPointOutcome::TState state,
                                          const QString &reason)
{
    if (!m_lastApply)
        return;
    for (TSetPointOutcome &s : m_lastApply->setPoints)
        if (s.instrument == instrument && s.state == TSetPointOutcome::Pending) {
            s.state = state;
            s.reason = reason;
            m_changed();
            return;
        }
}

void TDeviceStatusKeeper::EndPending(TSetPointOutcome::TState state, const QString &reason)
{
    if (!m_lastApply)
        return;
    for (const TSetPointOutcome &s : std::vector<TSetPointOutcome>(m_lastApply->setPoints))
        if (s.state == TSetPointOutcome::Pending)
            SetPointOutcome(s.instrument, state, reason);
}
