#pragma once
// The fifteen settings of one serial Modbus line, with their defaults, their
// one validation and the line timing that follows from them. The connection
// keeps one of these; its worker gets a copy on open and on every change.
#include <QString>
#include <cstdint>

namespace modbus {

enum TConnectionMode { cmClient, cmServer };

// Index into the baud-rate list of the settings; brCustom takes CustomBaudRate.
enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000,
    brCustom,
};
enum TDataBits { db7, db8 };
enum TParity { psNone, psOdd, psEven };
enum TStopBits { sb1, sb2 };
// RTS toggle raises RTS while a frame is being sent (direction control of
// simple RS-485 converters); RTS/CTS and DTR/DSR are hardware handshakes.
enum TFlowControl { flNone, flRtsToggle, flRtsCts, flDtrDsr };
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Bits per second of a baud-rate list index (custom gives customRate), or 0 for an index off the list.
int baudRateOf(int index, std::uint32_t customRate);

struct SerialSettings
{
    QString port = QStringLiteral("COM1");
    int baudRate = br19200; // index into the list, brCustom for customBaudRate
    std::uint32_t customBaudRate = 19200;
    int dataBits = db8;
    int parity = psEven;
    int stopBits = sb1;
    int flowControl = flNone;
    bool dtrEnabled = true;
    bool rtsEnabled = true;
    int threadPriority = tpNormal;
    std::uint32_t sendTimeout = 1000;  // ms a frame may take to leave the port, 0: no limit
    std::uint32_t silentInterval = 4;  // character times of silence between frames
    std::uint32_t replyTimeout = 1000; // client mode: ms to wait for a reply once the request is out
    int attempts = 1;                  // client mode: times a request is sent, 1..10
    TConnectionMode mode = cmClient;

    // What is wrong with the settings for opening a line ("invalid baud rate
    // setting", ...), empty when they are fine. The port name is not judged
    // here beyond "no port configured": only opening it can tell.
    QString invalidReason() const;

    int baud() const { return baudRateOf(baudRate, customBaudRate); }
    int dataBitCount() const { return dataBits == db7 ? 7 : 8; }
    int stopBitCount() const { return stopBits == sb2 ? 2 : 1; }

    bool operator==(const SerialSettings &) const = default;
    bool hasParity() const { return parity == psOdd || parity == psEven; }

    // Line timing in milliseconds, exact to the fraction (see RtuFrame.h):
    // one character; the silence before any frame we send and the one that
    // ends a frame whose length cannot be told (SilentInterval character
    // times); the gap that breaks off bytes that cannot become a frame (t1.5).
    double characterMs() const;
    double silenceMs() const;
    double breakMs() const;
};

} // namespace modbus
