#pragma once
// The views of the PLC link joined to it: the link settings window with its
// item map page and its transaction log page. The window shows the settings
// the link holds and edits a copy of them; the operator's actions in it
// reach the link as values:
//  - the Link button opens the window to edit the link kind and the serial
//    line (ShowModbusSettings);
//  - "Tools", "Modbus Server Options..." asks for the serial slave's address;
//  - "Tools", "Discard Pending Modbus Transactions";
//  - "Tools", "Log Transactions To File" turns file logging over;
//  - the alarm band fields of the item map page are in force as they change.
// Failures go to the error box, held back while a PLC request is processed.
#include <QObject>
#include <QPointer>

class TfrmModbusConnection;
class TPlcLink;

class TPlcLinkPanel : public QObject
{
    Q_OBJECT
  public:
    // Neither is owned; the window must have its item map page attached.
    // Shows the link's settings and its transaction log in the window.
    TPlcLinkPanel(TPlcLink &link, TfrmModbusConnection &window, QObject *parent = nullptr);
    ~TPlcLinkPanel() override;

    // The Link button (raises what TPlcLink::ShowModbusSettings raises).
    void ShowModbusSettings();
    // The three "Tools" items.
    void ServerOptionsItemClick();
    void DiscardTransactionsItemClick();
    void ToolsLogTransactionsToFileItemClick();

  private:
    void ShowSettings();

    TPlcLink &m_link;
    QPointer<TfrmModbusConnection> m_window;
};
