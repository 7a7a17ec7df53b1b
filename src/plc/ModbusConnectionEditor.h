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
// The window edits the serial connection modally (EditModbusConnection) and
// loads and saves its settings in config.ini (LoadSettings, SaveSettings).
// It refers to the serial connection, the serial slave and the TCP slave, but
// owns none of them. Everything here runs on the user-interface thread.
#include "modbus/ModbusTypes.h"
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
class TIniFile;
class TLogView;
class TNumericEdit;
class TServerItemsPage;

namespace modbus {
class TModbusConnection;
class TModbusServer;
class TIdModBusServer;
} // namespace modbus

// The kind of PLC link; the items of the "Modbus Type" radio group are indexed by it.
enum TModbusType : std::uint8_t {
    mtRTU = 0, // serial Modbus RTU
    mtTCP = 1, // Modbus TCP
};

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
    modbus::TModbusConnection *ModbusConnection() const { return FModbusConnection; }
    void SetModbusConnection(modbus::TModbusConnection *connection) { FModbusConnection = connection; }
    modbus::TModbusServer *ModbusServer() const { return FModbusServer; }
    void SetModbusServer(modbus::TModbusServer *server) { FModbusServer = server; }
    modbus::TIdModBusServer *IdModBusServer() const { return FIdModBusServer; }
    void SetIdModBusServer(modbus::TIdModBusServer *server) { FIdModBusServer = server; }

    // The controls of the item map page (set once the page is in place).
    void SetItemMapPageControls(const TItemMapPageControls &controls) { m_itemMapPage = controls; }
    // Puts the item map page on "Local Server's Item Map" (the window takes
    // it over) and hands the settings its band fields and buttons.
    void AttachItemMapPage(TServerItemsPage *page);
    const TItemMapPageControls &ItemMapPageControls() const { return m_itemMapPage; }

    // --- Settings in config.ini: "General", "ModbusServerConnection_RTU",
    // "Alarms" and (loading only) "Allow". A stored address outside 1 to 247
    // raises EIniValueError "Value must be between 1 and 247" with a line
    // naming the key and the file, after the item-map permissions have been
    // applied; the alarm bands then keep the values they had.
    void LoadSettings(TIniFile &aIniFile);
    void SaveSettings(TIniFile &aIniFile);

    // Shows the window modally to edit the serial connection, under the given
    // caption; true when the operator chose OK. On OK the settings are
    // applied; an open connection is closed and reopened only when the port,
    // the flow control, DTR or RTS changed. Raises when an entry does not
    // convert (with "TCP/IP" chosen OK skips the checks) or when the
    // connection refuses a setting or cannot be reopened.
    bool EditModbusConnection(modbus::TModbusConnection *connection, const QString &caption);

    // Checks the custom baud rate (while "Custom" is chosen), the silent
    // interval and the send timeout, in that order; the first bad entry gets
    // the focus and raises "'<text>' is not a valid integer value" or "Value
    // must be between 0 and 4294967295".
    void ValidateSerialSettings();

    // --- The transaction log shown on the "Transactions Log" page.
    TTransactionLog *TransactionLog() const { return m_log.get(); }
    bool LogTransactionsToFile() const { return m_log->LogTransactionsToFile(); }
    void LogString(const QString &S) { m_log->LogString(S); }
    void LogServerReadError(int ItemKind, std::uint16_t ItemAddr)
    {
        m_log->LogServerReadError(ItemKind, ItemAddr);
    }
    void LogServerWriteError(int ItemKind, std::uint16_t ItemAddr, std::uint16_t ItemValue,
                             modbus::TItemWriteStatus Status)
    {
        m_log->LogServerWriteError(ItemKind, ItemAddr, ItemValue, Status);
    }
    void ClearLog() { m_log->ClearLog(); }

    // --- Event handlers, public so the item map page and tests can reach them.
    void BaudRateComboBoxClick();
    void FlowControlRadioGroupClick();
    void rgModbusTypeClick();
    void PageControl1Change();
    void RTUDefaultsButtonClick();
    void OKButtonClick();
    void FileExitItemClick();
    void ClearLogItemClick();
    void ToolsLogTransactionsToFileItemClick();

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

    QPushButton *RTUDefaultsButton;
    QPushButton *OKButton;
    QPushButton *CancelButton;

    // The baud-rate item that means a custom rate.
    static constexpr int kCustomBaudIndex = 15;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void FormShow();
    // Qt tells of a page change once it is made: a change away from
    // "Communication" is put back while the entries are checked, and made
    // again only when they pass.
    void PageControl1Changing(int index);
    void FillFromConnection(const modbus::TModbusConnection &connection);
    void ApplyToConnection(modbus::TModbusConnection &connection);

    TModbusType FModbusType = mtRTU;
    modbus::TModbusConnection *FModbusConnection = nullptr;
    modbus::TModbusServer *FModbusServer = nullptr;
    modbus::TIdModBusServer *FIdModBusServer = nullptr;

    TItemMapPageControls m_itemMapPage;
    std::unique_ptr<TTransactionLog> m_log;
    int m_currentPage = 0;
    bool m_revertingPage = false;
};
