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
};

// Reads the keys; raises EIniValueError, naming the key and the file, for a
// value it refuses (a port outside 1 to 65535, an address or network that
// does not parse).
TPlcTcpSettings ReadPlcTcpSettings(const TIniFile &aIniFile);
// True when the address may use the TCP slave under the AllowedClients list
// (an IPv4 client of the dual-stack listener counts by its IPv4 form).
bool PlcClientAllowed(const QString &allowedClients, const QHostAddress &address);
// A peer's address as the log shows it: an IPv4 client of the dual-stack
// listener in its IPv4 form.
QString PeerText(const QHostAddress &address);
