#pragma once
// The composition root: the main window, the device link, the PLC link, and
// the wiring between them (the Setup, Apply, Refresh and Link buttons, the
// start-up message, the alarm timer).
#include "PlcWiring.h"
#include "device/DeliveredConc.h"
#include "device/DeviceLink.h"
#include "records/RecordStore.h"
#include "service/RecordsFeed.h"
#include "ui/DevicePanel.h"
#include "ui/TorvanCalcWindow.h"

#include <memory>

class TRecordsWindow;
class TTrendView;

class TTorvanProgram
{
  public:
    TTorvanProgram();
    ~TTorvanProgram();

    TfrmTorvanCalc &window() { return *m_window; }
    TDeviceLink &device() { return *m_device; }
    // The device side of the window: the Setup, Apply and Refresh buttons' actions.
    TDevicePanel &panel() { return *m_panel; }
    TPlcWiring &plc() { return *m_plc; }
    // The delivered concentration from the measured values, shown beside the
    // output field, published as "CONCM" and drawn by the trend.
    TDeliveredConc &delivered() { return *m_delivered; }
    // The calibration records the program writes (TorvanRecords.db).
    TRecordStore &records() { return *m_records; }
    // The trend view, created when first opened (null until then).
    TTrendView *trendView() const { return m_trend.get(); }
    // The Trend button: creates the view once, then shows and raises it.
    void btnTrendClick();
    // The Records window, created when first opened (null until then).
    TRecordsWindow *recordsWindow() const { return m_recordsWindow.get(); }
    // The Records button: opens the window on the filter it had (the last
    // seven days up to now at first), read anew.
    void btnRecordsClick() { OpenRecords(); }
    // Creates the Records window once, then refreshes, shows and raises it.
    void OpenRecords();
    // The same with the filter's range set to fromMs..toMs (ms since the
    // epoch), as a view that shows a past range asks.
    void OpenRecords(qint64 fromMs, qint64 toMs);
    // Writes the calibration report the Records window asks for.
    void Report(const TRecordReportRequest &request);

  private:
    TRecordsWindow &RecordsWindow(bool *created);

    bool m_iniNoticeInstalled; // before the window, which reads config.ini
    std::unique_ptr<TfrmTorvanCalc> m_window;
    std::unique_ptr<TDeviceLink> m_device;       // goes before the window whose record it decodes into
    std::unique_ptr<TDevicePanel> m_panel;       // goes before the link and the window it joins
    std::unique_ptr<TDeliveredConc> m_delivered; // follows the device link, reads the window's fields
    std::unique_ptr<TRecordStore> m_records;
    std::unique_ptr<TRecordsFeed> m_recordsFeed; // follows the device link and the PLC link
    std::unique_ptr<TPlcWiring> m_plc;           // goes first: it reaches the device link and the window
    std::unique_ptr<TTrendView> m_trend;         // a child window of the main window; reads the device link
    std::unique_ptr<TRecordsWindow>
        m_recordsWindow; // a child window of the main window; reads TorvanRecords.db
};
