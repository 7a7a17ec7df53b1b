/*
 * Turns stored line settings into a bit rate, the first reason to refuse them, and millisecond
 * timings; a rate of 0 marks an unusable baud setting.
 */
#include "SerialSettings.h"

#include "RtuFrame.h"

#include <algorithm>
#include <iterator>

namespace modbus {

namespace {

// Indexed by TBaudRate, so the order must match the enum: br9600 is 6 and gives 9600.
constexpr int kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                              19200, 38400, 56000, 57600, 115200, 128000, 256000};

} // namespace

int baudRateOf(int index, std::uint32_t customRate)
{
    // brCustom is 15, one past the table's last index, so it must be handled before the range
    // check.
    if (index == brCustom)
        return customRate > 0 && customRate <= 4000000 ? int(customRate) : 0;
    if (index < 0 || index >= int(std::size(kBaudRates)))
        return 0;
    return kBaudRates[index];
}

QString SerialSettings::invalidReason() const
{
    if (port.isEmpty() || port == QLatin1String("COM0"))
        return QStringLiteral("no port configured");
    if (baud() == 0)
        return QStringLiteral("invalid baud rate setting");
    if (dataBits < db7 || dataBits > db8)
        return QStringLiteral("invalid data bits setting");
    if (parity < psNone || parity > psEven)
        return QStringLiteral("invalid parity setting");
    if (stopBits < sb1 || stopBits > sb2)
        return QStringLiteral("invalid stop bits setting");
    if (flowControl < flNone || flowControl > flDtrDsr)
        return QStringLiteral("invalid flow control setting");
    return {};
}

double SerialSettings::characterMs() const
{
    return characterTimeMs(baud(), dataBitCount(), hasParity(), stopBitCount());
}

double SerialSettings::silenceMs() const
{
    // Capped before the cast: a value above INT_MAX would turn negative, which the free
    // silenceMs() takes as a request for 3.5 characters.
    const int chars = int(std::min<std::uint32_t>(silentInterval, 1000000));
    return modbus::silenceMs(baud(), dataBitCount(), hasParity(), stopBitCount(), chars);
}

double SerialSettings::breakMs() const
{
    return interCharacterMs(baud(), dataBitCount(), hasParity(), stopBitCount());
}

} // namespace modbus
