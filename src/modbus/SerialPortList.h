#pragma once
#include <QString>
#include <QStringList>

namespace modbus {

// The serial ports an operator can choose from, under the names the system
// gives them ("ttyUSB0", "ttyS0"), sorted. A port held by another program is
// listed too: nothing is opened to find the ports. The configured port is
// added when it exists but the system does not list it (a pseudo-terminal
// such as the simulator's link, or a full "/dev/..." path).
QStringList AvailableSerialPorts(const QString &configuredPort = QString());

} // namespace modbus
