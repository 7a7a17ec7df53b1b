/*
 * Joins a serial Modbus slave and a TCP slave to one shared item map, opens the one the settings
 * choose, and hands the PLC's writes of certain tags to the host program. Start-up runs
 * StartPlcLink, MbusInitialise, OpenChosenLink and FinishStart in that order: settings first, then
 * the stored items, then the set-points and alarms of now, and the line last. A request comes in
 * through the handlers the constructor installs and passes a register map into the item map, with
 * its saves gathered in a batch. Changed tagged values then go to ApplyPlcWrites, which queues
 * them so that one Apply runs at a time.
 */
#include "plc/PlcLink.h"

#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"
#include "calc/PlcRequestScope.h"
#include "modbus/Delay.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "plc/ServerItemMap.h"
#include "plc/TransactionLog.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"

#include <QStringList>
#include <cmath>
#include <exception>

using namespace modbus;

namespace {

const QString kFailedToOpen = QStringLiteral("Failed to open Modbus connection");

// The error box of a link that would not open: the log line's text, why included.
QString FailedToOpenText(const QString &reason)
{
    return reason.isEmpty() ? kFailedToOpen : QStringLiteral("%1. %2").arg(kFailedToOpen, reason.trimmed());
}

} // namespace

// Ends the batch by an explicit call, so that a save that fails becomes an error box here and does
// not turn into a failure of the PLC request or of the start-up step that made the batch.
void TPlcLink::EndSaveBatch(TServerItemMap::TBatch &batch)
{
    try {
        batch.End();
    } catch (const std::exception &e) {
        // The map keeps the values; the next save tries again.
        ShowError(ExceptionText(e));
    }
}

// Wraps the handling of one TCP request. The TCP slave makes a single call per request, so scope
// and batch can live on the stack here; the serial slave makes several and keeps its batch in
// m_serialBatch instead.
template <class F> void TPlcLink::ServeTcp(F &&handler)
{
    // The status shows the second of the last request: one signal a second
    // at most, however many requests come.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Whole seconds are compared, not the time between requests: 5999 ms and 6000 ms give 5 and 6
    // and signal, while 6000 ms and 6999 ms both give 6 and do not.
    const bool newSecond = now / 1000 != m_lastRequestMs / 1000;
    // Stored before the signal, so that a slot that calls Status() at once reads the time of this
    // request.
    m_lastRequestMs = now;
    if (newSecond)
        emit StatusChanged();
    TPlcRequestScope scope;
    // Declared after the scope and so destroyed before it: whatever the batch still does on its
    // way out happens inside the request scope, also when the handler throws.
    TServerItemMap::TBatch batch(m_map);
    handler();
    EndSaveBatch(batch);
}

// Connection, server and TCP slave may each be null; their handlers are then not installed. The
// two register maps are separate adapters over the same item map, so a value written over one link
// is what the other one reads.
TPlcLink::TPlcLink(const TPlcLinkParts &parts, TPlcLinkHost host, QObject *parent)
    : QObject(parent), m_connection(parts.connection), m_map(parts.map), m_log(parts.log),
      m_server(parts.server), m_tcp(parts.tcp), m_serialMap(TRegisterMap::rmSerial, parts.map, parts.log),
      m_tcpMap(TRegisterMap::rmTcp, parts.map, parts.log), m_host(std::move(host))
{
    // The serial slave asks and stores address by address, and each call opens its own request
    // scope. What has to last for the whole request (batch, old values, pending writes) is kept in
    // members until OnRequestDone.
    if (TModbusServer *server = parts.server) {
        server->OnAcceptCommand = [this](TModbusServer *s, std::uint8_t c, bool &a) {
            TPlcRequestScope scope;
            ModbusServer1AcceptCommand(s, c, a);
        };
        server->OnCanReadCoil = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadCoil(s, a, r);
        };
        server->OnCanReadDiscreteInput = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadDiscreteInput(s, a, r);
        };
        server->OnCanReadHoldingRegister = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadHoldingRegister(s, a, r);
        };
        server->OnCanReadInputRegister = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadInputRegister(s, a, r);
        };
        server->OnCanWriteCoil = [this](TModbusServer *s, std::uint16_t a, bool v, TItemWriteStatus &r) {
            TPlcRequestScope scope;
            ModbusServer1CanWriteCoil(s, a, v, r);
        };
        server->OnCanWriteHoldingRegister = [this](TModbusServer *s, std::uint16_t a, std::uint16_t v,
                                                   TItemWriteStatus &r) {
            TPlcRequestScope scope;
            ModbusServer1CanWriteHoldingRegister(s, a, v, r);
        };
        server->OnGetCoilValue = [this](TModbusServer *s, std::uint16_t a, bool &v) {
            TPlcRequestScope scope;
            ModbusServer1GetCoilValue(s, a, v);
        };
        server->OnGetDiscreteInputValue = [this](TModbusServer *s, std::uint16_t a, bool &v) {
            TPlcRequestScope scope;
            ModbusServer1GetDiscreteInputValue(s, a, v);
        };
        server->OnGetHoldingRegisterValue = [this](TModbusServer *s, std::uint16_t a, std::uint16_t &v) {
            TPlcRequestScope scope;
            ModbusServer1GetHoldingRegisterValue(s, a, v);
        };
        server->OnGetInputRegisterValue = [this](TModbusServer *s, std::uint16_t a, std::uint16_t &v) {
            TPlcRequestScope scope;
            ModbusServer1GetInputRegisterValue(s, a, v);
        };
        server->OnSetCoilValue = [this](TModbusServer *s, std::uint16_t a, bool v) {
            TPlcRequestScope scope;
            ModbusServer1SetCoilValue(s, a, v);
        };
        server->OnSetHoldingRegisterValue = [this](TModbusServer *s, std::uint16_t a, std::uint16_t v) {
            TPlcRequestScope scope;
            ModbusServer1SetHoldingRegisterValue(s, a, v);
        };
        server->OnRegistersWritten = [this](TModbusServer *s) {
            TPlcRequestScope scope;
            ModbusServer1RegistersWritten(s);
        };
        server->OnRequestDone = [this](TModbusServer *s) {
            TPlcRequestScope scope;
            ModbusServer1RequestDone(s);
        };
    }
    // The last argument of UnusableValue tells the links apart: a serial write is checked only
    // while ApplyWrites is on, a TCP write regardless of it.
    m_serialMap.SetValueCheck(
        [this](const TServerItem &item, double value) { return UnusableValue(item, value, true); });
    m_tcpMap.SetValueCheck(
        [this](const TServerItem &item, double value) { return UnusableValue(item, value, false); });
    // Only the interval is set here. The timer starts when OpenChosenLink fails on the TCP slave,
    // and runs until a try succeeds or RetryTcp finds nothing left to do.
    m_tcpRetry.setInterval(kTcpRetryMs);
    connect(&m_tcpRetry, &QTimer::timeout, this, &TPlcLink::RetryTcp);
    // Signal tied to signal: code that emits SettingsChanged needs no StatusChanged of its own for
    // the settings shown in the status.
    connect(this, &TPlcLink::SettingsChanged, this, &TPlcLink::StatusChanged);
    if (TIdModBusServer *tcp = parts.tcp) {
        tcp->OnReadCoils = [this](const TIdContext &s, int r, int c, TModBitData &d,
                                  const TModBusRequestBuffer &b,
                                  std::uint8_t &e) { ServeTcp([&] { msrPLCReadCoils(s, r, c, d, b, e); }); };
        tcp->OnReadDiscreteInputs = [this](const TIdContext &s, int r, int c, TModBitData &d,
                                           const TModBusRequestBuffer &b, std::uint8_t &e) {
            ServeTcp([&] { msrPLCReadDiscreteInputs(s, r, c, d, b, e); });
        };
        tcp->OnReadHoldingRegisters = [this](const TIdContext &s, int r, int c, TModRegisterData &d,
                                             const TModBusRequestBuffer &b, std::uint8_t &e) {
            ServeTcp([&] { msrPLCReadHoldingRegisters(s, r, c, d, b, e); });
        };
        tcp->OnReadInputRegisters = [this](const TIdContext &s, int r, int c, TModRegisterData &d,
                                           const TModBusRequestBuffer &b, std::uint8_t &e) {
            ServeTcp([&] { msrPLCReadInputRegisters(s, r, c, d, b, e); });
        };
        tcp->OnWriteCoils = [this](const TIdContext &s, int r, int c, const TModBitData &d,
                                   const TModBusRequestBuffer &b, std::uint8_t &e) {
            ServeTcp([&] { msrPLCWriteCoils(s, r, c, d, b, e); });
        };
        tcp->OnWriteRegisters = [this](const TIdContext &s, int r, int c, const TModRegisterData &d,
                                       const TModBusRequestBuffer &b, std::uint8_t &e) {
            ServeTcp([&] { msrPLCWriteRegisters(s, r, c, d, b, e); });
        };
        connect(tcp, &TIdModBusServer::ConnectionCountChanged, this, &TPlcLink::StatusChanged);
        // The list is read from m_settings at the moment a client connects, so a list changed by
        // ReloadSettings counts from the next connection on, without reopening the slave.
        tcp->OnAcceptConnection = [this](const TIdContext &peer) {
            if (PlcClientAllowed(m_settings.Tcp.AllowedClients, peer.PeerAddress))
                return true;
            LogLine(QStringLiteral("Connection from %1 refused: not among the allowed clients")
                        .arg(PeerText(peer.PeerAddress)));
            return false;
        };
    }
    if (TModbusConnection *connection = parts.connection) {
        // These are Qt connections with this object as their context, so Qt drops them when the
        // link is destroyed. The plain function handlers above have no such tie and are cleared in
        // the destructor.
        connect(connection, &TModbusConnection::OnBeforeOpen, this, [this](TModbusConnection *c) {
            LogLine(QStringLiteral("Opening Modbus connection on %1...").arg(c->Port()));
        });
        connect(connection, &TModbusConnection::OnAfterOpen, this, [this](TModbusConnection *) {
            // The line break at the end leaves a blank line in the log; LogLine trims it off for
            // the host's status line.
            LogLine(QStringLiteral("Modbus connection has been successfully opened.\r\n"));
            emit StatusChanged();
        });
        connect(connection, &TModbusConnection::OnBeforeClose, this, [this](TModbusConnection *) {
            if (!m_destroying)
                LogLine(QStringLiteral("Closing Modbus connection..."));
        });
        connect(connection, &TModbusConnection::OnAfterClose, this, [this](TModbusConnection *) {
            if (!m_destroying) {
                LogLine(QStringLiteral("Modbus Connection has been closed.\r\n"));
                emit StatusChanged();
            }
        });
        // The flag of LogFrame is the direction: false for a received frame, true for a sent one.
        connect(connection, &TModbusConnection::OnFrameReceive, this,
                [this](TModbusConnection *, const QByteArray &data) {
                    if (m_log)
                        m_log->LogFrame(data, false);
                });
        connect(connection, &TModbusConnection::OnFrameSend, this,
                [this](TModbusConnection *, const QByteArray &data) {
                    if (m_log)
                        m_log->LogFrame(data, true);
                });
    }
}

TPlcLink::~TPlcLink()
{
    // The slaves may outlive the link: leave no handler that points here.
    if (m_server) {
        // The list mirrors the constructor: a handler added there needs its line here too, or the
        // slave would call into a destroyed object.
        m_server->OnAcceptCommand = nullptr;
        m_server->OnCanReadCoil = nullptr;
        m_server->OnCanReadDiscreteInput = nullptr;
        m_server->OnCanReadHoldingRegister = nullptr;
        m_server->OnCanReadInputRegister = nullptr;
        m_server->OnCanWriteCoil = nullptr;
        m_server->OnCanWriteHoldingRegister = nullptr;
        m_server->OnGetCoilValue = nullptr;
        m_server->OnGetDiscreteInputValue = nullptr;
        m_server->OnGetHoldingRegisterValue = nullptr;
        m_server->OnGetInputRegisterValue = nullptr;
        m_server->OnSetCoilValue = nullptr;
        m_server->OnSetHoldingRegisterValue = nullptr;
        m_server->OnRegistersWritten = nullptr;
        m_server->OnRequestDone = nullptr;
    }
    if (m_tcp) {
        m_tcp->OnReadCoils = nullptr;
        m_tcp->OnReadDiscreteInputs = nullptr;
        m_tcp->OnReadHoldingRegisters = nullptr;
        m_tcp->OnReadInputRegisters = nullptr;
        m_tcp->OnWriteCoils = nullptr;
        m_tcp->OnWriteRegisters = nullptr;
        m_tcp->OnAcceptConnection = nullptr;
    }
}

// Writes to the log and to the host's status line, either of which may be absent. Empty text is a
// blank separator for the log and leaves the status line as it was.
void TPlcLink::LogLine(const QString &text)
{
    if (m_log)
        m_log->LogString(text);
    if (m_host.StatusLine && !text.isEmpty())
        m_host.StatusLine(text.trimmed());
}

// Builds a snapshot for the chosen kind of link; the other kind is not looked at. With a null
// slave or connection the link counts as closed, and the port comes from the settings.
TPlcLinkStatus TPlcLink::Status() const
{
    TPlcLinkStatus s;
    s.inUse = true;
    s.starting = m_starting;
    s.kind = m_settings.ModbusType;
    if (s.kind == mtTCP) {
        const TIdModBusServer *tcp = m_tcp;
        s.open = tcp && tcp->Active();
        // While listening, the port really bound is shown; while closed, the one that would be
        // tried.
        s.tcpPort = s.open ? tcp->BoundPort() : m_settings.Tcp.TcpPort;
        s.clients = tcp ? tcp->ConnectionCount() : 0;
        // Zero means that no request has come yet, and lastRequest then stays unset. ServeTcp
        // alone moves this time, so the serial branch reports none.
        if (m_lastRequestMs > 0)
            s.lastRequest = QDateTime::fromMSecsSinceEpoch(m_lastRequestMs, Qt::UTC);
    } else {
        const TModbusConnection *connection = m_connection;
        s.port = connection ? connection->Port() : m_settings.Serial.port;
        s.open = connection && connection->Active();
        if (connection && !connection->LostReason().isEmpty())
            s.closedReason = connection->LostReason();
    }
    // The error of the last opening is a fallback: the reason for which an open line was lost,
    // when there is one, goes first.
    if (!s.open && s.closedReason.isEmpty())
        s.closedReason = m_openError;
    return s;
}

void TPlcLink::ShowError(const QString &text)
{
    if (m_host.ShowError)
        m_host.ShowError(text);
}

// Writes from m_settings, so a caller has to put its new values there before it calls this.
void TPlcLink::SaveSettings()
{
    UseIniFile(ConfigFileName(), [this](TIniFile &ini) { WritePlcLinkSettings(ini, m_settings); });
}

// Brings a connection to the given settings and leaves it open if it was open. A new parity alone
// is set on the running line; a new port closes it, sets everything and opens it again. A closed
// connection stays closed.
void ApplySerialSettings(TModbusConnection &connection, const modbus::SerialSettings &c)
{
    // The connection refuses these four while open: only a change of one of
    // them needs the line closed and opened again.
    const bool reopen = connection.Active() &&
                        (c.port != connection.Port() || c.flowControl != connection.FlowControl() ||
                         c.dtrEnabled != connection.DTREnabled() || c.rtsEnabled != connection.RTSEnabled());
    if (reopen)
        connection.Close();
    try {
        connection.setPort(c.port);
        connection.setBaudRate(c.baudRate);
        // baudRate is the index of an item, not a rate. The custom rate is passed on only with the
        // custom item, so otherwise the connection keeps the custom rate it had.
        if (c.baudRate == kCustomBaudIndex)
            connection.setCustomBaudRate(c.customBaudRate);
        connection.setDataBits(c.dataBits);
        connection.setParity(c.parity);
        connection.setStopBits(c.stopBits);
        connection.setFlowControl(c.flowControl);
        connection.setDTREnabled(c.dtrEnabled);
        connection.setRTSEnabled(c.rtsEnabled);
        connection.setSilentInterval(c.silentInterval);
        connection.setThreadPriority(c.threadPriority);
        connection.setSendTimeout(c.sendTimeout);
    } catch (...) {
        // The line is opened again even when a setting was refused, with the settings taken up to
        // that point, so that a bad entry does not cut off the PLC. The caller still gets the
        // error, unless Open throws one of its own first.
        if (reopen)
            connection.Open();
        throw;
    }
    if (reopen)
        connection.Open();
}

// ---------------------------------------------------------------------------
// Start-up and status.

bool TPlcLink::StartPlcLink()
{
    // A failed start is shown to the operator and returned as false, not thrown. The rest of the
    // start is owed only if the TCP retry timer runs by then; after a failed serial opening or a
    // refused setting nothing is owed.
    try {
        MbusInitialise();
    } catch (const std::exception &e) {
        // A TCP slave that tries again finishes the start once it listens.
        m_startOwed = m_tcpRetry.isActive();
        ShowError(ExceptionText(e));
        return false;
    }
    FinishStart();
    return true;
}

// The part of the start that waits for a working link. It runs from StartPlcLink, or later from
// RetryTcp or ShowModbusSettings when it was owed. Clearing the flag first keeps it from being run
// a second time.
void TPlcLink::FinishStart()
{
    m_startOwed = false;
    if (m_host.EnableAlarmTimer)
        m_host.EnableAlarmTimer();
    // OutputConc is the condition for the whole block: without it the maximum, the uncertainty and
    // the delivered value are not published either, even when the host supplies them.
    if (m_map && m_host.OutputConc) {
        // One save for both.
        TServerItemMap::TBatch batch(m_map);
        m_map->Publish(TPlcItem::Conc, TVariant::Double(m_host.OutputConc()), itValue);
        if (m_host.CalcMaxOutputConc)
            m_map->Publish(TPlcItem::Conc, TVariant::Double(m_host.CalcMaxOutputConc()), itMaxVal);
        if (m_host.OutputUncertainty)
            m_map->Publish(TPlcItem::ConcU, TVariant::Double(m_host.OutputUncertainty()), itValue);
        if (m_host.DeliveredConc)
            m_map->Publish(TPlcItem::ConcM, TVariant::Double(m_host.DeliveredConc()), itValue);
        EndSaveBatch(batch);
    }
}

// Opens the chosen slave and keeps the outcome: the error text for Status(), and for TCP a retry
// timer. The error is passed on although the timer will try again, so that the caller can report
// it.
void TPlcLink::OpenChosenLink()
{
    try {
        OpenChosenSlave();
    } catch (const std::exception &e) {
        m_openError = ExceptionText(e);
        // A timer already running is left alone, so a second failure neither restarts the wait nor
        // repeats the log line. A serial line gets no retry.
        if (m_settings.ModbusType == mtTCP && m_tcp && !m_destroying && !m_tcpRetry.isActive()) {
            m_tcpRetry.start();
            LogLine(QStringLiteral("Modbus TCP server: trying again every %1 s").arg(kTcpRetryMs / 1000));
        }
        throw;
    }
    // Reached for either kind of link: a serial line that opens also ends a retry left over from
    // an earlier TCP choice.
    m_tcpRetry.stop();
    m_openError.clear();
}

void TPlcLink::RetryTcp()
{
    // The situation may have changed since the timer started: the operator may have chosen the
    // serial link or opened the slave through the settings. The timer then ends itself here.
    if (m_destroying || m_settings.ModbusType != mtTCP || !m_tcp || m_tcp->Active()) {
        m_tcpRetry.stop();
        return;
    }
    try {
        // Calls OpenChosenSlave and not OpenChosenLink, which would replace m_openError and throw
        // the error on. The reason of the first failure thus stays in the status while the tries
        // go on.
        OpenChosenSlave();
    } catch (const std::exception &) {
        return; // still in use: the next try follows, and says nothing
    }
    m_tcpRetry.stop();
    m_openError.clear();
    UpdateConnectionStatus();
    // The operator's start failed earlier but counts from now: the alarm timer and the first
    // published values follow at this point.
    if (m_startOwed)
        FinishStart();
}

// Opens the slave or connection of the chosen kind. One that is already open is left as it is, and
// a null one is passed over without an error.
void TPlcLink::OpenChosenSlave()
{
    switch (m_settings.ModbusType) {
    case mtRTU:
        if (TModbusConnection *connection = m_connection; connection && !connection->Active())
            connection->Open();
        break;
    case mtTCP:
        // Set outside the test for a listening slave, so a changed limit reaches a running slave
        // too. Port and address below are set only while it is closed, which is why
        // ShowModbusSettings closes it first when they change.
        if (m_tcp)
            m_tcp->setMaxConnections(m_settings.Tcp.MaxConnections);
        if (TIdModBusServer *tcp = m_tcp; tcp && !tcp->Active()) {
            tcp->setDefaultPort(m_settings.Tcp.TcpPort);
            // An empty setting gives a null QHostAddress, not one parsed from empty text.
            tcp->setBindAddress(m_settings.Tcp.BindAddress.isEmpty()
                                    ? QHostAddress()
                                    : QHostAddress(m_settings.Tcp.BindAddress));
            try {
                // Port and address have to be set by now, because this call starts the listening.
                // Its runtime error is turned into an ETorvanError with the same text, read as
                // UTF-8.
                tcp->setActive(true);
            } catch (const std::runtime_error &e) {
                throw ETorvanError(QString::fromUtf8(e.what()));
            }
        }
        break;
    }
}

void TPlcLink::LoadSettings()
{
    // What was read before a refused key is in force, as all of it is on success.
    TPlcLinkSettings read = m_settings;
    // The error is held back so that the settings read so far still reach the log, the listeners
    // and the serial connection, and is thrown on afterwards.
    std::exception_ptr refused;
    try {
        UseIniFile(ConfigFileName(), [&read](TIniFile &ini) { ReadPlcLinkSettings(ini, read); });
    } catch (...) {
        refused = std::current_exception();
    }
    m_settings = read;
    if (m_log)
        m_log->SetLogTransactionsToFile(read.LogTransactionsToFile);
    emit SettingsChanged();
    // The line is closed yet: it takes the settings at once.
    if (m_connection)
        ApplySerialSettings(*m_connection, read.Serial);
    if (refused)
        std::rethrow_exception(refused);
    // Reached only when no key was refused; after a refusal the slave keeps the address it had.
    if (m_server)
        m_server->setAddress(read.Address);
}

// Throws when a settings key is refused, before any item is loaded, and when the link does not
// open. The items are loaded before the set-points are published, because the values from the file
// would otherwise replace the current ones.
void TPlcLink::MbusInitialise()
{
    LoadSettings();
    LogLine(QString());
    LogLine(m_settings.LogTransactionsToFile
                ? QStringLiteral("*** Transactions are now being logged to both screen and file.")
                : QStringLiteral("*** Transactions are now being logged to screen only."));
    LogLine(QString());
    if (m_map)
        m_map->LoadServerItems(ServerItemsFileName());

    if (m_host.ShowWaitBox)
        m_host.ShowWaitBox(QStringLiteral("Initialising Modbus Remote Link..."),
                           QStringLiteral("Modbus...."));
    // The wait box goes whatever happens, even if the link itself is gone by then.
    struct HideOnExit
    {
        std::function<void()> hide;
        ~HideOnExit()
        {
            if (hide)
                hide();
        }
    } hideOnExit{m_host.HideWaitBox};

    // Events run meanwhile: the device polling goes on, and the program may
    // even close.
    QPointer<TPlcLink> alive(this);
    // Set for the length of the wait, so that Status() can tell a link that is still starting from
    // one that is closed.
    m_starting = true;
    emit StatusChanged();
    // A wait of 0 or less is skipped. The value is narrowed to 16 bits, so it has to stay within
    // 65535: 70000 would arrive as 4464.
    if (m_startWait > 0)
        Delay(static_cast<std::uint16_t>(m_startWait), 0);
    if (!alive)
        return;
    m_starting = false;
    // What ServerItems.dat held from an earlier run is not served as
    // current: before the slave opens, the set-points as the device holds
    // them (unknown until read back) and the alarm word as known now.
    if (m_map && m_host.SetPointInForce) {
        TServerItemMap::TBatch batch(m_map);
        for (TPlcItem item : {TPlcItem::Rt, TPlcItem::Rf, TPlcItem::Df})
            m_map->Publish(item, TVariant::Double(m_host.SetPointInForce(item)), itValue);
        EndSaveBatch(batch);
    }
    if (m_map && m_host.CheckAlarms)
        m_host.CheckAlarms();
    try {
        OpenChosenLink();
        UpdateConnectionStatus();
    } catch (const std::exception &e) {
        // UpdateConnectionStatus, which signals at its end, was passed over by the failure, so the
        // signal is given here.
        emit StatusChanged();
        LogLine(QStringLiteral("Failed to open Modbus connection. %1\r\n").arg(ExceptionText(e)));
        throw ETorvanError(FailedToOpenText(ExceptionText(e)));
    }
}

// Lets the callback edit a copy of the settings; no result means cancelled, and then only the
// status lines are written again. An error is held until the status has been updated, and then
// thrown with the text for the error box.
void TPlcLink::ShowModbusSettings(const TPlcSettingsEditor &edit)
{
    QString failure;
    bool failed = false;
    try {
        // The connection takes the serial settings first: if it refuses one, m_settings stays as
        // it was and nothing is saved. moveTcp too is worked out before m_settings is overwritten,
        // as it compares old with new.
        if (const std::optional<TPlcLinkSettings> edited = edit ? edit(m_settings) : std::nullopt) {
            if (m_connection)
                ApplySerialSettings(*m_connection, edited->Serial);
            // A listening TCP slave moves to a new port or address at once.
            const bool moveTcp = m_tcp && m_tcp->Active() &&
                                 (edited->Tcp.TcpPort != m_settings.Tcp.TcpPort ||
                                  edited->Tcp.BindAddress != m_settings.Tcp.BindAddress);
            // Only the serial, kind and TCP settings are taken over; a change the callback makes
            // to the address, the alarm bands or the permissions is dropped.
            m_settings.Serial = edited->Serial;
            m_settings.ModbusType = edited->ModbusType;
            m_settings.Tcp = edited->Tcp;
            emit SettingsChanged();
            // Saved before the opening is tried, so the operator's choice is kept even when the
            // port is in use at the moment.
            SaveSettings();
            try {
                if (moveTcp)
                    m_tcp->setActive(false);
                // With a changed port, say 502 to 1502, the slave was closed just above, so this
                // call finds it inactive and gives it 1502. Left active, it would have been
                // skipped and stayed on 502.
                OpenChosenLink();
                if (m_startOwed)
                    FinishStart();
            } catch (const std::exception &e) {
                // Remembered here as well as logged, so that the outer handler does not build the
                // text again. An error from before the opening has no log line and gets its text
                // there.
                failure = ExceptionText(e);
                LogLine(QStringLiteral("Failed to open Modbus connection. %1\r\n").arg(failure));
                throw;
            }
        }
    } catch (const std::exception &e) {
        failed = true;
        if (failure.isEmpty())
            failure = ExceptionText(e);
    }
    UpdateConnectionStatus();
    if (failed)
        throw ETorvanError(FailedToOpenText(failure));
}

void TPlcLink::UpdateConnectionStatus()
{
    if (m_settings.ModbusType == mtTCP) {
        // The link in use is the TCP slave; the serial slave's line says nothing about it.
        if (m_tcp && m_tcp->Active())
            LogLine(m_settings.Tcp.BindAddress.isEmpty()
                        ? QStringLiteral("Modbus TCP server: listening on port %1").arg(m_tcp->BoundPort())
                        : QStringLiteral("Modbus TCP server: listening on %1 port %2")
                              .arg(m_settings.Tcp.BindAddress)
                              .arg(m_tcp->BoundPort()));
        else
            LogLine(QStringLiteral("Modbus TCP server: Closed"));
        emit StatusChanged();
        return;
    }
    TModbusConnection *connection = m_connection;
    if (connection && connection->Active())
        LogLine(QStringLiteral("Modbus connection: Opened [%1]").arg(connection->Port()));
    else
        LogLine(QStringLiteral("Modbus connection: Closed"));
    // Without a slave the line shows 0, which SetServerAddress would not accept.
    const TModbusServer *server = m_server;
    LogLine(QStringLiteral("Local server address: %1").arg(server ? server->Address() : 0));
    emit StatusChanged();
}

// Both checks come before the first change, so a bad entry leaves slave, settings and file as they
// were. "abc" fails the first check, "0" and "248" the second.
void TPlcLink::SetServerAddress(const QString &text)
{
    const std::optional<int> address = TextToInt(text);
    if (!address)
        throw ETorvanError(QStringLiteral("'%1' is not a valid server address.").arg(text));
    // The range Modbus gives to single slaves on a serial line; 0 is the broadcast address there.
    if (*address < 1 || *address > 247)
        throw ETorvanError(QStringLiteral("Value must be between %1 and %2").arg(1).arg(247));
    if (m_server)
        m_server->setAddress(*address);
    m_settings.Address = *address;
    emit SettingsChanged();
    SaveSettings();
    UpdateConnectionStatus();
}

// Does nothing without a log, since the log holds the state that is switched.
void TPlcLink::ToggleFileLogging()
{
    if (!m_log)
        return;
    // Signals from its destructor, so listeners are told even if the switching or the saving
    // throws.
    struct Changed
    {
        TPlcLink &link;
        ~Changed() { emit link.SettingsChanged(); }
    } changed{*this};
    // The callback copies the state from the log into m_settings before the save, so the file gets
    // what the log really does and not what was asked of it.
    m_log->ToggleFileLogging([this] {
        m_settings.LogTransactionsToFile = m_log->LogTransactionsToFile();
        SaveSettings();
    });
}

// Takes over the settings that can change on a running link and returns their names. The others
// are only named in restart. Example: a file with a new TcpPort and new alarm bands puts
// "[General] TcpPort" into restart and returns "[Alarms]"; the bands are in force, the port is
// still the old one.
QStringList TPlcLink::ReloadSettings(const TPlcLinkSettings &read, QStringList *restart)
{
    QStringList changed;
    const auto compare = [](bool differs, const QString &name, QStringList &to) {
        if (differs)
            to << name;
    };
    // These are compared but not assigned. m_settings keeps describing the link as it runs, and
    // the next reload names the same differences again.
    QStringList later;
    compare(read.ModbusType != m_settings.ModbusType, QStringLiteral("[General] ModbusType"), later);
    compare(read.Serial != m_settings.Serial, QStringLiteral("[ModbusServerConnection_RTU]"), later);
    compare(read.Address != m_settings.Address, QStringLiteral("[ModbusServerConnection_RTU] Address"),
            later);
    compare(read.Tcp.TcpPort != m_settings.Tcp.TcpPort, QStringLiteral("[General] TcpPort"), later);
    compare(read.Tcp.BindAddress != m_settings.Tcp.BindAddress, QStringLiteral("[General] BindAddress"),
            later);
    compare(read.Tcp.MaxConnections != m_settings.Tcp.MaxConnections,
            QStringLiteral("[General] MaxConnections"), later);
    // Appended to what the caller's list holds already; with a null pointer the names are dropped.
    if (restart)
        *restart << later;

    // Each comparison has to stand before its assignment; the other way round no difference would
    // be found.
    compare(!(read.Bands == m_settings.Bands), QStringLiteral("[Alarms]"), changed);
    m_settings.Bands = read.Bands;
    compare(read.Tcp.AllowedClients != m_settings.Tcp.AllowedClients,
            QStringLiteral("[General] AllowedClients"), changed);
    m_settings.Tcp.AllowedClients = read.Tcp.AllowedClients;
    compare(!(read.Allow == m_settings.Allow), QStringLiteral("[Allow]"), changed);
    m_settings.Allow = read.Allow;
    // The log is switched only when its own state differs from the one read. A toggle without that
    // test would turn logging off when the log was already in the wanted state.
    if (read.LogTransactionsToFile != m_settings.LogTransactionsToFile) {
        changed << QStringLiteral("[General] LogTransactionsToFile");
        if (m_log && m_log->LogTransactionsToFile() != read.LogTransactionsToFile)
            m_log->ToggleFileLogging({}); // its notices, nothing saved
        m_settings.LogTransactionsToFile = read.LogTransactionsToFile;
    }
    if (!changed.isEmpty())
        emit SettingsChanged();
    return changed;
}

void TPlcLink::DiscardTransactionsItemClick()
{
    if (TModbusConnection *connection = m_connection)
        connection->DiscardPendingTransactions();
    LogLine(QString());
    LogLine(QStringLiteral("*** Pending Modbus transactions are being discarded..."));
    LogLine(QString());
}

// ---------------------------------------------------------------------------
// The serial slave: adapters around its register map.

void TPlcLink::ModbusServer1AcceptCommand(TModbusServer *, std::uint8_t Command, bool &Accept)
{
    // Takes the four reads (1 to 4), the single writes (5 and 6) and the multiple writes (15 and
    // 16). Other function codes, such as 7 or 17, are not accepted.
    Accept = (Command >= 1 && Command <= 6) || Command == 15 || Command == 16;
}

// This and the adapters after it turn one question of the slave into a call on the serial register
// map, adding the kind of item that the slave's event stands for; the answer goes back through the
// reference argument.
void TPlcLink::ModbusServer1CanReadCoil(TModbusServer *, std::uint16_t BitAddr, bool &Allow)
{
    Allow = m_serialMap.CanRead(ikCoil, BitAddr);
}

void TPlcLink::ModbusServer1CanReadDiscreteInput(TModbusServer *, std::uint16_t BitAddr, bool &Allow)
{
    Allow = m_serialMap.CanRead(ikDiscreteInput, BitAddr);
}

void TPlcLink::ModbusServer1CanReadHoldingRegister(TModbusServer *, std::uint16_t RegAddr, bool &Allow)
{
    Allow = m_serialMap.CanRead(ikHoldingRegister, RegAddr);
}

void TPlcLink::ModbusServer1CanReadInputRegister(TModbusServer *, std::uint16_t RegAddr, bool &Allow)
{
    Allow = m_serialMap.CanRead(ikInputRegister, RegAddr);
}

void TPlcLink::ModbusServer1CanWriteCoil(TModbusServer *, std::uint16_t BitAddr, bool BitValue,
                                         TItemWriteStatus &Status)
{
    Status = m_serialMap.CanWriteCoil(BitAddr, BitValue);
}

void TPlcLink::ModbusServer1CanWriteHoldingRegister(TModbusServer *, std::uint16_t RegAddr,
                                                    std::uint16_t RegValue, TItemWriteStatus &Status)
{
    Status = m_serialMap.CanWriteRegister(RegAddr, RegValue);
}

void TPlcLink::ModbusServer1GetCoilValue(TModbusServer *, std::uint16_t BitAddr, bool &BitValue)
{
    BitValue = m_serialMap.BitValue(ikCoil, BitAddr);
}

void TPlcLink::ModbusServer1GetDiscreteInputValue(TModbusServer *, std::uint16_t BitAddr, bool &BitValue)
{
    BitValue = m_serialMap.BitValue(ikDiscreteInput, BitAddr);
}

void TPlcLink::ModbusServer1GetHoldingRegisterValue(TModbusServer *, std::uint16_t RegAddr,
                                                    std::uint16_t &RegValue)
{
    RegValue = m_serialMap.RegisterWord(ikHoldingRegister, RegAddr);
}

void TPlcLink::ModbusServer1GetInputRegisterValue(TModbusServer *, std::uint16_t RegAddr,
                                                  std::uint16_t &RegValue)
{
    RegValue = m_serialMap.RegisterWord(ikInputRegister, RegAddr);
}

void TPlcLink::ModbusServer1SetCoilValue(TModbusServer *, std::uint16_t BitAddr, bool BitValue)
{
    // The first value stored opens the batch and later ones find it there, so a request for 16
    // coils shares one. ModbusServer1RequestDone ends it.
    if (!m_serialBatch)
        m_serialBatch.emplace(m_map);
    m_serialMap.SetCoil(BitAddr, BitValue);
}

void TPlcLink::ModbusServer1SetHoldingRegisterValue(TModbusServer *, std::uint16_t RegAddr,
                                                    std::uint16_t RegValue)
{
    if (!m_serialBatch)
        m_serialBatch.emplace(m_map);
    // An address without an item is passed over before anything is noted, so the list of old
    // values holds only registers that have an item.
    const PServerItem before = m_serialMap.Find(ikHoldingRegister, RegAddr);
    if (!before)
        return;
    // Copied before the register is set, both to compare old with new and to put the value back.
    // It is noted for other tags as well, because a failed Apply takes back the whole request.
    const TVariant old = before->Value;
    m_serialStored.push_back({RegAddr, old});
    m_serialMap.SetRegister(RegAddr, RegValue);
    // With ApplyWrites, a changed "CONC", "RT", "RF" or "DF" runs Apply
    // once the request's registers are stored.
    if (const PServerItem item = m_serialMap.Find(ikHoldingRegister, RegAddr);
        item && m_settings.ApplyWrites && IsApplyTag(item->TagName) && !SameValue(item->Value, old, false))
        m_serialWrites.push_back({item->TagName, item->Value.AsDouble()});
}

void TPlcLink::ModbusServer1RegistersWritten(TModbusServer *)
{
    // Both lists are emptied into locals before the Apply runs, so neither an error nor a request
    // that comes in meanwhile finds entries of this one.
    const std::vector<TPlcWrite> writes = std::exchange(m_serialWrites, {});
    // The list is walked backwards below, so that a register noted twice ends on its oldest value:
    // after 10, 20, 30 the notes are 10 and 20, and restoring 20 and then 10 gives 10.
    const auto stored = std::exchange(m_serialStored, {});
    if (writes.empty())
        return;
    QString why;
    const QString requester =
        QStringLiteral("PLC RTU %1").arg(m_connection ? m_connection->Port() : m_settings.Serial.port);
    // True also when the writes were only queued behind a running Apply: the PLC then gets its
    // answer without waiting, and the values stay in the map whatever that later Apply does.
    if (ApplyPlcWrites(writes, &why, requester))
        return;
    // Not carried out: the PLC hears so (04), and reads back the values in force.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
        m_serialMap.RestoreRegister(it->first, it->second);
    throw ETorvanError(why);
}

void TPlcLink::ModbusServer1RequestDone(TModbusServer *)
{
    // Clears what is left of a request that ended before its registers were handed on, so that it
    // cannot be applied or restored with the next one.
    m_serialWrites.clear();
    m_serialStored.clear();
    if (!m_serialBatch)
        return;
    EndSaveBatch(*m_serialBatch);
    // Dropped after its end, so that the next request that stores something opens a new batch.
    m_serialBatch.reset();
}

// ---------------------------------------------------------------------------
// The TCP slave: adapters around its register map.

void TPlcLink::msrPLCReadCoils(const TIdContext &, int BitNr, int Count, TModBitData &Data,
                               const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)
{
    // One call covers the whole range of the request, unlike on the serial side; the register
    // map's verdict goes back as the error code.
    ErrorCode = m_tcpMap.ReadBits(ikCoil, BitNr, Count, Data, RequestBuffer);
}

void TPlcLink::msrPLCReadDiscreteInputs(const TIdContext &, int BitNr, int Count, TModBitData &Data,
                                        const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)
{
    ErrorCode = m_tcpMap.ReadBits(ikDiscreteInput, BitNr, Count, Data, RequestBuffer);
}

void TPlcLink::msrPLCReadHoldingRegisters(const TIdContext &, int RegNr, int Count, TModRegisterData &Data,
                                          const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)
{
    ErrorCode = m_tcpMap.ReadRegisters(ikHoldingRegister, RegNr, Count, Data, RequestBuffer);
}

void TPlcLink::msrPLCReadInputRegisters(const TIdContext &, int RegNr, int Count, TModRegisterData &Data,
                                        const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)
{
    ErrorCode = m_tcpMap.ReadRegisters(ikInputRegister, RegNr, Count, Data, RequestBuffer);
}

void TPlcLink::msrPLCWriteCoils(const TIdContext &, int BitNr, int Count, const TModBitData &Data,
                                const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)
{
    ErrorCode = m_tcpMap.WriteCoils(BitNr, Count, Data, RequestBuffer);
}

void TPlcLink::msrPLCWriteRegisters(const TIdContext &Sender, int RegNr, int Count,
                                    const TModRegisterData &Data, const TModBusRequestBuffer &RequestBuffer,
                                    std::uint8_t &ErrorCode)
{
    // The items tagged "CONC", "RT", "RF" or "DF" that the request changed
    // run one Apply together; a value that is the one in force is stored
    // and answered, and runs none. Any other tag stays in the map only.
    const QString requester =
        QStringLiteral("PLC %1:%2").arg(PeerText(Sender.PeerAddress)).arg(Sender.PeerPort);
    // The register map hands back the stored writes with their old values. The callback answers
    // false only when an Apply for this request ran and failed. No reason is asked for, so it
    // reaches the log alone. ApplyWrites is not consulted here; it governs the serial link.
    ErrorCode = m_tcpMap.WriteRegisters(
        RegNr, Count, Data, RequestBuffer, [&](const std::vector<TRegisterMap::TStoredWrite> &stored) {
            std::vector<TPlcWrite> writes;
            for (const TRegisterMap::TStoredWrite &w : stored) {
                if (!IsApplyTag(w.item->TagName)) {
                    if (m_log)
                        MemoSync::Add(ltExcp, m_log,
                                      QStringLiteral("Not valid Tag: %1").arg(w.item->TagName));
                    continue;
                }
                // The item's format decides how old and new are compared: as 32-bit floats or as
                // single register words.
                if (!SameValue(w.item->Value, w.old, w.item->FloatFormat))
                    writes.push_back({w.item->TagName, w.item->Value.AsDouble()});
            }
            return writes.empty() || ApplyPlcWrites(writes, nullptr, requester);
        });
}

// ---------------------------------------------------------------------------
// PLC writes applied to the Torvan.

bool TPlcLink::IsApplyTag(const QString &tag)
{
    return ApplyItemOfTag(tag).has_value();
}

// Asks the host whether a value could be applied; an empty answer means it raises no objection.
// Items that would not run an Apply are not asked about: other kinds, other tags, and serial
// writes while ApplyWrites is off. Without a host callback nothing is refused.
QString TPlcLink::UnusableValue(const TServerItem &item, double value, bool serial)
{
    if (item.Kind != ikHoldingRegister || !IsApplyTag(item.TagName) || (serial && !m_settings.ApplyWrites) ||
        !m_host.UnusableWrite)
        return {};
    const TPlcWrite write{item.TagName, value};
    const QString why = m_host.UnusableWrite(write);
    if (!why.isEmpty())
        LogLine(QStringLiteral("[Write Request Error] %1 was refused: %2").arg(PlcWritesText({write}), why));
    return why;
}

// Tells whether a write leaves the value in force as it was, in the precision the link carries, so
// that a PLC repeating its set-points does not start an Apply each time.
bool TPlcLink::SameValue(const TVariant &written, const TVariant &old, bool asFloat)
{
    const double a = written.AsDouble(), b = old.AsDouble();
    // An unknown number equals nothing, so a write over a NaN counts as a change.
    if (std::isnan(a) || std::isnan(b))
        return false;
    // A stored 0.1 and the 0.1 a PLC sends as a 32-bit float differ as doubles (the latter is
    // about 0.1000000015) but are equal once both are narrowed.
    if (asFloat)
        return float(a) == float(b);
    // Values that give the same register word count as the same. If either one has no word, they
    // count as different and the write is applied.
    const std::optional<std::uint16_t> wa = TRegisterMap::RegisterValue(written),
                                       wb = TRegisterMap::RegisterValue(old);
    return wa && wb && *wa == *wb;
}

// A null item or a tag without an Apply gives true: having nothing to do is not a failure.
bool TPlcLink::ApplyPlcWrite(PServerItem Item, QString *why, const QString &requester)
{
    if (!Item || !IsApplyTag(Item->TagName))
        return true;
    return ApplyPlcWrites({{Item->TagName, Item->Value.AsDouble()}}, why, requester);
}

// Queues the writes and, unless an Apply is already running, works through the queue. The result
// and why concern the caller's own writes. Example: B arrives while A is being applied and gets
// true at once; if A then succeeds and B fails, A's caller gets true and B's failure is a log
// line.
bool TPlcLink::ApplyPlcWrites(const std::vector<TPlcWrite> &writes, QString *why, const QString &requester)
{
    std::vector<TPlcWrite> applies;
    for (const TPlcWrite &w : writes)
        if (IsApplyTag(w.tag))
            applies.push_back(w);
    if (applies.empty())
        return true;
    m_pendingApplies.push_back({applies, requester.isEmpty() ? QStringLiteral("PLC") : requester});
    if (m_applying)
        return true; // the running Apply takes it up when it is done; its outcome only reaches the log
    // The host's Apply may run events, in which further writes can arrive or the link itself can
    // be destroyed; the pointer tells of the latter.
    QPointer<TPlcLink> alive(this);
    m_applying = true;
    // The queue is empty whenever no Apply runs, so the first entry taken out is the caller's own.
    // Later ones belong to writes that came in meanwhile and must not change the result.
    bool first = true;
    bool applied = true;
    while (!m_pendingApplies.empty()) {
        // Copied out and removed before the call, because writes that arrive during the Apply
        // append to the same queue. This requester hides the parameter of the same name.
        const auto [pending, requester] = m_pendingApplies.front();
        m_pendingApplies.pop_front();
        m_applyingFor = requester;
        try {
            // Without a host callback the writes count as applied.
            if (m_host.ApplyPlcWrites)
                m_host.ApplyPlcWrites(pending);
        } catch (const std::exception &e) {
            // With the link gone, no member may be touched any more, not even for the log line, so
            // the error goes straight to the caller.
            if (!alive)
                throw;
            m_applyingFor.clear();
            // Later writes still get their Apply.
            const QString reason = ExceptionText(e);
            LogLine(QStringLiteral("[Write Request Error] %1 was not applied: %2")
                        .arg(PlcWritesText(pending), reason));
            if (first) {
                applied = false;
                if (why)
                    *why = reason;
            }
        }
        // Returns without resetting m_applying, which went with the object.
        if (!alive)
            return applied;
        m_applyingFor.clear();
        first = false;
    }
    m_applying = false;
    return applied;
}
