#pragma once
// TPlcLink: the PLC link's own logic. It starts the link (settings, item map,
// the chosen slave), reports its status in the transaction log, answers the
// serial slave's and the TCP slave's requests from the item map, and hands
// the PLC's writes of "CONC", "RT", "RF" and "DF" on to Apply.
//
// It works on the link settings window (which refers to the serial
// connection, the serial slave and the TCP slave, and holds the log), on the
// item map, and on the callbacks TPlcLinkHost lists; it includes nothing of
// the main window or of the device link: a PLC's write leaves it as a value. Everything runs on the
// user-interface thread.
//
// The slaves' handlers are small adapters around one TRegisterMap each
// (RegisterMap.h holds the rules: numbering, lookup, bounds, float items, all
// or nothing, log lines). The serial slave serves an item with Addr N at data
// address N; the TCP slave serves every kind at data address N - 1, and an
// item with FloatFormat set spans holding registers N and N + 1 there. A TCP
// write of "CONC", "RT", "RF" or "DF" that Apply cannot carry out gets 04
// (server device failure): its item keeps its old value, and registers after
// it are not stored.
//
// ServerItems.dat is saved once per request that changed the map (the Apply
// a TCP write runs included), at the end of the request, before the reply;
// a request that changed nothing saves nothing. A save that fails is shown
// in the error box; the save after the next change tries again.
//
// Nothing modal opens while a request is processed (TPlcRequestScope): a box
// that a request causes opens after its reply has gone.
#include "modbus/IdModBusServer.h"
#include "modbus/ModbusTypes.h"
#include "plc/PlcTcpSettings.h"
#include "plc/RegisterMap.h"
#include "plc/ServerItem.h"
#include "plc/ServerItemMap.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class TfrmModbusConnection;
class TServerItemMap;
class TIniFile;

namespace modbus {
class TModbusServer;
} // namespace modbus

// What the PLC link uses of the main window. Pointers and references stay
// valid for the link's lifetime; a missing callback is skipped.
struct TPlcLinkHost
{
    // Carries out a PLC's write of an input that Apply takes: "CONC", "RT",
    // "RF" or "DF" with the value written. The window shows the value and
    // Apply runs for the PLC. When the write cannot be carried out (the
    // calculation refuses the value, config.ini cannot be saved, the device
    // port is closed, a set-point does not fit its register) it raises
    // ETorvanError, saying why, having saved and sent nothing and with the
    // window showing what is in force again.
    std::function<void(const QString &tag, double value)> ApplyPlcWrite;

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
};

class TPlcLink : public QObject
{
    Q_OBJECT
  public:
    // window: the link settings window, with its serial connection, serial
    // slave and TCP slave set; map: the item map it serves. Neither is owned.
    // Attaches the handlers to the slaves and the log lines to the
    // connection's open and close events, and the window's "Tools" menu
    // items to ServerOptionsItemClick and DiscardTransactionsItemClick.
    TPlcLink(TfrmModbusConnection *window, TServerItemMap *map, TPlcLinkHost host, QObject *parent = nullptr);
    ~TPlcLink() override;

    // --- Start-up and status.

    // The PLC-link start of the main window's start-up: MbusInitialise, then
    // the alarm timer and the publishing of "CONC" and its maximum. When
    // MbusInitialise fails, shows its message in the error box and returns
    // false (nothing else runs).
    bool StartPlcLink();
    // Loads the settings and the item map, logs the file-logging notice,
    // shows the wait box for 5 s (events run meanwhile), opens the chosen
    // slave and logs the status lines. A failure to open logs "Failed to open
    // Modbus connection. <reason>" and raises ETorvanError "Failed to open
    // Modbus connection"; a failure to load the settings raises its own
    // message.
    void MbusInitialise();
    // The Link button: edits the settings; on OK saves them and opens the
    // chosen slave (the other kind stays as it is). Raises ETorvanError
    // "Failed to open Modbus connection" when that fails (a failure to open
    // also logs "Failed to open Modbus connection. <reason>"); the status
    // lines follow in every case.
    void ShowModbusSettings();
    // "Modbus connection: Opened [<port>]" or "Modbus connection: Closed",
    // then "Local server address: <address>".
    void UpdateConnectionStatus();
    // "Tools", "Modbus Server Options...": asks for the serial slave's
    // address; refusals are shown in the error box.
    void ServerOptionsItemClick();
    // "Tools", "Discard Pending Modbus Transactions".
    void DiscardTransactionsItemClick();
    // After this, the close events of the serial connection log nothing (the
    // main window is being destroyed).
    void SetDestroying() { m_destroying = true; }

    // The TCP keys as last loaded (ReadPlcTcpSettings).
    const TPlcTcpSettings &TcpSettings() const { return m_tcpSettings; }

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

    // --- A PLC write of one of "CONC", "RT", "RF", "DF" (tags matched
    // exactly): hands the tag and the item's value to the host's
    // ApplyPlcWrite. A call made while an Apply of the link runs (from inside
    // its nested event loop) waits until that one is done. Returns false,
    // with the reason in why, when Apply could not be carried out; the
    // reason is in the transaction log. A call that waits returns true (its
    // outcome comes later and only reaches the log).
    bool ApplyPlcWrite(PServerItem Item, QString *why = nullptr);
    // True for "CONC", "RT", "RF" and "DF", letter case counting.
    static bool IsApplyTag(const QString &tag);

  private:
    void LogLine(const QString &text);
    void OpenChosenLink();
    // Ends a batch of the item map, which saves it when it changed; a save
    // that fails goes to the error box.
    void EndSaveBatch(TServerItemMap::TBatch &batch);
    // Runs one TCP request inside a request scope and a save batch.
    template <class F> void ServeTcp(F &&handler);

    QPointer<TfrmModbusConnection> m_window;
    QPointer<TServerItemMap> m_map;
    QPointer<modbus::TModbusServer> m_server;
    QPointer<modbus::TIdModBusServer> m_tcp;
    TRegisterMap m_serialMap;
    TRegisterMap m_tcpMap;
    // The save batch of the serial request being processed, opened by its
    // first write.
    std::optional<TServerItemMap::TBatch> m_serialBatch;
    TPlcLinkHost m_host;
    TPlcTcpSettings m_tcpSettings;
    bool m_destroying = false;

    // PLC writes waiting while an Apply runs: tag and value.
    bool m_applying = false;
    std::deque<std::pair<QString, double>> m_pendingApplies;
};
