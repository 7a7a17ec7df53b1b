#include "SerialPortList.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace modbus {

namespace {

// QSerialPort takes a bare name from /dev or a full path; a configured port
// exists when either form names a file.
bool portExists(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (name.startsWith(QLatin1Char('/')))
        return QFileInfo::exists(name);
    return QFileInfo::exists(QStringLiteral("/dev/") + name);
}

} // namespace

QStringList AvailableSerialPorts(const QString &configuredPort)
{
    QStringList ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        if (!ports.contains(info.portName()))
            ports << info.portName();
    ports.sort();
    if (!ports.contains(configuredPort) && portExists(configuredPort))
        ports << configuredPort;
    return ports;
}

} // namespace modbus
