#include "device/SetPointWrites.h"

#include "device/DeviceNumbers.h"
#include "modbus/ModbusTypes.h"

#include <utility>

using namespace modbus;

namespace {

// The register and value of a single-register write as it went on the line
// (address, function, register, value, check code).
bool WrittenRegister(const TTransactionInfo &info, quint16 &reg, quint16 &value)
{
    const QByteArray &r = info.Request;
    if (r.size() < 6)
        return false;
    reg = quint16(quint8(r[2]) << 8 | quint8(r[3]));
    value = quint16(quint8(r[4]) << 8 | quint8(r[5]));
    return true;
}

} // namespace

void TSetPointWrites::Start(const TFieldValue &temp, const TFieldValue &reservoirFlow,
                            const TFieldValue &dilutionFlow, bool forPlc)
{
    m_temp = temp;
    m_reservoirFlow = reservoirFlow;
    m_dilutionFlow = dilutionFlow;
    m_forPlc = forPlc;
    m_onLine.reset();
    m_failures.clear();
    m_anyFailed = false;
}

std::optional<quint16> TSetPointWrites::FlowCounts(bool reservoir, long double flow, float fullScale) const
{
    if (const std::optional<TDeviceFlow> &known = m_deviceFlows[reservoir ? 0 : 1];
        known && known->fullScale == fullScale && known->shown == flow)
        return known->counts;
    return FlowSetPointCounts(flow, fullScale);
}

std::optional<TSetPointWrites::TWrite> TSetPointWrites::Completed(const TModbusClient *sender,
                                                                  const TTransactionInfo &info)
{
    quint16 reg = 0, value = 0;
    if (m_onLine && sender == m_onLine->client && info.FunctionCode == fcWriteSingleRegister &&
        WrittenRegister(info, reg, value) && reg == m_onLine->reg && value == m_onLine->value)
        return std::exchange(m_onLine, std::nullopt);
    return std::nullopt;
}

void TSetPointWrites::Failed(const QString &text)
{
    m_anyFailed = true;
    if (!m_forPlc)
        m_failures << text;
}

QStringList TSetPointWrites::TakeFailures()
{
    m_anyFailed = false;
    m_onLine.reset();
    return std::exchange(m_failures, {});
}
