#include "plc/PlcLinkSettings.h"

#include "settings/IniFile.h"

#include <algorithm>

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kRtu = QStringLiteral("ModbusServerConnection_RTU");
const QString kAlarms = QStringLiteral("Alarms");
const QString kAllow = QStringLiteral("Allow");

} // namespace

TItemMapPermissions ReadItemMapPermissions(const TIniFile &aIniFile)
{
    TItemMapPermissions allow;
    allow.Add = aIniFile.ReadBool(kAllow, QStringLiteral("Add"), false);
    allow.Edit = aIniFile.ReadBool(kAllow, QStringLiteral("Edit"), false);
    allow.Remove = aIniFile.ReadBool(kAllow, QStringLiteral("Remove"), false);
    allow.RemoveAll = aIniFile.ReadBool(kAllow, QStringLiteral("RemoveAll"), false);
    return allow;
}

void ReadPlcLinkSettings(const TIniFile &aIniFile, TPlcLinkSettings &s)
{
    s.LogTransactionsToFile = aIniFile.ReadBool(kGeneral, QStringLiteral("LogTransactionsToFile"), false);
    // The radio group chooses the last item for an index beyond it; a
    // negative value (a damaged file) is taken as the first.
    s.ModbusType = static_cast<TModbusType>(
        std::clamp(aIniFile.ReadInteger(kGeneral, QStringLiteral("ModbusType"), 0), int(mtRTU), int(mtTCP)));

    modbus::SerialSettings &c = s.Serial;
    c.baudRate = aIniFile.ReadInteger(kRtu, QStringLiteral("BaudRate"), modbus::br19200);
    if (c.baudRate == kCustomBaudIndex)
        c.customBaudRate =
            static_cast<std::uint32_t>(aIniFile.ReadInteger(kRtu, QStringLiteral("CustomBaudRate"), 19200));
    c.dataBits = aIniFile.ReadInteger(kRtu, QStringLiteral("DataBits"), modbus::db8);
    c.dtrEnabled = aIniFile.ReadBool(kRtu, QStringLiteral("DTREnabled"), true);
    c.flowControl = aIniFile.ReadInteger(kRtu, QStringLiteral("FlowControl"), modbus::flNone);
    c.parity = aIniFile.ReadInteger(kRtu, QStringLiteral("Parity"), modbus::psEven);
    c.port = aIniFile.ReadString(kRtu, QStringLiteral("Port"), QStringLiteral("COM1"));
    c.rtsEnabled = aIniFile.ReadBool(kRtu, QStringLiteral("RTSEnabled"), true);
    c.sendTimeout =
        static_cast<std::uint32_t>(aIniFile.ReadInteger(kRtu, QStringLiteral("SendTimeout"), 1000));
    c.silentInterval =
        static_cast<std::uint32_t>(aIniFile.ReadInteger(kRtu, QStringLiteral("SilentInterval"), 4));
    c.stopBits = aIniFile.ReadInteger(kRtu, QStringLiteral("StopBits"), modbus::sb1);
    c.threadPriority = aIniFile.ReadInteger(kRtu, QStringLiteral("ThreadPriority"), modbus::tpNormal);

    // The permissions are read whatever happens to the address: a damaged
    // address must not leave editing open that the file forbids.
    s.Allow = ReadItemMapPermissions(aIniFile);

    const QString address = QStringLiteral("Address");
    const int value = aIniFile.ReadInteger(kRtu, address, 1);
    if (value < 1 || value > 247)
        RefuseIniValue(aIniFile, kRtu, address,
                       QStringLiteral("Value must be between %1 and %2").arg(1).arg(247));
    s.Address = value;
    s.ApplyWrites = aIniFile.ReadBool(kRtu, QStringLiteral("ApplyWrites"), false);

    s.Bands.TempBand = aIniFile.ReadFloat(kAlarms, QStringLiteral("TempBand"), 0.5);
    s.Bands.RFlowBand = aIniFile.ReadFloat(kAlarms, QStringLiteral("RFlowBand"), 0.1);
    s.Bands.DFlowBand = aIniFile.ReadFloat(kAlarms, QStringLiteral("DFlowBand"), 0.99);

    s.Tcp = ReadPlcTcpSettings(aIniFile);
}

void WritePlcLinkSettings(TIniFile &aIniFile, const TPlcLinkSettings &s)
{
    aIniFile.WriteBool(kGeneral, QStringLiteral("LogTransactionsToFile"), s.LogTransactionsToFile);
    aIniFile.WriteInteger(kGeneral, QStringLiteral("ModbusType"), s.ModbusType);
    WritePlcTcpSettings(aIniFile, s.Tcp);

    const modbus::SerialSettings &c = s.Serial;
    aIniFile.WriteInteger(kRtu, QStringLiteral("BaudRate"), c.baudRate);
    if (c.baudRate == kCustomBaudIndex)
        aIniFile.WriteInteger(kRtu, QStringLiteral("CustomBaudRate"), static_cast<int>(c.customBaudRate));
    aIniFile.WriteInteger(kRtu, QStringLiteral("DataBits"), c.dataBits);
    aIniFile.WriteBool(kRtu, QStringLiteral("DTREnabled"), c.dtrEnabled);
    aIniFile.WriteInteger(kRtu, QStringLiteral("FlowControl"), c.flowControl);
    aIniFile.WriteInteger(kRtu, QStringLiteral("Parity"), c.parity);
    aIniFile.WriteString(kRtu, QStringLiteral("Port"), c.port);
    aIniFile.WriteBool(kRtu, QStringLiteral("RTSEnabled"), c.rtsEnabled);
    aIniFile.WriteInteger(kRtu, QStringLiteral("SendTimeout"), static_cast<int>(c.sendTimeout));
    aIniFile.WriteInteger(kRtu, QStringLiteral("SilentInterval"), static_cast<int>(c.silentInterval));
    aIniFile.WriteInteger(kRtu, QStringLiteral("StopBits"), c.stopBits);
    aIniFile.WriteInteger(kRtu, QStringLiteral("ThreadPriority"), c.threadPriority);
    aIniFile.WriteInteger(kRtu, QStringLiteral("Address"), s.Address);

    aIniFile.WriteFloat(kAlarms, QStringLiteral("TempBand"), static_cast<double>(s.Bands.TempBand));
    aIniFile.WriteFloat(kAlarms, QStringLiteral("RFlowBand"), static_cast<double>(s.Bands.RFlowBand));
    aIniFile.WriteFloat(kAlarms, QStringLiteral("DFlowBand"), static_cast<double>(s.Bands.DFlowBand));
}
