#include "common/PtyPair.h"
#include "modbus/SerialPortList.h"

#include <gtest/gtest.h>

using modbus::AvailableSerialPorts;

// A pseudo-terminal (the simulator's link) is not among the system's serial
// ports, yet an operator who configured it must find it in the list.
TEST(SerialPortList, ConfiguredPortIsListedWhenItExists)
{
    testsupport::PtyPair pty;
    const QStringList ports = AvailableSerialPorts(pty.slavePath());
    EXPECT_EQ(ports.count(pty.slavePath()), 1);

    const QStringList without = AvailableSerialPorts(QStringLiteral("/nonexistent/ttyX9"));
    EXPECT_FALSE(without.contains(QStringLiteral("/nonexistent/ttyX9")));
    EXPECT_FALSE(AvailableSerialPorts(QStringLiteral("COM0")).contains(QStringLiteral("COM0")));
    for (const QString &name : AvailableSerialPorts())
        EXPECT_FALSE(name.startsWith(QLatin1Char('/')))
            << "system ports use their bare names: " << name.toStdString();
}
