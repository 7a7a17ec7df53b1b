#pragma once
// The link settings window of the PLC link, TfrmModbusConnection: a fixed-size
// dialog with a menu bar and three pages.
//  - "Communication": the kind of link (serial RTU or TCP) and the settings
//    of the serial connection the program answers on as a slave.
//  - "Local Server's Item Map": an empty page with a layout; the item map
//    page (item list, its buttons and the alarm band fields) goes into it.
//  - "Transactions Log": the memo of the transaction log (a TLogView that
//    TTransactionLog fills).
//
// The window is a view of the PLC link's settings (TPlcLinkSettings): it
// edits the link kind, the serial line and the TCP keys modally (EditSettings) and shows
// the file-logging flag, the alarm bands and the item-map permissions
// (ShowSettings). It shows the transaction log it is given; it owns neither
// the settings nor the log. TPlcLinkPanel joins it to the link. Everything
// here runs on the user-interface thread.
#include "modbus/ModbusTypes.h"
#include "plc/PlcLinkSettings.h"
#include "plc/TransactionLog.h"

#include <QDialog>
#include <QGroupBox>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;
class TLogView;
class TNumericEdit;
class TServerItemsPage;

// A titled group of radio buttons in a grid of columns, with one chosen item
// index (-1: none). Click is emitted whenever the chosen item changes, by the
// operator or by SetItemIndex.
class TLinkRadioGroup : public QGroupBox
{
    Q_OBJECT
  public:
    TLinkRadioGroup(const QString &caption, const QStringList &items, int columns, QWidget *parent = nullptr);

    int ItemIndex() const;
    // An index beyond the last item chooses the last one; below 0 chooses none.
    void SetItemIndex(int index);
    int Count() const;
    QRadioButton *Button(int index) const;

  signals:
    void Click();

  private:
    QButtonGroup *m_group;
};

// The controls of the item map page that the settings reach: the three alarm
// band fields ("Alarms") and the four buttons the "Allow" keys enable. Any of
// them may be null (not there yet): its keys are then skipped.
struct TItemMapPageControls
{
    TNumericEdit *edtTempBand = nullptr;
    TNumericEdit *edtRFlowBand = nullptr;
    TNumericEdit *edtDFlowBand = nullptr;
    QWidget *AddButton = nullptr;
    QWidget *EditButton = nullptr;
    QWidget *RemoveButton = nullptr;
    QWidget *RemoveAllButton = nullptr;
};

class TfrmModbusConnection : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmModbusConnection(QWidget *parent = nullptr);
    ~TfrmModbusConnection() override;

    // --- Properties.
    TModbusType ModbusType() const { return FModbusType; }
    // Chooses the item of the "Modbus Type" radio group (a value beyond the
    // last item chooses "TCP/IP"); the serial controls follow at once.
    void SetModbusType(int Value);

    // The controls of the item map page (set once the page is in place).
    void SetItemMapPageControls(const TItemMapPageControls &controls) { m_itemMapPage = controls; }
    // Puts the item map page on "Local Server's Item Map" (the window takes
    // it over) and hands the settings its band fields and buttons.
    void AttachItemMapPage(TServerItemsPage *page);
    const TItemMapPageControls &ItemMapPageControls() const { return m_itemMapPage; }

    // --- The link settings.
    // Shows the file-logging flag (the menu's check mark), the item-map
    // permissions (the page's four buttons) and the alarm bands (the page's
    // fields, which round them as they show them).
    void ShowSettings(const TPlcLinkSettings &settings);
    // The alarm bands as the page's fields read back; a field that is
    // missing or does not read as a number (being typed) keeps its band
    // from current.
    TAlarmBandSettings Bands(const TAlarmBandSettings &current) const;

    // Shows the window modally under the given caption to edit the link
    // kind, the serial line and the TCP keys of settings; on OK gives
    // settings with the edited ones, on Cancel (Esc, "Exit") nothing. OK
    // checks the entries of the chosen kind and keeps the window open on a
    // bad one. With "TCP/IP" chosen the serial entries are not checked, and
    // one that does not convert raises here; with "RS485 RTU" chosen, TCP
    // entries that do not pass are left as they were.
    std::optional<TPlcLinkSettings> EditSettings(const TPlcLinkSettings &settings, const QString &caption);

    // Checks the custom baud rate (while "Custom" is chosen), the silent
    // interval and the send timeout, in that order; the first bad entry gets
    // the focus and raises "'<text>' is not a valid integer value" or "Value
    // must be between 0 and 4294967295".
    void ValidateSerialSettings();
    // Checks the TCP entries (port 1 to 65535, bind address, allowed
    // clients, connections 1 to 1000), in that order; the first bad entry
    // gets the focus and raises why.
    void ValidateTcpSettings();

    // --- The transaction log shown on the "Transactions Log" page (not owned).
    void SetTransactionLog(TTransactionLog *log);
    TTransactionLog *TransactionLog() const { return m_log; }

    // --- Event handlers, public so the item map page and tests can reach them.
    void BaudRateComboBoxClick();
    void FlowControlRadioGroupClick();
    void rgModbusTypeClick();
    void PageControl1Change();
    void RTUDefaultsButtonClick();
    void OKButtonClick();
    void FileExitItemClick();
    void ClearLogItemClick();

    // --- Controls.
    QMenuBar *MainMenu;
    QAction *FileExitItem;
    QAction *ServerOptionsItem;
    QAction *DiscardTransactionsItem;
    QAction *ClearLogItem;
    QAction *ToolsLogTransactionsToFileItem;

    QTabWidget *PageControl1;
    QWidget *SerialCommTabSheet;
    QWidget *ServerMapTabSheet;
    QVBoxLayout *ServerMapLayout; // where the item map page goes
    QWidget *TabSheet1;
    TLogView *LogMemo;

    TLinkRadioGroup *rgModbusType;
    QLabel *PortLabel;
    QComboBox *PortComboBox;
    QLabel *BaudRateLabel;
    QComboBox *BaudRateComboBox;
    QLineEdit *CustomBaudRateEdit;
    TLinkRadioGroup *DataBitsRadioGroup;
    TLinkRadioGroup *ParitySchemeRadioGroup;
    TLinkRadioGroup *StopBitsRadioGroup;
    TLinkRadioGroup *FlowControlRadioGroup;
    QGroupBox *EnabledLinesGroupBox;
    QCheckBox *DTREnabledCheckBox;
    QCheckBox *RTSEnabledCheckBox;
    TLinkRadioGroup *ThreadPriorityRadioGroup;
    QLabel *SendTimeoutLabel;
    QLineEdit *SendTimeoutEdit;
    QLabel *SilentIntervalLabel;
    QLineEdit *SilentIntervalEdit;
    // The TCP slave's keys, edited while "TCP/IP" is chosen.
    QGroupBox *TcpGroupBox;
    QLineEdit *TcpPortEdit;
    QLineEdit *BindAddressEdit;
    QLineEdit *AllowedClientsEdit;
    QLineEdit *MaxConnectionsEdit;

    QPushButton *RTUDefaultsButton;
    QPushButton *OKButton;
    QPushButton *CancelButton;

    // The baud-rate item that means a custom rate.
    static constexpr int kCustomBaudIndex = ::kCustomBaudIndex;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void FormShow();
    // Qt tells of a page change once it is made: a change away from
    // "Communication" is put back while the entries are checked, and made
    // again only when they pass.
    void PageControl1Changing(int index);
    void FillFromSettings(const modbus::SerialSettings &serial);
    // The serial line as the entries give it (raises for an entry that does not convert).
    modbus::SerialSettings EditedSerial(const modbus::SerialSettings &serial) const;
    void FillFromTcp(const TPlcTcpSettings &tcp);
    // The TCP keys as the entries give them, with what is wrong (the entry at fault, or null).
    TPlcTcpSettings EditedTcp(QLineEdit **atFault, QString *why) const;

    TModbusType FModbusType = mtRTU;

    TItemMapPageControls m_itemMapPage;
    QPointer<TTransactionLog> m_log;
    int m_currentPage = 0;
    bool m_revertingPage = false;
};
