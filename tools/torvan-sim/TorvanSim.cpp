#include "TorvanSim.h"

namespace torvansim {

TorvanSim::TorvanSim(const SimConfig &config, TorvanResponder::Clock clock)
    : m_responder(config, std::move(clock)), m_pacer(m_responder)
{
    // The Torvan's line: 9600 baud, 8 data bits, even parity, 1 stop bit. On a
    // pseudo-terminal the kernel refuses the parity and the connection goes on
    // without it; peers there must ask for none.
    m_connection.setConnectionMode(modbus::cmServer);
    m_connection.setBaudRate(modbus::br9600);
    m_connection.setDataBits(modbus::db8);
    m_connection.setParity(modbus::psEven);
    m_connection.setStopBits(modbus::sb1);
    m_connection.setFlowControl(modbus::flNone);
    m_connection.addResponder(&m_pacer);
}

TorvanSim::~TorvanSim()
{
    stop();
    m_connection.removeResponder(&m_pacer);
}

bool TorvanSim::startOnPort(const QString &port, QString *error)
{
    stop();
    return openPort(port, error);
}

bool TorvanSim::openPort(const QString &port, QString *error)
{
    try {
        m_connection.setPort(port);
        m_connection.Open();
    } catch (const modbus::EModbusError &e) {
        if (error)
            *error = e.message();
        return false;
    }
    return true;
}

bool TorvanSim::startOnPty(QString *error)
{
    stop();
    if (!m_pty.open(error))
        return false;
    if (!openPort(m_pty.serverPath(), error)) {
        m_pty.close();
        return false;
    }
    return true;
}

void TorvanSim::stop()
{
    try {
        m_connection.Close();
    } catch (const modbus::EModbusError &) {
        // Closing a line that is going away anyway: nothing to report.
    }
    m_pty.close();
}

} // namespace torvansim
