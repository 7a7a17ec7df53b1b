#pragma once
// The program without a window (TorvanCalcMB --service): the composition
// root of the device link, the calculator's fields as values (TCalcSheet),
// the PLC link with its parts, the alarm check and the transaction log,
// joined as the window program joins them, with no QtWidgets:
//  - config.ini and ServerItems.dat come from the files folder set before;
//  - the device link starts without Setup: a port that is not configured is
//    an error line, and a configured port that will not open is tried again
//    every few seconds;
//  - a PLC write of "CONC", "RT", "RF" or "DF" runs the window's Apply on the
//    sheet, with the same rules and messages; what the window shows in a box
//    becomes an error line;
//  - status and error lines go to standard error, where the journal keeps
//    them (the transaction log's frames and request lines do not).
// Everything runs on the thread of the application object.
#include "device/CalcSheet.h"
#include "device/DeliveredConc.h"
#include "device/DeviceLink.h"
#include "device/PlcApplyQueue.h"
#include "modbus/IdModBusServer.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "plc/PlcLink.h"
#include "plc/ServerItemMap.h"
#include "plc/TransactionLog.h"
#include "records/RecordStore.h"
#include "service/AlarmCheck.h"
#include "service/RecordsFeed.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class TServiceProgram : public QObject
{
    Q_OBJECT
  public:
    // Reads config.ini and builds everything; nothing is opened yet. lines:
    // where status and error lines go (standard error unless given).
    explicit TServiceProgram(std::function<void(const QString &line)> lines = {}, QObject *parent = nullptr);
    ~TServiceProgram() override;

    // Opens the device link and starts its read-back, then the PLC link
    // (when config.ini has it in use) and the alarm check.
    void Start();
    // SIGHUP: reads config.ini again and puts in force what can change while
    // the links run: the stability bands, the inputs' uncertainties (CONCU
    // follows), the records' retention, and with the PLC link the alarm
    // bands, the TCP clients allowed, the item map permissions and file
    // logging. One status line and one record say what changed; a change
    // that needs a restart (ports, model, address set, link kind, the PLC
    // link's line, port or address, the saturation basis) is one more line.
    void Reload();
    // Stops polling and the alarm check and closes both links; the item map
    // is saved as it was after the last request. Safe to call twice.
    void Stop();

    TDeviceLink &Device() { return *m_device; }
    TCalcSheet &Sheet() { return *m_sheet; }
    // The delivered concentration from the measured values ("CONCM").
    TDeliveredConc &Delivered() { return *m_delivered; }
    TServerItemMap &ItemMap() { return m_map; }
    TTransactionLog &TransactionLog() { return m_log; }
    TRecordStore &Records() { return m_records; }
    modbus::TIdModBusServer &TcpSlave() { return m_tcp; }
    // Null when config.ini does not have the PLC link in use.
    TPlcLink *Link() const { return m_link.get(); }

  private:
    void Status(const QString &text) const;
    void Error(const QString &text) const;
    void Publish(TPlcItem item, double value, bool maximum);

    std::function<void(const QString &)> m_lines;
    TorvanStartupSettings m_settings;
    TTorvan m_record;
    TServerItemMap m_map;
    TTransactionLog m_log;
    modbus::TModbusConnection m_connection;
    modbus::TModbusServer m_server;
    modbus::TIdModBusServer m_tcp;
    std::unique_ptr<TDeviceLink> m_device;
    std::unique_ptr<TCalcSheet> m_sheet;
    std::unique_ptr<TDeliveredConc> m_delivered;
    TRecordStore m_records;
    std::unique_ptr<TRecordsFeed> m_recordsFeed;
    std::unique_ptr<TPlcApplyQueue> m_applyQueue;
    std::unique_ptr<TPlcLink> m_link;
    std::unique_ptr<TAlarmCheck> m_alarms;
    QTimer m_alarmTimer;
    bool m_stopped = false;
    bool m_devicePortAway = false; // lost, or not opened at start: its opening is told
};
