// The PLC link's start-up, status lines, settings dialog, server-address
// prompt and discard, with the serial slave on a pseudo-terminal line and the
// TCP slave on a free port.
#include "plclink_support.h"

#include "ptyline/PtyLine.h"

#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QtTest/QTest>

using namespace plclinktest;

namespace {

// The settings window's OK with "TCP/IP" chosen.
std::optional<TPlcLinkSettings> ChooseTcp(TPlcLinkSettings settings)
{
    // The settings come in by value, so only this copy changes, and the port, address and other
    // values in force go back as they were. A filled optional stands for OK.
    settings.ModbusType = mtTCP;
    return settings;
}

// Builds a TPlcLink over one item, CONC, with host callbacks that only record what the link asks
// of the main window. Nothing is opened in SetUp: a test writes its config file first and then
// starts the link, loads its settings or calls one of its commands, and reads the outcome from the
// two slaves, the log, the error list and the config file.
class PlcLinkStartup : public PlcLinkFixture
{
  protected:
    void SetUp() override
    {
        PlcLinkFixture::SetUp();
        // The stored 10.0 and maximum of 100 differ from the 12.5 and 81.25 that a successful
        // start publishes, so a test can tell whether publishing took place.
        writeItems({Record("CONC", 1, ikHoldingRegister, Dbl(10.0), Int(0), Int(100), true, true)});
        ASSERT_TRUE(line.open(nullptr));
        // The callbacks are in place before TPlcLink is built from host. The texts are kept apart
        // from the shown flag, so a test can check both that the box came up and that it was taken
        // down again.
        host.ShowWaitBox = [this](const QString &caption, const QString &label) {
            waitBox << caption << label;
            waitBoxShown = true;
        };
        host.HideWaitBox = [this] { waitBoxShown = false; };
        host.EnableAlarmTimer = [this] { alarmTimerEnabled = true; };
        host.CalcMaxOutputConc = [] { return 81.25; };
        link = std::make_unique<TPlcLink>(parts(), host);
    }

    // Replaces the whole config file. The first argument goes under [General] as it stands, so
    // several keys are passed with line breaks between them, as in "ModbusType=1\nTcpPort=1502";
    // the port goes to the serial section. The stream is a temporary and flushes at the end of its
    // statement, before the file closes.
    void writeConfig(const QString &general, const QString &port)
    {
        QFile f(ConfigFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream(&f) << "[General]\n"
                        << general << "\n[ModbusServerConnection_RTU]\nPort=" << port
                        << "\nBaudRate=14\nAddress=1\n";
    }

    // The lines from the first one that starts the start-up notice on.
    QStringList startupLines() const
    {
        // A null QString equals an empty one, so this finds the first empty line, the one that
        // opens the notice. Without one, indexOf gives -1 and mid returns the whole list, which
        // the comparisons in the tests then reject.
        const QStringList lines = logLines();
        return lines.mid(lines.indexOf(QString()));
    }

    ptyline::PtyLine line;
    // Caption and label of each wait box in turn; still empty means the start never got as far as
    // the wait.
    QStringList waitBox;
    bool waitBoxShown = false;
    bool alarmTimerEnabled = false;
};

TEST_F(PlcLinkStartup, OpensTheSerialSlaveAfterTheWaitAndPublishesConc)
{
    writeConfig(QStringLiteral("ModbusType=0"), line.serverPath());
    // Events run during the 5 s wait, with the wait box shown.
    int ticksDuringWait = 0;
    // The timer only fires if the wait lets events through, and a tick only counts while the box
    // is up. Five seconds at 100 ms give about 50 ticks; the test asks for 10, which leaves room
    // for a slow machine.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ticksDuringWait += waitBoxShown ? 1 : 0; });
    tick.start(100);

    ASSERT_TRUE(link->StartPlcLink());
    EXPECT_EQ(waitBox, (QStringList{"Initialising Modbus Remote Link...", "Modbus...."}));
    EXPECT_FALSE(waitBoxShown);
    EXPECT_GE(ticksDuringWait, 10);
    EXPECT_TRUE(connection.Active());
    EXPECT_FALSE(tcp.Active());
    // The whole list is compared, so the order counts as well: the logging notice, the opening,
    // then the status lines. The config has no LogTransactionsToFile key, hence "screen only".
    EXPECT_EQ(startupLines(), (QStringList{
                                  "",
                                  "*** Transactions are now being logged to screen only.",
                                  "",
                                  QStringLiteral("Opening Modbus connection on %1...").arg(line.serverPath()),
                                  "Modbus connection has been successfully opened.",
                                  "",
                                  QStringLiteral("Modbus connection: Opened [%1]").arg(line.serverPath()),
                                  "Local server address: 1",
                              }));
    EXPECT_TRUE(alarmTimerEnabled);
    // Publishing has to update the CONC item that was loaded, not add a second one beside it.
    ASSERT_EQ(map.Count(), 1);
    EXPECT_EQ(item(1)->Value, TVariant::Double(12.5));
    // The maximum is what the CalcMaxOutputConc callback returned, in place of the 100 in the item
    // file.
    EXPECT_EQ(item(1)->MaxValue, TVariant::Double(81.25));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(PlcLinkStartup, APortThatDoesNotExistLogsTheReasonAndShowsTheError)
{
    // A name in the test's own folder that is never created, so the opening fails whatever serial
    // ports the machine has.
    const QString missing = dir.filePath(QStringLiteral("ttyNone"));
    writeConfig(QStringLiteral("ModbusType=0\nLogTransactionsToFile=1"), missing);
    EXPECT_FALSE(link->StartPlcLink());
    EXPECT_FALSE(waitBoxShown);
    EXPECT_FALSE(alarmTimerEnabled);
    EXPECT_EQ(item(1)->Value, TVariant::Double(10.0)); // not published
    ASSERT_EQ(errors.size(), 1);
    // The box says why, as the log line does.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Failed to open Modbus connection. ")) &&
                errors[0].contains(missing))
        << errors[0].toStdString();
    const QStringList lines = startupLines();
    // The checks below go by position: 0 and 2 are empty, 1 is the logging notice, 3 the opening,
    // 4 the failure and 5 the empty line that closes it.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[1], QStringLiteral("*** Transactions are now being logged to both screen and file."));
    EXPECT_EQ(lines[3], QStringLiteral("Opening Modbus connection on %1...").arg(missing));
    EXPECT_TRUE(
        lines[4].startsWith(QStringLiteral("Failed to open Modbus connection. Could not open serial port")))
        << lines[4].toStdString();
    // The empty line has to be the last one: after a failed opening no status lines follow.
    EXPECT_EQ(lines.mid(5), QStringList{""});
}

// A stored value the link refuses stops the start-up before anything opens;
// the operator's box keeps the refusal's own text first and names the key,
// its section and the file on the next line.
TEST_F(PlcLinkStartup, ARefusedStoredValueNamesItsKeyAndFile)
{
    // Address is tried just outside both ends of 1 to 247. The last case gives a bind address
    // without a ModbusType key, so the check does not wait for TCP to be chosen in the file.
    const struct
    {
        const char *file, *message, *key, *section;
    } cases[] = {
        {"[ModbusServerConnection_RTU]\nAddress=0\n", "Value must be between 1 and 247", "Address",
         "ModbusServerConnection_RTU"},
        {"[ModbusServerConnection_RTU]\nAddress=248\n", "Value must be between 1 and 247", "Address",
         "ModbusServerConnection_RTU"},
        {"[General]\nModbusType=1\nTcpPort=70000\n", "Value must be between 1 and 65535", "TcpPort",
         "General"},
        {"[General]\nBindAddress=plant-pc\n", "'plant-pc' is not a valid bind address.", "BindAddress",
         "General"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QFile f(ConfigFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.file);
        f.close();
        // The same link is started again for each case, so the box of the case before has to go.
        // waitBox is never cleared, and its check therefore covers the earlier cases too.
        errors.clear();
        EXPECT_FALSE(link->StartPlcLink());
        ASSERT_EQ(errors.size(), 1);
        // Exactly two lines are expected, the refusal's own text and then the place of the key.
        // The path is written with the platform's separators, so the expected text has to convert
        // it as well.
        const QStringList lines = errors[0].split(QLatin1Char('\n'));
        EXPECT_EQ(lines, (QStringList{QLatin1String(c.message),
                                      QStringLiteral("Key %1 in section [%2] of %3")
                                          .arg(QLatin1String(c.key), QLatin1String(c.section),
                                               QDir::toNativeSeparators(ConfigFileName()))}));
        EXPECT_TRUE(waitBox.isEmpty()); // stopped before the wait and the opening
        EXPECT_FALSE(connection.Active());
        EXPECT_FALSE(tcp.Active());
        EXPECT_FALSE(alarmTimerEnabled);
    }
}

TEST_F(PlcLinkStartup, TcpListensOnTheConfiguredPortAndABusyPortSaysSo)
{
    // Listening on port 0 lets the system pick a free port. As long as the probe stays open that
    // port is taken, which is what the first start needs; closing it further down frees the same
    // number for the second.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
    const quint16 busy = probe.serverPort();
    // A port in use: the reason is in the log, the error box says the link failed.
    writeConfig(QStringLiteral("ModbusType=1\nTcpPort=%1").arg(busy), line.serverPath());
    EXPECT_FALSE(link->StartPlcLink());
    EXPECT_FALSE(tcp.Active());
    const QStringList failed = logLines().filter(QStringLiteral("Failed to open Modbus connection. "));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains(QStringLiteral("port %1").arg(busy)) &&
                failed[0].contains(QStringLiteral("in use")))
        << failed[0].toStdString();

    probe.close();
    // Without this the failure lines of the first start would still be in the log that the second
    // one is checked against.
    log.ClearLog();
    writeConfig(QStringLiteral("ModbusType=1\nTcpPort=%1").arg(busy), line.serverPath());
    // The link that has just failed is used again, so a failed start must leave nothing behind
    // that stops the next one.
    ASSERT_TRUE(link->StartPlcLink());
    EXPECT_TRUE(tcp.Active());
    EXPECT_EQ(tcp.BoundPort(), busy);
    EXPECT_FALSE(connection.Active());
    // The status line names the link in use.
    const QStringList lines = logLines();
    EXPECT_EQ(lines.last(), QStringLiteral("Modbus TCP server: listening on port %1").arg(busy));
}

TEST_F(PlcLinkStartup, AfterSwitchingToTcpBothSlavesServe)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
    const quint16 port = probe.serverPort();
    // The probe was only needed to find a free port number; it has to let go of it before the TCP
    // slave can listen there.
    probe.close();
    writeConfig(QStringLiteral("ModbusType=0\nTcpPort=%1").arg(port), line.serverPath());
    ASSERT_TRUE(link->StartPlcLink());
    ASSERT_TRUE(connection.Active());
    // The config starts with ModbusType=0, so only the change made by ChooseTcp brings up the TCP
    // slave. The serial one was opened by the start and has to stay open beside it.
    link->ShowModbusSettings(ChooseTcp);
    EXPECT_TRUE(tcp.Active());
    EXPECT_EQ(tcp.BoundPort(), port);
    EXPECT_TRUE(connection.Active());
    const QStringList lines = logLines();
    EXPECT_EQ(lines.last(), QStringLiteral("Modbus TCP server: listening on port %1").arg(port));
    QFile f(ConfigFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("ModbusType=1"));
}

TEST_F(PlcLinkStartup, ServerAddressRefusesBadEntriesAndSavesAGoodOne)
{
    struct Case
    {
        const char *entry;
        QString error; // empty: accepted
    };
    const QString range = QStringLiteral("Value must be between 1 and 247");
    // The accepted entry comes last: each refused one before it has to leave the address at 1, and
    // 247 would spoil that check. 300 is refused as out of range although it is a proper number,
    // while 12a gets a text of its own.
    const Case cases[] = {{"0", range},
                          {"248", range},
                          {"300", range},
                          {"12a", "'12a' is not a valid server address."},
                          {"247", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        log.ClearLog();
        QString error;
        // The refusal arrives as an exception; the error stays empty when nothing is thrown, which
        // is how the table marks an accepted entry.
        try {
            link->SetServerAddress(QString::fromLatin1(c.entry));
        } catch (const ETorvanError &e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error);
        if (c.error.isEmpty()) {
            // The new address has to reach both the running server and the link's settings, or the
            // two would disagree from here on.
            EXPECT_EQ(server.Address(), 247);
            EXPECT_EQ(link->Settings().Address, 247);
            EXPECT_EQ(logLines(), (QStringList{"Modbus connection: Closed", "Local server address: 247"}));
        } else {
            EXPECT_EQ(server.Address(), 1);
            EXPECT_EQ(link->Settings().Address, 1);
            // Flushed first, so that a line still held back would show up in the screen text. A
            // refused entry leaves the log empty; its reason travels in the exception alone.
            log.FlushMemo();
            EXPECT_EQ(log.ScreenText(), QString());
        }
    }
    QFile f(ConfigFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Address=247"));
}

TEST_F(PlcLinkStartup, DiscardAddsItsThreeLines)
{
    // The link has not been started here, so the three lines come without an open connection.
    link->DiscardTransactionsItemClick();
    EXPECT_EQ(logLines(), (QStringList{"", "*** Pending Modbus transactions are being discarded...", ""}));
}

TEST_F(PlcLinkStartup, ClosingLogsItsLinesUnlessTheWindowIsGoing)
{
    connection.setPort(line.serverPath());
    connection.Open();
    connection.Close();
    // The first three lines belong to Open: the opening, its success and an empty line.
    EXPECT_EQ(logLines().mid(3),
              (QStringList{"Closing Modbus connection...", "Modbus Connection has been closed.", ""}));
    log.ClearLog();
    connection.Open();
    // Has to come before Close, as the lines are written while the connection closes. The search
    // for "clos" without regard to case would catch both "Closing" and "closed".
    link->SetDestroying();
    connection.Close();
    EXPECT_EQ(logLines().filter(QStringLiteral("clos"), Qt::CaseInsensitive), QStringList{});
}

} // namespace

namespace {

TEST(PlcLinkClients, AllowedClientsTakesAddressesAndNetworks)
{
    struct Case
    {
        const char *list;
        const char *peer;
        bool allowed;
    };
    const Case cases[] = {
        {"", "10.1.2.3", true},
        {"192.168.1.10", "192.168.1.10", true},
        {"192.168.1.10", "192.168.1.11", false},
        {"10.0.0.0/8", "::ffff:10.2.3.4", true}, // IPv4 client of the dual-stack listener
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/8; 127.0.0.1", "::ffff:127.0.0.1", true},
        {"192.168.1.10, 192.168.2.0/24", "192.168.2.77", true},
        {"fe80::/10", "fe80::1", true},
        {"fe80::/10", "10.0.0.1", false},
        {"::1", "::1", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlcClientAllowed(QString::fromLatin1(c.list), QHostAddress(QString::fromLatin1(c.peer))),
                  c.allowed)
            << c.list << " / " << c.peer;
}

TEST_F(PlcLinkStartup, TheTcpKeysAreCheckedWhenRead)
{
    struct Case
    {
        QString general;
        QString error; // empty: read
        QString key;   // the key the error names
    };
    const Case cases[] = {
        {"TcpPort=1502\nBindAddress=127.0.0.1\nAllowedClients=10.0.0.0/8 192.168.1.5", {}, {}},
        {"TcpPort=0", "Value must be between 1 and 65535", "TcpPort"},
        {"TcpPort=70000", "Value must be between 1 and 65535", "TcpPort"},
        {"BindAddress=localhost", "'localhost' is not a valid bind address.", "BindAddress"},
        {"AllowedClients=10.0.0.1, 10.0.0.300", "'10.0.0.300' is not a valid client address or network.",
         "AllowedClients"},
        {"AllowedClients=10.0.0.0/40", "'10.0.0.0/40' is not a valid client address or network.",
         "AllowedClients"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.general.toStdString());
        writeConfig(c.general, line.serverPath());
        QString error;
        TPlcTcpSettings read;
        try {
            // The settings are read straight from the file without the link, so the exception
            // passes through UseIniFile to the catch below. read is new for each case and holds
            // nothing from the one before.
            UseIniFile(ConfigFileName(), [&](TIniFile &ini) { read = ReadPlcTcpSettings(ini); });
        } catch (const EIniValueError &e) {
            error = e.message();
        }
        EXPECT_EQ(error, c.error.isEmpty()
                             ? QString()
                             : QStringLiteral("%1\nKey %2 in section [General] of %3")
                                   .arg(c.error, c.key, QDir::toNativeSeparators(ConfigFileName())));
        if (c.error.isEmpty()) {
            EXPECT_EQ(read.TcpPort, 1502);
            EXPECT_EQ(read.BindAddress, QStringLiteral("127.0.0.1"));
            EXPECT_EQ(read.AllowedClients, QStringLiteral("10.0.0.0/8 192.168.1.5"));
        }
    }
    // Without the keys: port 502, every address, everyone.
    writeConfig(QString(), line.serverPath());
    TPlcTcpSettings defaults;
    UseIniFile(ConfigFileName(), [&](TIniFile &ini) { defaults = ReadPlcTcpSettings(ini); });
    EXPECT_EQ(defaults.TcpPort, 502);
    EXPECT_TRUE(defaults.BindAddress.isEmpty());
    EXPECT_TRUE(defaults.AllowedClients.isEmpty());
}

// A client outside AllowedClients is closed at once and logged with its
// address; the listener sits on the bind address.
TEST_F(PlcLinkStartup, AClientOutsideTheAllowedOnesIsClosedAndLogged)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    writeConfig(
        QStringLiteral("ModbusType=1\nTcpPort=%1\nBindAddress=127.0.0.1\nAllowedClients=10.9.9.9").arg(port),
        line.serverPath());
    ASSERT_TRUE(link->StartPlcLink());
    EXPECT_EQ(tcp.BindAddress(), QHostAddress(QStringLiteral("127.0.0.1")));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // The system completes the connection before the slave can look at the peer, so a refused
    // client is connected for a moment first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 30000));
    // A complete Modbus TCP request: transaction 1, protocol 0, six bytes to follow, unit 1,
    // function 3, one register from data address 0. For the TCP slave that is the item at address
    // 1, CONC, so a client that was let in would have had an answer.
    client.write(QByteArray::fromHex("000100000006010300000001"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 30000));
    // Closed without a single byte, not even a Modbus exception.
    EXPECT_EQ(client.readAll(), QByteArray());
    EXPECT_EQ(tcp.ConnectionCount(), 0);
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("Connection from 127.0.0.1 refused: not among the allowed clients")))
        << logLines().join('\n').toStdString();
    EXPECT_TRUE(applies.empty());
}

} // namespace

namespace {

// OK in the dialog saves first; a port that cannot be bound then leaves the
// reason in the log, the error box says the link failed, the status follows.
TEST_F(PlcLinkStartup, ABusyPortAfterOkKeepsTheSettingsAndLogsWhy)
{
    // Stays open to the end of the test, so the port is still taken when the dialog's choice is
    // carried out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::Any, 0));
    writeConfig(QStringLiteral("ModbusType=0\nTcpPort=%1").arg(probe.serverPort()), line.serverPath());
    link->LoadSettings(); // the window shows the settings in force, the TCP keys among them
    QString error;
    try {
        // The failure reaches the caller as an exception, and the same text has to be in the log.
        link->ShowModbusSettings(ChooseTcp);
    } catch (const ETorvanError &e) {
        error = e.message();
    }
    EXPECT_EQ(error, QStringLiteral("Failed to open Modbus connection. Could not listen for Modbus TCP on "
                                    "port %1: the port is in use by another program")
                         .arg(probe.serverPort()));
    EXPECT_FALSE(tcp.Active());
    const QStringList lines = logLines();
    // Keeps the position size - 3 below from going negative. The last three lines are the failure,
    // an empty line and the status.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(
        lines.mid(lines.size() - 3, 2),
        (QStringList{QStringLiteral("Failed to open Modbus connection. Could not listen for Modbus TCP on "
                                    "port %1: the port is in use by another program")
                         .arg(probe.serverPort()),
                     ""}));
    EXPECT_EQ(lines.last(), QStringLiteral("Modbus TCP server: Closed"));
    QFile f(ConfigFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file began with ModbusType=0, so the choice was saved although the opening failed.
    EXPECT_TRUE(f.readAll().contains("ModbusType=1"));
}

} // namespace
