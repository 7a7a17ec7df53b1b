#include "plc/PlcTcpSettings.h"

#include "settings/IniFile.h"

#include <QRegularExpression>

namespace {

const QString kGeneral = QStringLiteral("General");

// One entry of AllowedClients: an address, or a network as address/prefix.
bool ValidClientEntry(const QString &entry)
{
    return entry.contains(QLatin1Char('/')) ? QHostAddress::parseSubnet(entry).second >= 0
                                            : !QHostAddress(entry).isNull();
}

QStringList ClientEntries(const QString &allowedClients)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return allowedClients.split(separators, Qt::SkipEmptyParts);
}

} // namespace

QString PeerText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

int TcpEntryNumber(const QString &text, int low, int high, QString *why)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        *why = QStringLiteral("'%1' is not a valid integer value").arg(text);
        return 0;
    }
    if (value < low || value > high) {
        *why = QStringLiteral("Value must be between %1 and %2").arg(low).arg(high);
        return 0;
    }
    why->clear();
    return static_cast<int>(value);
}

TPlcTcpProblem CheckPlcTcpSettings(const TPlcTcpSettings &settings)
{
    if (settings.TcpPort < 1)
        return {QStringLiteral("TcpPort"),
                QStringLiteral("Value must be between %1 and %2").arg(1).arg(65535)};
    if (!settings.BindAddress.isEmpty() && QHostAddress(settings.BindAddress).isNull())
        return {QStringLiteral("BindAddress"),
                QStringLiteral("'%1' is not a valid bind address.").arg(settings.BindAddress)};
    for (const QString &entry : ClientEntries(settings.AllowedClients))
        if (!ValidClientEntry(entry))
            return {QStringLiteral("AllowedClients"),
                    QStringLiteral("'%1' is not a valid client address or network.").arg(entry)};
    if (settings.MaxConnections < 1 || settings.MaxConnections > kMaxTcpConnections)
        return {QStringLiteral("MaxConnections"),
                QStringLiteral("Value must be between %1 and %2").arg(1).arg(kMaxTcpConnections)};
    return {};
}

TPlcTcpSettings ReadPlcTcpSettings(const TIniFile &aIniFile)
{
    TPlcTcpSettings settings;
    const QString tcpPort = QStringLiteral("TcpPort");
    const int port = aIniFile.ReadInteger(kGeneral, tcpPort, 502);
    if (port < 1 || port > 65535)
        RefuseIniValue(aIniFile, kGeneral, tcpPort,
                       QStringLiteral("Value must be between %1 and %2").arg(1).arg(65535));
    settings.TcpPort = quint16(port);
    settings.BindAddress = aIniFile.ReadString(kGeneral, QStringLiteral("BindAddress"), QString()).trimmed();
    settings.AllowedClients =
        aIniFile.ReadString(kGeneral, QStringLiteral("AllowedClients"), QString()).trimmed();
    settings.MaxConnections = aIniFile.ReadInteger(kGeneral, QStringLiteral("MaxConnections"), 32);
    const TPlcTcpProblem problem = CheckPlcTcpSettings(settings);
    if (!problem.key.isEmpty())
        RefuseIniValue(aIniFile, kGeneral, problem.key, problem.message);
    return settings;
}

void WritePlcTcpSettings(TIniFile &aIniFile, const TPlcTcpSettings &settings)
{
    aIniFile.WriteInteger(kGeneral, QStringLiteral("TcpPort"), settings.TcpPort);
    aIniFile.WriteString(kGeneral, QStringLiteral("BindAddress"), settings.BindAddress);
    aIniFile.WriteString(kGeneral, QStringLiteral("AllowedClients"), settings.AllowedClients);
    aIniFile.WriteInteger(kGeneral, QStringLiteral("MaxConnections"), settings.MaxConnections);
}

bool PlcClientAllowed(const QString &allowedClients, const QHostAddress &address)
{
    const QStringList entries = ClientEntries(allowedClients);
    if (entries.isEmpty())
        return true;
    // An IPv4 client reaching the dual-stack listener shows as ::ffff:a.b.c.d.
    bool isV4 = false;
    const QHostAddress v4(address.toIPv4Address(&isV4));
    for (const QString &entry : entries) {
        if (entry.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (subnet.second >= 0 && (address.isInSubnet(subnet) || (isV4 && v4.isInSubnet(subnet))))
                return true;
        } else {
            const QHostAddress allowed(entry);
            if (!allowed.isNull() &&
                (allowed.isEqual(address, QHostAddress::TolerantConversion) || (isV4 && allowed == v4)))
                return true;
        }
    }
    return false;
}
