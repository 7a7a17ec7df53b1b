#pragma once
// The page "Local Server's Item Map" of the link settings window: the list of
// the item map with its four buttons (Add..., Edit, Remove, Remove All) and
// the group "Alarms" with the three alarm band fields.
//
// The page shows a TServerItemMap it does not own and follows its signals.
// Every change made here saves the whole map to ServerItemsFileName() at
// once; a save that fails shows its message in the error box, and the map
// keeps the change. The four buttons start enabled; ShowPermissions sets
// them from the "Allow" keys of config.ini (all false when missing).
#include "plc/PlcLinkSettings.h"
#include "plc/ServerItemMap.h"

#include <QWidget>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class TNumericEdit;

class TServerItemsPage : public QWidget
{
    Q_OBJECT
  public:
    explicit TServerItemsPage(TServerItemMap &map, QWidget *parent = nullptr);

    TServerItemMap &Map() const { return m_map; }

    // The item-map edits the operator may make: the four buttons' enabled state.
    void ShowPermissions(const TItemMapPermissions &allow);

    // Refreshes one row's texts from its record.
    void UpdateServerItem(int row);
    // Opens the item editor on the selected entry; a beep when none is
    // selected (or the entry is one the program does not understand).
    void EditSelectedItem();

    // The handlers of the page.
    void AddButtonClick();
    void AddServerItemClick(TItemKind kind);
    void EditButtonClick() { EditSelectedItem(); }
    void RemoveButtonClick();
    void RemoveAllButtonClick();
    // Fills an empty map with the standard map (StandardServerItems) and saves it.
    void StandardMapButtonClick();
    // A double-click at a point of the list's viewport.
    void ServerItemsListViewDblClick(const QPoint &pos);
    // A key pressed in the list; true when the key was consumed.
    bool ServerItemsListViewKeyDown(int key);

    // The selected row, or -1.
    int SelectedRow() const;

    QPushButton *AddButton;
    QPushButton *EditButton;
    QPushButton *RemoveButton;
    QPushButton *RemoveAllButton;
    // Enabled while the map is empty and entries may be added.
    QPushButton *StandardMapButton;
    QTableWidget *ServerItemsListView;
    QMenu *PopupMenu1;
    QAction *AddCoilItem;
    QAction *AddDiscreteInputItem;
    QAction *AddHoldingRegisterItem;
    QAction *AddInputRegisterItem;
    QGroupBox *AlarmsGroupBox;
    TNumericEdit *edtTempBand;
    TNumericEdit *edtRFlowBand;
    TNumericEdit *edtDFlowBand;

  signals:
    // The default system beep sounded: there was nothing to act on.
    void Beeped();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void RebuildRows();
    void UpdateStandardMapButton();
    void SelectItem(const TServerItem *item);
    void SaveMap();
    void Beep();

    TServerItemMap &m_map;
};
