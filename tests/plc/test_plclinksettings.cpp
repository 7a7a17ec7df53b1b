// The PLC link's settings in config.ini: every key written in its order and
// read back into the same value.
#include "plc/PlcLinkSettings.h"

#include "settings/FilesFolder.h"
#include "settings/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class PlcLinkSettingsFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
    }
    void TearDown() override { SetProgramFolder(QString()); }

    QStringList lines() const
    {
        QFile f(ConfigFileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll())
            .replace(QLatin1String("\r\n"), QLatin1String("\n"))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
};

TEST_F(PlcLinkSettingsFile, WritesTheKeysInOrderAndReadsThemBack)
{
    TPlcLinkSettings s;
    s.ModbusType = mtTCP;
    s.Serial.baudRate = modbus::brCustom;
    s.Serial.customBaudRate = 31250;
    s.Serial.dataBits = modbus::db7;
    s.Serial.dtrEnabled = false;
    s.Serial.flowControl = modbus::flRtsToggle;
    s.Serial.parity = modbus::psOdd;
    s.Serial.port = QStringLiteral("ttyUSB1");
    s.Serial.rtsEnabled = true;
    s.Serial.sendTimeout = 4294967295u;
    s.Serial.silentInterval = 5;
    s.Serial.stopBits = modbus::sb2;
    s.Serial.threadPriority = modbus::tpHigher;
    s.Address = 247;
    s.Bands = {0.75L, 0.2L, 1.0L};
    UseIniFile(ConfigFileName(), [&](TIniFile &ini) { WritePlcLinkSettings(ini, s); });
    EXPECT_EQ(lines(), (QStringList{"[General]",         "LogTransactionsToFile=0",
                                    "ModbusType=1",      "TcpPort=502",
                                    "BindAddress=",      "AllowedClients=",
                                    "MaxConnections=32", "[ModbusServerConnection_RTU]",
                                    "BaudRate=15",       "CustomBaudRate=31250",
                                    "DataBits=0",        "DTREnabled=0",
                                    "FlowControl=1",     "Parity=1",
                                    "Port=ttyUSB1",      "RTSEnabled=1",
                                    "SendTimeout=-1",    "SilentInterval=5",
                                    "StopBits=1",        "ThreadPriority=4",
                                    "Address=247",       "[Alarms]",
                                    "TempBand=0.75",     "RFlowBand=0.2",
                                    "DFlowBand=1"}));

    TPlcLinkSettings back;
    UseIniFile(ConfigFileName(), [&](TIniFile &ini) { ReadPlcLinkSettings(ini, back); });
    EXPECT_EQ(back.ModbusType, mtTCP);
    EXPECT_EQ(back.Serial.customBaudRate, 31250u);
    EXPECT_EQ(back.Serial.sendTimeout, 4294967295u);
    EXPECT_EQ(back.Serial.port, QStringLiteral("ttyUSB1"));
    EXPECT_EQ(back.Address, 247);
    EXPECT_EQ(static_cast<double>(back.Bands.TempBand), 0.75);

    // Without the custom rate the key is not written.
    s.Serial.baudRate = modbus::br9600;
    QFile::remove(ConfigFileName());
    UseIniFile(ConfigFileName(), [&](TIniFile &ini) { WritePlcLinkSettings(ini, s); });
    EXPECT_FALSE(lines().join('\n').contains(QStringLiteral("CustomBaudRate")));
    EXPECT_TRUE(lines().contains(QStringLiteral("BaudRate=6")));
}

} // namespace
