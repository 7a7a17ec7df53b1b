#pragma once
// The TCP keys of section "General" of config.ini: where the PLC link's TCP
// slave listens and whom it serves.
#include <QHostAddress>
#include <QString>

class TIniFile;

// The TCP keys of section "General" of config.ini.
struct TPlcTcpSettings
{
    quint16 TcpPort = 502;
    // Empty: every local address.
    QString BindAddress;
    // Addresses or networks ("192.168.1.10", "10.0.0.0/8", "fe80::/10"),
    // separated by commas, semicolons or spaces; empty lets everyone in.
    QString AllowedClients;
    // Connections served at once; a client beyond them is turned away.
    int MaxConnections = 32;
    bool operator==(const TPlcTcpSettings &) const = default;
};

// The largest MaxConnections the program takes.
constexpr int kMaxTcpConnections = 1000;

// What is wrong with the settings: the key at fault and why, the first one
// in key order (TcpPort, BindAddress, AllowedClients, MaxConnections); an
// empty key when they are fine.
struct TPlcTcpProblem
{
    QString key;
    QString message;
};
TPlcTcpProblem CheckPlcTcpSettings(const TPlcTcpSettings &settings);
// The entry of a whole number from low to high, or a message saying why not
// ("'x' is not a valid integer value", "Value must be between 1 and 65535").
int TcpEntryNumber(const QString &text, int low, int high, QString *why);

// Reads the keys; raises EIniValueError, naming the key and the file, for a
// value it refuses (a port outside 1 to 65535, an address or network that
// does not parse, connections outside 1 to kMaxTcpConnections).
TPlcTcpSettings ReadPlcTcpSettings(const TIniFile &aIniFile);
// Writes the four keys.
void WritePlcTcpSettings(TIniFile &aIniFile, const TPlcTcpSettings &settings);
// True when the address may use the TCP slave under the AllowedClients list
// (an IPv4 client of the dual-stack listener counts by its IPv4 form).
bool PlcClientAllowed(const QString &allowedClients, const QHostAddress &address);
// A peer's address as the log shows it: an IPv4 client of the dual-stack
// listener in its IPv4 form.
QString PeerText(const QHostAddress &address);
