#pragma once
// TPlcLink: the PLC link's own logic. It starts the link (settings, item map,
// the chosen slave), reports its status in the transaction log, answers the
// serial slave's and the TCP slave's requests from the item map, and hands
// the PLC's writes of "CONC", "RT", "RF" and "DF" on to Apply.
//
// It holds the link settings in force (a value read from and written to
// config.ini) and works on the parts the composition root hands it (the
// serial slave's connection, the serial slave, the TCP slave, the item map,
// the transaction log) and on the callbacks TPlcLinkHost lists. It knows no
// window: the settings window, the item map page and the log view are views
// that edit or show what the link holds, and a PLC's write leaves it as a
// value. Everything runs on the user-interface thread.
//
// The slaves' handlers are small adapters around one TRegisterMap each
// (RegisterMap.h holds the rules: numbering, lookup, bounds, float items, all
// or nothing, log lines). The serial slave serves an item with Addr N at data
// address N; the TCP slave serves every kind at data address N - 1, and an
// item with FloatFormat set spans holding registers N and N + 1 there. The
// changed items tagged "CONC", "RT", "RF" or "DF" of one TCP write (and, with
// ApplyWrites, of one serial write) run one Apply; when it cannot be carried
// out the reply is 04 (server device failure) and every item of the request
// keeps its old value. A value the calculation cannot use is refused with 03
// before anything is stored.
//
// ServerItems.dat is saved once per request that changed the map (the Apply
// a TCP write runs included), at the end of the request, before the reply;
// a request that changed nothing saves nothing. A save that fails goes to
// the host's ShowError; the save after the next change tries again.
//
// Nothing modal opens while a request is processed (TPlcRequestScope): a box
// that a request causes opens after its reply has gone.
#include "calc/PlcItems.h"
#include "modbus/IdModBusServer.h"
#include "modbus/ModbusTypes.h"
#include "plc/PlcLinkSettings.h"
#include "plc/PlcLinkStatus.h"
#include "plc/RegisterMap.h"
#include "plc/ServerItem.h"
#include "plc/ServerItemMap.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class TServerItemMap;
class TTransactionLog;

namespace modbus {
class TModbusConnection;
class TModbusServer;
} // namespace modbus

// The parts the link works on, handed over by the composition root; none is
// owned, and each outlives the link. A missing part is skipped.
struct TPlcLinkParts
{
    modbus::TModbusConnection *connection = nullptr; // the serial slave's line (server mode)
    modbus::TModbusServer *server = nullptr;         // the serial slave on it
    modbus::TIdModBusServer *tcp = nullptr;          // the TCP slave
    TServerItemMap *map = nullptr;                   // the item map both slaves serve
    TTransactionLog *log = nullptr;                  // where the link's lines go
};

// What the PLC link uses of the rest of the program. A missing callback is skipped.
struct TPlcLinkHost
{
    // Carries out a PLC's writes of inputs that Apply takes ("CONC", "RT",
    // "RF", "DF" with the values written; those of one request together, as
    // one Apply). The window shows the values and Apply runs for the PLC,
    // now, or, while a write sequence runs, once it and the measurement
    // cycle after it are over (then it returns at once and the outcome only
    // reaches the log). When the writes cannot be carried out now (the
    // calculation refuses a value, config.ini cannot be saved, the device
    // port is closed, a set-point does not fit its register) it raises
    // ETorvanError, saying why, having saved and sent nothing and with the
    // window showing what is in force again.
    std::function<void(const std::vector<TPlcWrite> &writes)> ApplyPlcWrites;

    // Why a PLC's value for "CONC", "RT", "RF" or "DF" cannot be used by the
    // calculation or its controller (a zero dilution flow, a value that is
    // no normal number, a temperature outside the controller's limits), or
    // empty. A write of such a value is refused with 03 before anything is
    // stored or written.
    std::function<QString(const TPlcWrite &write)> UnusableWrite;
    // A set-point as the device holds it ("RT", "RF", "DF": read back or
    // applied since start), NaN while none is known. Published right before
    // the chosen slave opens, so a value left in ServerItems.dat from an
    // earlier run is not served as current.
    std::function<double(TPlcItem item)> SetPointInForce;
    // Start-up, right before the chosen slave opens: the alarm check runs
    // once, so the alarm word is computed from what is known at start.
    std::function<void()> CheckAlarms;

    // Start-up: shows the wait box modeless and on top with this caption and
    // label, and frees it again.
    std::function<void(const QString &caption, const QString &label)> ShowWaitBox;
    std::function<void()> HideWaitBox;
    // Start-up, once the link is open: enables the alarm timer.
    std::function<void()> EnableAlarmTimer;
    // The diluted output concentration in force and the highest one the
    // inverse calculation accepts (published at start as the "CONC" value
    // and maximum).
    std::function<double()> OutputConc;
    std::function<double()> CalcMaxOutputConc;
    // Published at start with them: the expanded uncertainty of that output
    // ("CONCU") and the delivered concentration from the measured values
    // ("CONCM"), each NaN when there is none (so an old value kept in
    // ServerItems.dat is not served as current).
    std::function<double()> OutputUncertainty;
    std::function<double()> DeliveredConc;
    // A failure the operator must hear of (the error box in the window
    // program, held back while a PLC request is processed).
    std::function<void(const QString &text)> ShowError;
    // Each line the link logs of its own (status, opening and closing, the
    // failures of the link and of the Apply a PLC write ran), besides the
    // transaction log; not the frames and request errors. The program
    // without a window writes them to standard error.
    std::function<void(const QString &text)> StatusLine;
};

// Puts the serial line's settings on the connection. The four settings an
// open line refuses (port, flow control, DTR, RTS) close it and open it
// again when one of them changed; every other one is set while open. A
// setting the connection refuses, or a line that cannot be opened again,
// raises (the settings set before stay).
void ApplySerialSettings(modbus::TModbusConnection &connection, const modbus::SerialSettings &serial);

// The settings window of the Link button: shows the settings, and gives the
// edited ones on OK or nothing on Cancel. It raises when an entry cannot be
// taken.
using TPlcSettingsEditor = std::function<std::optional<TPlcLinkSettings>(const TPlcLinkSettings &settings)>;

class TPlcLink : public QObject
{
    Q_OBJECT
  public:
    // Attaches the handlers to the slaves and the log lines to the
    // connection's open, close and frame events.
    TPlcLink(const TPlcLinkParts &parts, TPlcLinkHost host, QObject *parent = nullptr);
    ~TPlcLink() override;

    // --- Start-up and status.

    // The PLC-link start of the main window's start-up: MbusInitialise, then
    // the alarm timer and the publishing of "CONC" and its maximum. When
    // MbusInitialise fails, hands its message to ShowError and returns false
    // (nothing else runs).
    bool StartPlcLink();
    // Loads the settings (into the slaves and the log at once) and the item
    // map, logs the file-logging notice, shows the wait box for 5 s (events
    // run meanwhile), opens the chosen slave and logs the status lines. A
    // failure to open logs "Failed to open Modbus connection. <reason>" and
    // raises ETorvanError "Failed to open Modbus connection. <reason>"; a failure to
    // load the settings raises its own message (what was read before the
    // refused key is in force).
    void MbusInitialise();
    // How long MbusInitialise waits (with its wait box) before it opens the
    // chosen slave: 5 s in the window program, none without a window.
    void SetStartWait(int seconds) { m_startWait = seconds; }
    // Reads the settings from config.ini and puts them in force: the
    // file-logging flag, the serial line (set on the connection, which is
    // closed yet), the serial slave's address. A refused key raises its
    // message (see ReadPlcLinkSettings); what was read before it is in force.
    void LoadSettings();
    // Writes the settings in force to config.ini (raises when it cannot).
    void SaveSettings();
    // The Link button: edit shows the settings window; on OK the link takes
    // the edited link kind, serial line (an open line is closed and reopened
    // only when the port, the flow control, DTR or RTS changed) and TCP keys
    // (a listening TCP slave moves when its port or address changed), saves
    // the settings and opens the chosen slave (the other kind stays as it
    // is). Raises ETorvanError "Failed to open Modbus connection. <reason>"
    // when any of that fails (a failure to open also logs that line); the
    // status lines follow in every case, Cancel included.
    void ShowModbusSettings(const TPlcSettingsEditor &edit);
    // The status of the link in use: for the serial slave "Modbus
    // connection: Opened [<port>]" or "Modbus connection: Closed", then
    // "Local server address: <address>"; for the TCP slave "Modbus TCP
    // server: listening on port <port>" (on "<address> port <port>" when
    // bound to one address) or "Modbus TCP server: Closed".
    void UpdateConnectionStatus();
    // How often a TCP slave that could not listen tries again.
    static constexpr int kTcpRetryMs = 5000;
    bool RetryingTcp() const { return m_tcpRetry.isActive(); }
    // "Tools", "Modbus Server Options...": the serial slave's new address as
    // the operator typed it. Sets and saves it and logs the status lines;
    // raises ETorvanError "'<text>' is not a valid server address." or
    // "Value must be between 1 and 247" (nothing changes then), or the
    // save's failure (the address is in force).
    void SetServerAddress(const QString &text);
    // "Tools", "Discard Pending Modbus Transactions".
    void DiscardTransactionsItemClick();
    // "Tools", "Log Transactions To File": turns file logging over, with its
    // notices, and saves the settings (see TTransactionLog::ToggleFileLogging;
    // raises when they cannot be saved, the new state staying in force).
    void ToggleFileLogging();
    // A reload of config.ini (the service's SIGHUP): puts in force, of the
    // settings read, those that can change while the link runs (the alarm
    // bands, the TCP clients allowed, the item map permissions, file logging
    // with the notice the menu item logs) and returns what changed, as
    // "[section] key" names. Those that need a restart (the link kind, the
    // serial line and address, the TCP port, address and connection limit)
    // are left as they are and named in *restart. Nothing is saved.
    QStringList ReloadSettings(const TPlcLinkSettings &read, QStringList *restart);
    // The alarm bands as the item map page's fields show them; in force at
    // once, saved with the next save of the settings.
    void SetBands(const TAlarmBandSettings &bands) { m_settings.Bands = bands; }
    // After this, the close events of the serial connection log nothing (the
    // main window is being destroyed).
    void SetDestroying() { m_destroying = true; }

    // The link's state for a status line (PlcLinkStatus.h); StatusChanged
    // follows each change.
    TPlcLinkStatus Status() const;

    // The settings in force.
    const TPlcLinkSettings &Settings() const { return m_settings; }
    // The TCP keys as last loaded (ReadPlcTcpSettings).
    const TPlcTcpSettings &TcpSettings() const { return m_settings.Tcp; }
    TTransactionLog *TransactionLog() const { return m_log; }

    // --- The serial slave's handlers (attached by the constructor).
    void ModbusServer1AcceptCommand(modbus::TModbusServer *Sender, std::uint8_t Command, bool &Accept);
    void ModbusServer1CanReadCoil(modbus::TModbusServer *Sender, std::uint16_t BitAddr, bool &Allow);
    void ModbusServer1CanReadDiscreteInput(modbus::TModbusServer *Sender, std::uint16_t BitAddr, bool &Allow);
    void ModbusServer1CanReadHoldingRegister(modbus::TModbusServer *Sender, std::uint16_t RegAddr,
                                             bool &Allow);
    void ModbusServer1CanReadInputRegister(modbus::TModbusServer *Sender, std::uint16_t RegAddr, bool &Allow);
    void ModbusServer1CanWriteCoil(modbus::TModbusServer *Sender, std::uint16_t BitAddr, bool BitValue,
                                   modbus::TItemWriteStatus &Status);
    void ModbusServer1CanWriteHoldingRegister(modbus::TModbusServer *Sender, std::uint16_t RegAddr,
                                              std::uint16_t RegValue, modbus::TItemWriteStatus &Status);
    void ModbusServer1GetCoilValue(modbus::TModbusServer *Sender, std::uint16_t BitAddr, bool &BitValue);
    void ModbusServer1GetDiscreteInputValue(modbus::TModbusServer *Sender, std::uint16_t BitAddr,
                                            bool &BitValue);
    void ModbusServer1GetHoldingRegisterValue(modbus::TModbusServer *Sender, std::uint16_t RegAddr,
                                              std::uint16_t &RegValue);
    void ModbusServer1GetInputRegisterValue(modbus::TModbusServer *Sender, std::uint16_t RegAddr,
                                            std::uint16_t &RegValue);
    void ModbusServer1SetCoilValue(modbus::TModbusServer *Sender, std::uint16_t BitAddr, bool BitValue);
    void ModbusServer1SetHoldingRegisterValue(modbus::TModbusServer *Sender, std::uint16_t RegAddr,
                                              std::uint16_t RegValue);

    // With ApplyWrites: the request's writes of "CONC", "RT", "RF" and "DF"
    // run one Apply, as a TCP write's do; when it cannot be carried out the
    // request's items get their old values back and the reply is 04.
    void ModbusServer1RegistersWritten(modbus::TModbusServer *Sender);
    // Ends a serial request: saves the map when its writes changed it.
    void ModbusServer1RequestDone(modbus::TModbusServer *Sender);

    // --- The TCP slave's handlers (attached by the constructor). RegNr and
    // BitNr are the request's data address plus 1.
    void msrPLCReadCoils(const modbus::TIdContext &Sender, int BitNr, int Count, modbus::TModBitData &Data,
                         const modbus::TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode);
    void msrPLCReadDiscreteInputs(const modbus::TIdContext &Sender, int BitNr, int Count,
                                  modbus::TModBitData &Data,
                                  const modbus::TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode);
    void msrPLCReadHoldingRegisters(const modbus::TIdContext &Sender, int RegNr, int Count,
                                    modbus::TModRegisterData &Data,
                                    const modbus::TModBusRequestBuffer &RequestBuffer,
                                    std::uint8_t &ErrorCode);
    void msrPLCReadInputRegisters(const modbus::TIdContext &Sender, int RegNr, int Count,
                                  modbus::TModRegisterData &Data,
                                  const modbus::TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode);
    void msrPLCWriteCoils(const modbus::TIdContext &Sender, int BitNr, int Count,
                          const modbus::TModBitData &Data, const modbus::TModBusRequestBuffer &RequestBuffer,
                          std::uint8_t &ErrorCode);
    void msrPLCWriteRegisters(const modbus::TIdContext &Sender, int RegNr, int Count,
                              const modbus::TModRegisterData &Data,
                              const modbus::TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode);

    // --- PLC writes of "CONC", "RT", "RF", "DF" (tags matched exactly):
    // hands the tags and values to the host's ApplyPlcWrites, as one Apply.
    // A call made while an Apply of the link runs (from inside its nested
    // event loop) waits until that one is done. Returns false, with the
    // reason in why, when Apply could not be carried out; the reason is in
    // the transaction log. A call that waits returns true (its outcome comes
    // later and only reaches the log).
    // requester names who wrote it, for the records ("PLC 192.168.0.7:50123").
    bool ApplyPlcWrites(const std::vector<TPlcWrite> &writes, QString *why = nullptr,
                        const QString &requester = {});
    // The same for one item with the value it holds.
    bool ApplyPlcWrite(PServerItem Item, QString *why = nullptr, const QString &requester = {});
    // Whether a value written to an item is the one it held (and so the one
    // in force): a float item compares as the single the PLC sends, an
    // ordinary one as its register. A value that is no number is never the same.
    static bool SameValue(const TVariant &written, const TVariant &old, bool asFloat);
    // While the host's ApplyPlcWrite runs: who asked for it ("PLC
    // 192.168.0.7:50123", "PLC" when the request named no peer); empty otherwise.
    const QString &ApplyingFor() const { return m_applyingFor; }
    // True for "CONC", "RT", "RF" and "DF", letter case counting.
    static bool IsApplyTag(const QString &tag);

  signals:
    // The settings in force changed: loaded (also when a refused key ended
    // the load), edited, a new address, file logging turned over.
    void SettingsChanged();
    // What Status() gives changed: the settings, the start-up, a slave
    // opened or closed, a TCP client came or went, a TCP request was served
    // in another second than the one before.
    void StatusChanged();

  public:
    // A line of the link's own: the transaction log and the host's StatusLine.
    void LogLine(const QString &text);

  private:
    void ShowError(const QString &text);

    // Opens the chosen slave, keeping why it failed for the status. A TCP
    // slave that cannot listen (its port in use) is tried again every
    // kTcpRetryMs until it listens: said once, and once when it does.
    void OpenChosenLink();
    void RetryTcp();
    // The start's last steps: the alarm timer and the values published.
    void FinishStart();
    // The value check of both register maps (see TPlcLinkHost::UnusableWrite).
    QString UnusableValue(const TServerItem &item, double value, bool serial);
    void OpenChosenSlave();
    // Ends a batch of the item map, which saves it when it changed; a save
    // that fails goes to the error box.
    void EndSaveBatch(TServerItemMap::TBatch &batch);
    // Runs one TCP request inside a request scope and a save batch.
    template <class F> void ServeTcp(F &&handler);

    // Status: the start-up is under way, why the chosen slave did not open,
    // when the last TCP request came (ms since the epoch, 0 before the first).
    bool m_starting = false;
    QString m_openError;
    qint64 m_lastRequestMs = 0;

    QPointer<modbus::TModbusConnection> m_connection;
    QPointer<TServerItemMap> m_map;
    QPointer<TTransactionLog> m_log;
    QPointer<modbus::TModbusServer> m_server;
    QPointer<modbus::TIdModBusServer> m_tcp;
    TRegisterMap m_serialMap;
    TRegisterMap m_tcpMap;
    // The save batch of the serial request being processed, opened by its
    // first write.
    std::optional<TServerItemMap::TBatch> m_serialBatch;
    TPlcLinkHost m_host;
    TPlcLinkSettings m_settings;
    bool m_destroying = false;
    int m_startWait = 5;
    // The TCP slave's tries to listen again, and whether the start's last
    // steps are still owed to a link that did not open.
    QTimer m_tcpRetry;
    bool m_startOwed = false;
    // The serial request being processed: each item it stored with the
    // value it held, and the writes that run Apply (with ApplyWrites).
    std::vector<std::pair<std::uint16_t, TVariant>> m_serialStored;
    std::vector<TPlcWrite> m_serialWrites;

    // PLC writes waiting while an Apply runs: tag, value and who wrote it.
    struct TPendingApply
    {
        std::vector<TPlcWrite> writes;
        QString requester;
    };
    bool m_applying = false;
    std::deque<TPendingApply> m_pendingApplies;
    QString m_applyingFor;
};
