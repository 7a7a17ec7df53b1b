#pragma once
// The PLC link's settings as one value, and where config.ini keeps them:
//  - "General": LogTransactionsToFile, ModbusType, and the TCP keys
//    (PlcTcpSettings.h);
//  - "ModbusServerConnection_RTU": the serial slave's line and Address;
//  - "Alarms": the three alarm bands;
//  - "Allow": whether the item map may be edited (read only).
// The link holds the settings in force; its settings window edits a copy.
#include "modbus/SerialSettings.h"
#include "plc/PlcTcpSettings.h"

#include <cstdint>

class TIniFile;

// The kind of PLC link; the items of the "Modbus Type" radio group are indexed by it.
enum TModbusType : std::uint8_t {
    mtRTU = 0, // serial Modbus RTU
    mtTCP = 1, // Modbus TCP
};

// The baud-rate item that means a custom rate.
constexpr int kCustomBaudIndex = modbus::brCustom;

// The alarm check's bands: how far a reading may be from its set-point (in
// the window, as the item map page's fields read back).
struct TAlarmBandSettings
{
    long double TempBand = 0.5;
    long double RFlowBand = 0.1;
    long double DFlowBand = 0.99;
    bool operator==(const TAlarmBandSettings &) const = default;
};

// Which edits of the item map the operator may make (all refused by default).
struct TItemMapPermissions
{
    bool Add = false;
    bool Edit = false;
    bool Remove = false;
    bool RemoveAll = false;
    bool operator==(const TItemMapPermissions &) const = default;
};

struct TPlcLinkSettings
{
    bool LogTransactionsToFile = false;
    TModbusType ModbusType = mtRTU;
    // The serial slave's line (its mode is always server).
    modbus::SerialSettings Serial;
    // The serial slave's address, 1 to 247.
    int Address = 1;
    // Whether the serial slave's writes of "CONC", "RT", "RF" and "DF" run
    // Apply as the TCP slave's do (ApplyWrites=1 in
    // "ModbusServerConnection_RTU"); off, they are only stored. Set by hand
    // in config.ini: the program never writes the key.
    bool ApplyWrites = false;
    TAlarmBandSettings Bands;
    TItemMapPermissions Allow;
    TPlcTcpSettings Tcp;
};

// Reads the settings into s, key by key in the order the link applies them:
// the file-logging flag, the link kind (a value beyond the last kind is the
// last one, a negative one the first), the serial line, the item-map
// permissions, the address, the bands and the TCP keys. A stored address
// outside 1 to 247 raises EIniValueError "Value must be between 1 and 247"
// naming the key and the file; what was read before it is in s, the bands
// and the TCP keys keep their values. A TCP key that does not parse raises
// as ReadPlcTcpSettings does.
void ReadPlcLinkSettings(const TIniFile &aIniFile, TPlcLinkSettings &s);
// "Add", "Edit", "Remove" and "RemoveAll" of section "Allow" (false when missing).
TItemMapPermissions ReadItemMapPermissions(const TIniFile &aIniFile);
// Writes every key but "Allow" (the custom baud rate only while chosen), the
// TCP keys last in "General".
void WritePlcLinkSettings(TIniFile &aIniFile, const TPlcLinkSettings &s);
