#include "ui/ServerItemsPage.h"

#include <utility>

#include "calc/FloatText.h"
#include "settings/FilesFolder.h"
#include "ui/ServerItemEditor.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kColumns[] = {"TagName", "Addr", "Kind", "Value", "Min", "Max", "Status", "DataType"};
constexpr int kColumnWidths[] = {81, 52, 118, 59, 52, 59, 82, 82};
constexpr int kColumnCount = 8;

} // namespace

TServerItemsPage::TServerItemsPage(TServerItemMap &map, QWidget *parent) : QWidget(parent), m_map(map)
{
    const auto button = [this](const QString &caption, const QString &hint) {
        auto *b = new QPushButton(caption, this);
        b->setToolTip(hint);
        b->setAutoDefault(false);
        return b;
    };
    AddButton =
        button(QStringLiteral("Add..."), QStringLiteral("Adds an entry into the local server's item map."));
    AddButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    AddButton->setLayoutDirection(Qt::RightToLeft); // the glyph right of the text
    EditButton =
        button(QStringLiteral("Edit"), QStringLiteral("Edits the currently selected entry in the item map."));
    RemoveButton = button(QStringLiteral("Remove"),
                          QStringLiteral("Removes the currently selected entry from the item map."));
    RemoveAllButton =
        button(QStringLiteral("Remove All"), QStringLiteral("Removes all entries from the item map."));
    StandardMapButton = button(QStringLiteral("Standard &Map"),
                               QStringLiteral("Fills the empty item map with CONC, RT, RF, DF and Alarms."));

    ServerItemsListView = new QTableWidget(0, kColumnCount, this);
    ServerItemsListView->setToolTip(QStringLiteral("Defines the item map of the local server."));
    QStringList headers;
    for (const char *c : kColumns)
        headers << QString::fromLatin1(c);
    ServerItemsListView->setHorizontalHeaderLabels(headers);
    for (int i = 0; i < kColumnCount; ++i)
        ServerItemsListView->setColumnWidth(i, kColumnWidths[i]);
    ServerItemsListView->verticalHeader()->hide();
    ServerItemsListView->horizontalHeader()->setSectionsClickable(false);
    ServerItemsListView->horizontalHeader()->setHighlightSections(false);
    ServerItemsListView->setSortingEnabled(false);
    ServerItemsListView->setShowGrid(true);
    ServerItemsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ServerItemsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ServerItemsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ServerItemsListView->setWordWrap(false);
    // The selection stays visible while the list does not have the focus.
    QPalette p = ServerItemsListView->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    ServerItemsListView->setPalette(p);
    ServerItemsListView->installEventFilter(this);
    ServerItemsListView->viewport()->installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    const auto menuItem = [this](const QString &caption, TItemKind kind) {
        QAction *a = PopupMenu1->addAction(caption);
        a->setData(int(kind)); // the kind of the entry to add
        connect(a, &QAction::triggered, this, [this, kind] { AddServerItemClick(kind); });
        return a;
    };
    AddCoilItem = menuItem(QStringLiteral("Coil"), ikCoil);
    AddDiscreteInputItem = menuItem(QStringLiteral("Discrete Input"), ikDiscreteInput);
    AddHoldingRegisterItem = menuItem(QStringLiteral("Holding Register"), ikHoldingRegister);
    AddInputRegisterItem = menuItem(QStringLiteral("Input Register"), ikInputRegister);

    connect(AddButton, &QPushButton::clicked, this, &TServerItemsPage::AddButtonClick);
    connect(EditButton, &QPushButton::clicked, this, &TServerItemsPage::EditButtonClick);
    connect(RemoveButton, &QPushButton::clicked, this, &TServerItemsPage::RemoveButtonClick);
    connect(RemoveAllButton, &QPushButton::clicked, this, &TServerItemsPage::RemoveAllButtonClick);
    connect(StandardMapButton, &QPushButton::clicked, this, &TServerItemsPage::StandardMapButtonClick);

    // The group "Alarms": the half-widths of the alarm bands.
    AlarmsGroupBox = new QGroupBox(QStringLiteral("Alarms"), this);
    const auto bandField = [this](long double value) {
        auto *e = new TNumericEdit(AlarmsGroupBox);
        e->SetDecimals(3);
        e->SetTrim(true);
        e->SetValue(value);
        return e;
    };
    edtTempBand = bandField(0.5L);
    edtRFlowBand = bandField(0.1L);
    edtDFlowBand = bandField(0.5L);
    auto *alarms = new QGridLayout(AlarmsGroupBox);
    alarms->addWidget(new QLabel(QStringLiteral("Alarm Band"), AlarmsGroupBox), 0, 2);
    const QString captions[] = {QStringLiteral("Temperature"), QStringLiteral("Reservoir Flow"),
                                QStringLiteral("Dilution Flow")};
    TNumericEdit *fields[] = {edtTempBand, edtRFlowBand, edtDFlowBand};
    for (int i = 0; i < 3; ++i) {
        alarms->addWidget(new QLabel(captions[i], AlarmsGroupBox), i + 1, 0);
        alarms->addWidget(new QLabel(QStringLiteral("\u00B1"), AlarmsGroupBox), i + 1, 1);
        alarms->addWidget(fields[i], i + 1, 2);
    }

    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {AddButton, EditButton, RemoveButton, RemoveAllButton, StandardMapButton})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(AlarmsGroupBox);
    // Wide enough for every column at first; it takes any width the window gets.
    int columnsWidth = ServerItemsListView->verticalHeader()->sizeHint().width() + 4;
    for (const int width : kColumnWidths)
        columnsWidth += width;
    ServerItemsListView->setMinimumWidth(columnsWidth);
    auto *top = new QHBoxLayout(this);
    top->addWidget(ServerItemsListView, 1);
    top->addLayout(buttons);

    connect(&m_map, &TServerItemMap::ItemsReset, this, &TServerItemsPage::RebuildRows);
    connect(&m_map, &TServerItemMap::ItemChanged, this, &TServerItemsPage::UpdateServerItem);
    RebuildRows();
}

void TServerItemsPage::ShowPermissions(const TItemMapPermissions &allow)
{
    AddButton->setEnabled(allow.Add);
    EditButton->setEnabled(allow.Edit);
    RemoveButton->setEnabled(allow.Remove);
    RemoveAllButton->setEnabled(allow.RemoveAll);
    UpdateStandardMapButton();
}

void TServerItemsPage::UpdateStandardMapButton()
{
    StandardMapButton->setEnabled(m_map.Count() == 0 && AddButton->isEnabled());
}

void TServerItemsPage::StandardMapButtonClick()
{
    if (m_map.Count() != 0)
        return;
    for (const TServerItem &item : StandardServerItems())
        m_map.Add(new TServerItem(item));
    SaveMap();
}

void TServerItemsPage::RebuildRows()
{
    UpdateStandardMapButton();
    const int selected = SelectedRow();
    const QVariant keep =
        selected >= 0 ? ServerItemsListView->item(selected, 0)->data(Qt::UserRole) : QVariant();
    ServerItemsListView->setUpdatesEnabled(false);
    ServerItemsListView->clearSelection();
    ServerItemsListView->setRowCount(m_map.Count());
    for (int row = 0; row < m_map.Count(); ++row) {
        for (int col = 0; col < kColumnCount; ++col)
            if (!ServerItemsListView->item(row, col))
                ServerItemsListView->setItem(row, col, new QTableWidgetItem);
        UpdateServerItem(row);
    }
    ServerItemsListView->setUpdatesEnabled(true);
    if (keep.isValid())
        SelectItem(static_cast<const TServerItem *>(keep.value<void *>()));
}

void TServerItemsPage::UpdateServerItem(int row)
{
    if (row < 0 || row >= m_map.Count() || row >= ServerItemsListView->rowCount())
        return;
    const TServerItem *item = m_map.Item(row);
    const QStringList texts = ServerItemRowTexts(*item);
    for (int col = 0; col < kColumnCount; ++col)
        ServerItemsListView->item(row, col)->setText(texts[col]);
    // The row remembers its record, so a selection survives a rebuild.
    ServerItemsListView->item(row, 0)->setData(
        Qt::UserRole, QVariant::fromValue(const_cast<void *>(static_cast<const void *>(item))));
}

void TServerItemsPage::SelectItem(const TServerItem *item)
{
    const int row = m_map.IndexOf(item);
    if (row >= 0)
        ServerItemsListView->selectRow(row);
}

int TServerItemsPage::SelectedRow() const
{
    const QList<QTableWidgetItem *> items = ServerItemsListView->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

void TServerItemsPage::SaveMap()
{
    try {
        m_map.SaveServerItems(ServerItemsFileName());
    } catch (const ETorvanError &e) {
        ShowHandlerError(this, e.message());
    }
}

void TServerItemsPage::Beep()
{
    QApplication::beep();
    emit Beeped();
}

void TServerItemsPage::AddButtonClick()
{
    // At the button's bottom-left corner.
    PopupMenu1->popup(AddButton->mapToGlobal(QPoint(0, AddButton->height())));
}

void TServerItemsPage::AddServerItemClick(TItemKind kind)
{
    std::unique_ptr<TServerItem> item(NewServerItem(QStringLiteral("Item"), 0, kind, TVariant::Byte(0),
                                                    TVariant::Byte(0), TVariant::Word(65535), true, false));
    if (!EditServerItem(item.get(), true, this))
        return;
    const TServerItem *shown;
    if (PServerItem existing = m_map.FindServerItemByAddress(item->Addr, item->Kind)) {
        // Entries made here stay unique by (Addr, Kind): the new one replaces it.
        *existing = *item;
        m_map.UpdateServerItem(existing);
        shown = existing;
    } else {
        shown = item.get();
        m_map.Add(item.release());
    }
    SelectItem(shown);
    SaveMap();
}

void TServerItemsPage::EditSelectedItem()
{
    const int row = SelectedRow();
    if (row < 0 || m_map.Item(row)->Unknown) {
        Beep();
        return;
    }
    PServerItem item = m_map.Item(row);
    if (!EditServerItem(item, false, this))
        return;
    m_map.UpdateServerItem(item);
    SaveMap();
}

void TServerItemsPage::RemoveButtonClick()
{
    const int row = SelectedRow();
    if (row < 0) {
        Beep();
        return;
    }
    if (!MessageBoxes().Question(this, QGuiApplication::applicationDisplayName(),
                                 QStringLiteral("Remove selected entry from the item map?")))
        return;
    m_map.Remove(row);
    SaveMap();
}

void TServerItemsPage::RemoveAllButtonClick()
{
    if (m_map.Count() == 0) {
        Beep();
        return;
    }
    if (!MessageBoxes().Question(this, QGuiApplication::applicationDisplayName(),
                                 QStringLiteral("Remove all entries from the item map?")))
        return;
    m_map.Clear();
    SaveMap();
}

void TServerItemsPage::ServerItemsListViewDblClick(const QPoint &pos)
{
    if (!EditButton->isEnabled())
        return;
    const int row = ServerItemsListView->rowAt(pos.y());
    if (row < 0 || ServerItemsListView->columnAt(pos.x()) < 0)
        return;
    ServerItemsListView->selectRow(row);
    EditSelectedItem();
}

bool TServerItemsPage::ServerItemsListViewKeyDown(int key)
{
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && SelectedRow() >= 0 && EditButton->isEnabled()) {
        EditSelectedItem();
        return true;
    }
    return false;
}

bool TServerItemsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ServerItemsListView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        ServerItemsListViewDblClick(static_cast<QMouseEvent *>(event)->position().toPoint());
        return true;
    }
    if (watched == ServerItemsListView && event->type() == QEvent::KeyPress)
        return ServerItemsListViewKeyDown(static_cast<QKeyEvent *>(event)->key());
    return QWidget::eventFilter(watched, event);
}
