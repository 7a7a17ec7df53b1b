#pragma once
// The write sequence's set-points as values: what the last Apply asked for,
// the write on the line whose completion is awaited, the set-points that
// did not come into force, and the counts the device holds for each flow.
// The device link sends the writes and tells the operator, the log and the
// status; this keeps what it needs to match and report them.
#include "device/ApplyRequest.h"
#include "modbus/ModbusConnection.h"

#include <QStringList>

#include <array>
#include <optional>

namespace modbus {
class TModbusClient;
}

class TSetPointWrites
{
  public:
    // A set-point write on the line: its request, what it is ("The
    // temperature set-point 30") and which flow (0 reservoir, 1 dilution,
    // -1 the temperature).
    struct TWrite
    {
        const modbus::TModbusClient *client = nullptr;
        quint16 reg = 0, value = 0;
        QString what;
        int flow = -1;
        // For a flow: the full scale it was written at and the value its field shows.
        float fullScale = 0;
        long double shown = 0;
    };
    // A flow set-point as the device holds it: its register value, the full
    // scale it was read or written at, and the value its field shows for it.
    struct TDeviceFlow
    {
        quint16 counts = 0;
        float fullScale = 0;
        long double shown = 0;
    };

    // A new write sequence with an Apply's set-points. It writes every
    // set-point again: what the sequence before left on the line or
    // unreported no longer counts.
    void Start(const TFieldValue &temp, const TFieldValue &reservoirFlow, const TFieldValue &dilutionFlow,
               bool forPlc);
    const TFieldValue &Temp() const { return m_temp; }
    const TFieldValue &Flow(bool reservoir) const { return reservoir ? m_reservoirFlow : m_dilutionFlow; }
    // Whether the running sequence was started by a PLC write.
    bool ForPlc() const { return m_forPlc; }

    // The register value for a flow set-point at a full scale: the device's
    // own counts when the value is what its field shows for them (the
    // field's decimals may be too few to carry every count of the
    // controller), else the counts computed; none when it does not fit.
    std::optional<quint16> FlowCounts(bool reservoir, long double flow, float fullScale) const;
    // A flow set-point as the device holds it, read back or taken.
    void DeviceFlow(bool reservoir, const TDeviceFlow &flow) { m_deviceFlows[reservoir ? 0 : 1] = flow; }
    const std::optional<TDeviceFlow> &DeviceFlowOf(bool reservoir) const
    {
        return m_deviceFlows[reservoir ? 0 : 1];
    }
    // The temperature set-point as the device holds it (degC), read back or taken.
    void DeviceTemp(long double degrees) { m_deviceTemp = degrees; }
    const std::optional<long double> &DeviceTemp() const { return m_deviceTemp; }

    // The set-point write just queued, to match its completion.
    void OnLine(const TWrite &write) { m_onLine = write; }
    // The write on the line whose completion is awaited, if any.
    const std::optional<TWrite> &OnLineWrite() const { return m_onLine; }
    // The write on the line that this completion ends (same client, a
    // single-register write of the same register and value), taken off the
    // line; none for any other completion.
    std::optional<TWrite> Completed(const modbus::TModbusClient *sender,
                                    const modbus::TTransactionInfo &info);

    // A set-point of the sequence that is not in force. Kept for the
    // operator's box, unless the sequence is a PLC's (its log says it at once).
    void Failed(const QString &text);
    // Whether any set-point failed since the sequence started or was last reported.
    bool AnyFailed() const { return m_anyFailed; }
    // The failures kept for the operator's box, cleared; nothing is awaited
    // on the line any more (a read-back follows).
    QStringList TakeFailures();

  private:
    TFieldValue m_temp, m_reservoirFlow, m_dilutionFlow;
    bool m_forPlc = false;
    std::optional<TWrite> m_onLine;
    QStringList m_failures;
    bool m_anyFailed = false;
    std::array<std::optional<TDeviceFlow>, 2> m_deviceFlows;
    std::optional<long double> m_deviceTemp;
};
