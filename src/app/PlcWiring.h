#pragma once
// The PLC link's part of the composition root. It owns the serial slave's
// connection mcRemoteConnection, the serial slave ModbusServer1, the TCP
// slave msrPLC, the item map, the transaction log and, once the PLC link is
// in use, the link logic and its views (the link window frmModbusConnection
// with its item map page); and it wires them to the main window and the
// device link: the start-up message, the Link button, the alarm timer, the
// values the device link publishes and the Apply that a PLC write runs.
#include "calc/PlcItems.h"
#include "modbus/IdModBusServer.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "plc/PlcLinkStatus.h"
#include "plc/ServerItemMap.h"
#include "plc/TransactionLog.h"
#include "service/AlarmCheck.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class TDeliveredConc;
class TDeviceLink;
class TDevicePanel;
class TfrmModbusConnection;
class TfrmTorvanCalc;
class TInstrumentSearch;
class TPlcLink;
class TPlcApplyQueue;
class TPlcLinkPanel;
class TRecordsFeed;

class TPlcWiring
{
  public:
    TPlcWiring(TfrmTorvanCalc &window, TDeviceLink &device, TDevicePanel &panel);
    ~TPlcWiring();

    // The PLC-link start at the end of the start-up message: nothing unless
    // the PLC link is in use.
    void StartLinks();
    // The Link button.
    void btnLinkClick();
    // A PLC's write of "CONC", "RT", "RF" or "DF": the value goes into its
    // field (a concentration switches to manual input) and Apply runs for
    // the PLC. When Apply raises, the fields are put back and the results
    // computed from them again, and the exception goes on to the PLC link.
    void ApplyPlcWrite(const QString &tag, double value);
    // Several of them as one Apply (see TCalcSheet::ApplyPlcWrites).
    void ApplyPlcWrites(const std::vector<TPlcWrite> &writes);

    // The PLC link's state for the status strip: off until the link is in
    // use. onChange runs at each change of it (set once, before StartLinks).
    TPlcLinkStatus PlcStatus() const;
    void SetPlcStatusChanged(std::function<void()> onChange) { m_statusChanged = std::move(onChange); }
    // Publishes the delivered concentration as "CONCM" whenever it is
    // computed (NaN while it has no value) and at the link's start.
    void FollowDelivered(TDeliveredConc &delivered);
    // The records get the PLC link's state and Applies' peers, and each alarm word.
    void SetRecordsFeed(TRecordsFeed *feed) { m_recordsFeed = feed; }

    TServerItemMap &ItemMap() { return m_map; }
    modbus::TIdModBusServer &msrPLC() { return m_tcp; }
    modbus::TModbusConnection &mcRemoteConnection() { return m_connection; }
    TfrmModbusConnection *frmModbusConnection() const { return m_linkWindow.get(); }
    TPlcLink *Link() const { return m_link.get(); }
    TTransactionLog &TransactionLog() { return m_log; }

  private:
    void Publish(TPlcItem item, double value, bool maximum);

    TfrmTorvanCalc &m_window;
    TDeviceLink &m_device;
    TDevicePanel &m_panel;
    TServerItemMap m_map;
    modbus::TModbusConnection m_connection;
    modbus::TModbusServer m_server;
    modbus::TIdModBusServer m_tcp;
    TTransactionLog m_log;
    std::unique_ptr<TfrmModbusConnection> m_linkWindow;
    std::unique_ptr<TPlcApplyQueue> m_applyQueue;
    std::unique_ptr<TPlcLink> m_link;
    std::unique_ptr<TPlcLinkPanel> m_linkPanel;
    std::unique_ptr<TAlarmCheck> m_alarms;
    TRecordsFeed *m_recordsFeed = nullptr;
    QPointer<TInstrumentSearch> m_waitBox;
    std::function<void()> m_statusChanged;
    QPointer<TDeliveredConc> m_delivered;
};
