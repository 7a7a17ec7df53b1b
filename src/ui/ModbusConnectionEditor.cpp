/*
 * Edits the settings of a Modbus link, serial or TCP, in a modal dialog that also hosts the item
 * map page and the transaction log view. EditSettings fills the widgets, runs the dialog and,
 * after OK, reads them back over a copy of the settings it was given. FModbusType follows the
 * radio group and decides which entries OK checks. The checks throw ETorvanError; the handlers for
 * OK and for leaving the Communication page catch it, show the message and stay put. ShowSettings,
 * Bands and SetTransactionLog serve the other pages and menu outside that round trip.
 */
#include "ui/ModbusConnectionEditor.h"

#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"
#include "modbus/SerialPortList.h"
#include "ui/LogView.h"
#include "ui/ServerItemsPage.h"
#include "widgets/MessageBoxes.h"
#include "widgets/NumericEdit.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {

// Largest value an entry may hold: the connection stores 32-bit unsigned values.
constexpr qint64 kMaxEntry = 4294967295LL;

// The value of a serial entry: a whole number from 0 to 4294967295.
std::uint32_t EntryValue(const QString &text)
{
    // Parsed as 64 bits so that a number too large for the setting is still seen as such:
    // 4294967296 reaches the range check below instead of wrapping to 0.
    const auto value = TextToInt64(text);
    if (!value)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    if (*value < 0 || *value > kMaxEntry)
        throw ETorvanError(QStringLiteral("Value must be between %1 and %2").arg(0).arg(kMaxEntry));
    return static_cast<std::uint32_t>(*value);
}

// An index within [0, count), else the fallback.
int IndexOr(int value, int count, int fallback)
{
    // Used for stored indices, which may not fit the list they select from: 40 in a list of 16
    // gives the fallback, and so does -1.
    return value >= 0 && value < count ? value : fallback;
}

} // namespace

// --- TLinkRadioGroup ------------------------------------------------------

TLinkRadioGroup::TLinkRadioGroup(const QString &caption, const QStringList &items, int columns,
                                 QWidget *parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this))
{
    auto *grid = new QGridLayout(this);
    // Rounded up, so a last column that is not full still has its rows: 7 items in 2 columns give
    // (7 + 1) / 2 = 4 rows, items 0 to 3 on the left and 4 to 6 on the right. The number of
    // columns must not be 0.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        // The button's id is its item index, which lets ItemIndex and SetItemIndex use the group's
        // ids directly.
        m_group->addButton(button, i);
        // Column by column, as the platform's radio group fills its columns.
        grid->addWidget(button, i % rows, i / rows);
    }
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // A change of choice toggles two buttons, the old one off and the new one on; only the
        // second is reported, so Click comes once. It also comes when the code changes the choice,
        // not just the user.
        if (checked)
            emit Click();
    });
}

int TLinkRadioGroup::ItemIndex() const
{
    // The group answers -1 when no button is checked, which callers meet as "no item".
    return m_group->checkedId();
}

// An index past the end chooses the last item and a negative one clears the choice. Choosing the
// item already checked toggles nothing, so Click is not emitted then.
void TLinkRadioGroup::SetItemIndex(int index)
{
    // Comes before the test for negative values: in a group without items the index becomes -1
    // here and takes the clearing path instead of asking for a button that does not exist.
    if (index >= Count())
        index = Count() - 1;
    if (index < 0) {
        if (QAbstractButton *checked = m_group->checkedButton()) {
            // An exclusive group does not let its checked button be unchecked, so exclusiveness is
            // lifted for that one step and restored at once.
            m_group->setExclusive(false);
            checked->setChecked(false);
            m_group->setExclusive(true);
        }
        return;
    }
    m_group->button(index)->setChecked(true);
}

int TLinkRadioGroup::Count() const
{
    return static_cast<int>(m_group->buttons().size());
}

QRadioButton *TLinkRadioGroup::Button(int index) const
{
    return qobject_cast<QRadioButton *>(m_group->button(index));
}

// --- TfrmModbusConnection -------------------------------------------------

TfrmModbusConnection::TfrmModbusConnection(QWidget *parent) : QDialog(parent)
{
    // A fixed-size window with a single border and the system menu only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Modbus Connection"));

    // The window can be resized; the item list takes the width.
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto *outer = new QVBoxLayout(this);

    // Menus.
    MainMenu = new QMenuBar(this);
    QMenu *fileMenu = MainMenu->addMenu(QStringLiteral("File"));
    FileExitItem = fileMenu->addAction(QStringLiteral("Exit"));
    QMenu *toolsMenu = MainMenu->addMenu(QStringLiteral("Tools"));
    ServerOptionsItem = toolsMenu->addAction(QStringLiteral("Modbus Server Options..."));
    toolsMenu->addSeparator();
    DiscardTransactionsItem = toolsMenu->addAction(QStringLiteral("Discard Pending Modbus Transactions"));
    ClearLogItem = toolsMenu->addAction(QStringLiteral("Clear the Transaction Log Window"));
    ToolsLogTransactionsToFileItem = toolsMenu->addAction(QStringLiteral("Log Transactions To File"));
    ToolsLogTransactionsToFileItem->setCheckable(true);
    outer->setMenuBar(MainMenu);

    PageControl1 = new QTabWidget(this);
    outer->addWidget(PageControl1);

    // Page "Communication".
    SerialCommTabSheet = new QWidget;
    auto *comm = new QGridLayout(SerialCommTabSheet);
    rgModbusType = new TLinkRadioGroup(QStringLiteral("Modbus Type"),
                                       {QStringLiteral("RS485 RTU"), QStringLiteral("TCP/IP")}, 2);
    // Chosen before the Click handler is connected; that handler uses widgets which are created
    // further down.
    rgModbusType->SetItemIndex(0);
    comm->addWidget(rgModbusType, 0, 0, 1, 2);

    auto *portBox = new QGridLayout;
    PortLabel = new QLabel(QStringLiteral("Serial &Port:"));
    PortComboBox = new QComboBox;
    PortComboBox->setEditable(true);
    // A typed port name is taken from the edit text as it stands and is not added to the list.
    PortComboBox->setInsertPolicy(QComboBox::NoInsert);
    PortComboBox->setMinimumContentsLength(12);
    PortLabel->setBuddy(PortComboBox);
    BaudRateLabel = new QLabel(QStringLiteral("&Baud Rate [bps]:"));
    BaudRateComboBox = new QComboBox;
    BaudRateLabel->setBuddy(BaudRateComboBox);
    CustomBaudRateEdit = new QLineEdit;
    portBox->addWidget(PortLabel, 0, 0);
    portBox->addWidget(PortComboBox, 0, 1);
    portBox->addWidget(BaudRateLabel, 1, 0);
    portBox->addWidget(BaudRateComboBox, 1, 1);
    portBox->addWidget(CustomBaudRateEdit, 2, 1);
    comm->addLayout(portBox, 1, 0, 1, 2);

    DataBitsRadioGroup = new TLinkRadioGroup(QStringLiteral("&Data Bits:"),
                                             {QStringLiteral("7 bits"), QStringLiteral("8 bits")}, 2);
    ParitySchemeRadioGroup =
        new TLinkRadioGroup(QStringLiteral("P&arity:"),
                            {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")}, 1);
    StopBitsRadioGroup = new TLinkRadioGroup(QStringLiteral("&Stop Bits:"),
                                             {QStringLiteral("1 bit"), QStringLiteral("2 bits")}, 2);
    FlowControlRadioGroup = new TLinkRadioGroup(QStringLiteral("&Flow Control:"),
                                                {QStringLiteral("None"), QStringLiteral("RTS Toggle"),
                                                 QStringLiteral("RTS/CTS"), QStringLiteral("DTR/DSR")},
                                                1);
    EnabledLinesGroupBox = new QGroupBox(QStringLiteral("&Enabled lines:"));
    auto *lines = new QHBoxLayout(EnabledLinesGroupBox);
    DTREnabledCheckBox = new QCheckBox(QStringLiteral("DTR"));
    RTSEnabledCheckBox = new QCheckBox(QStringLiteral("RTS"));
    lines->addWidget(DTREnabledCheckBox);
    lines->addWidget(RTSEnabledCheckBox);
    ThreadPriorityRadioGroup = new TLinkRadioGroup(
        QStringLiteral("&Thread Priority:"),
        {QStringLiteral("Idle"), QStringLiteral("Lowest"), QStringLiteral("Lower"), QStringLiteral("Normal"),
         QStringLiteral("Higher"), QStringLiteral("Highest"), QStringLiteral("Time Critical")},
        1);

    comm->addWidget(DataBitsRadioGroup, 2, 0);
    comm->addWidget(StopBitsRadioGroup, 2, 1);
    comm->addWidget(ParitySchemeRadioGroup, 3, 0);
    comm->addWidget(FlowControlRadioGroup, 3, 1);
    comm->addWidget(EnabledLinesGroupBox, 4, 0);
    comm->addWidget(ThreadPriorityRadioGroup, 4, 1, 2, 1);

    auto *times = new QGridLayout;
    SendTimeoutLabel = new QLabel(QStringLiteral("&Send Timeout [ms]:"));
    SendTimeoutEdit = new QLineEdit;
    SendTimeoutLabel->setBuddy(SendTimeoutEdit);
    SilentIntervalLabel = new QLabel(QStringLiteral("Silent &Interval:"));
    SilentIntervalEdit = new QLineEdit;
    SilentIntervalLabel->setBuddy(SilentIntervalEdit);
    times->addWidget(SendTimeoutLabel, 0, 0);
    times->addWidget(SendTimeoutEdit, 0, 1);
    times->addWidget(SilentIntervalLabel, 1, 0);
    times->addWidget(SilentIntervalEdit, 1, 1);
    comm->addLayout(times, 5, 0);

    // The TCP slave's keys.
    TcpGroupBox = new QGroupBox(QStringLiteral("TCP/IP Server:"));
    auto *tcpGrid = new QGridLayout(TcpGroupBox);
    // Builds one row of the group, a caption and its entry, and returns the entry. The buddy link
    // lets the caption's Alt key move the focus to the entry.
    const auto tcpEntry = [tcpGrid](const QString &caption, int row, const QString &hint) {
        auto *label = new QLabel(caption);
        auto *edit = new QLineEdit;
        edit->setToolTip(hint);
        label->setBuddy(edit);
        tcpGrid->addWidget(label, row, 0);
        tcpGrid->addWidget(edit, row, 1);
        return edit;
    };
    TcpPortEdit =
        tcpEntry(QStringLiteral("TCP P&ort:"), 0, QStringLiteral("The port the PLC connects to (502)."));
    BindAddressEdit = tcpEntry(QStringLiteral("Bi&nd Address:"), 1,
                               QStringLiteral("One local address to listen on; empty: every address."));
    AllowedClientsEdit = tcpEntry(
        QStringLiteral("Allowed C&lients:"), 2,
        QStringLiteral("Addresses or networks (10.0.0.0/8) separated by commas; empty: every client."));
    MaxConnectionsEdit =
        tcpEntry(QStringLiteral("Ma&x Connections:"), 3, QStringLiteral("Connections served at once."));
    comm->addWidget(TcpGroupBox, 6, 0, 1, 2);
    PageControl1->addTab(SerialCommTabSheet, QStringLiteral("Communication"));

    // Page "Local Server's Item Map": the item map page is put into its layout.
    ServerMapTabSheet = new QWidget;
    ServerMapLayout = new QVBoxLayout(ServerMapTabSheet);
    PageControl1->addTab(ServerMapTabSheet, QStringLiteral("Local Server's Item Map"));

    // Page "Transactions Log".
    TabSheet1 = new QWidget;
    auto *logLayout = new QVBoxLayout(TabSheet1);
    LogMemo = new TLogView;
    // With both bars fixed in place, a change of their ranges does not change the size of the
    // viewport.
    LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view holds as many lines as the log's own screen limit, so the two are to be changed
    // together through this constant.
    LogMemo->SetMaximumLineCount(TTransactionLog::kMaxScreenLines);
    logLayout->addWidget(LogMemo);
    PageControl1->addTab(TabSheet1, QStringLiteral("Transactions Log"));

    // Buttons.
    auto *buttons = new QHBoxLayout;
    RTUDefaultsButton = new QPushButton(QStringLiteral("&RTU Defaults"));
    OKButton = new QPushButton(QStringLiteral("OK"));
    OKButton->setDefault(true);
    // Enter presses OK; the other two buttons give up auto-default below so that they do not take
    // over Enter when they have the focus.
    OKButton->setAutoDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    CancelButton->setAutoDefault(false);
    RTUDefaultsButton->setAutoDefault(false);
    buttons->addWidget(RTUDefaultsButton);
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    outer->addLayout(buttons);

    // The system's serial ports (any other name may be typed), sorted.
    PortComboBox->addItems(modbus::AvailableSerialPorts());
    // The position in this list is what the settings store as the baud rate (19200 is index 8,
    // Custom index 15). The order must match the modbus constants and kCustomBaudIndex, so an
    // entry put in the middle would change the meaning of stored settings.
    for (const char *baud : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                             "56000", "57600", "115200", "128000", "256000", "Custom"})
        BaudRateComboBox->addItem(QString::fromLatin1(baud));

    // The handlers are connected last, when the widgets they touch exist and the lists are filled.
    // Changes made while the window is being built therefore run none of them, and FormShow brings
    // the dependent widgets up to date later.
    connect(BaudRateComboBox, &QComboBox::currentIndexChanged, this, [this] { BaudRateComboBoxClick(); });
    connect(FlowControlRadioGroup, &TLinkRadioGroup::Click, this, [this] { FlowControlRadioGroupClick(); });
    connect(rgModbusType, &TLinkRadioGroup::Click, this, [this] { rgModbusTypeClick(); });
    connect(PageControl1, &QTabWidget::currentChanged, this,
            [this](int index) { PageControl1Changing(index); });
    connect(RTUDefaultsButton, &QPushButton::clicked, this, [this] { RTUDefaultsButtonClick(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(FileExitItem, &QAction::triggered, this, [this] { FileExitItemClick(); });
    connect(ClearLogItem, &QAction::triggered, this, [this] { ClearLogItemClick(); });

    FModbusType = mtRTU;
    PageControl1->setCurrentIndex(0);
    // Must agree with the tab shown, since PageControl1Changing compares against it to learn which
    // page is being left.
    m_currentPage = 0;
}

TfrmModbusConnection::~TfrmModbusConnection()
{
    // The log is detached while the view still exists: LogMemo is a child widget and is destroyed
    // after this body, and the log would otherwise keep a pointer to it. The log set here must
    // therefore outlive the dialog or be replaced by nullptr first.
    SetTransactionLog(nullptr);
}

void TfrmModbusConnection::SetTransactionLog(TTransactionLog *log)
{
    // The old log is released only if it still writes to this view; a log that has since been
    // given another view keeps that one.
    if (m_log && m_log->Memo() == LogMemo)
        m_log->SetMemo(nullptr, nullptr);
    m_log = log;
    if (m_log)
        m_log->SetMemo(LogMemo);
}

void TfrmModbusConnection::SetModbusType(int Value)
{
    // The radio group chooses the last item for an index beyond it; a
    // negative value (a damaged file) is taken as the first.
    const int index = std::clamp(Value, 0, rgModbusType->Count() - 1);
    // Set here as well as in the click handler, because the handler does not run when the radio
    // group already shows this index.
    FModbusType = static_cast<TModbusType>(index);
    if (rgModbusType->ItemIndex() != index)
        rgModbusType->SetItemIndex(index); // its click handler runs
}

void TfrmModbusConnection::AttachItemMapPage(TServerItemsPage *page)
{
    // The layout makes the page a child of the tab, so it is deleted with the dialog. The page
    // must not be null: its controls are read on the next line.
    ServerMapLayout->addWidget(page);
    // The order of the controls has to follow the order of the members they initialise; several
    // share a type, so a swap would compile and connect the wrong ones.
    SetItemMapPageControls({page->edtTempBand, page->edtRFlowBand, page->edtDFlowBand, page->AddButton,
                            page->EditButton, page->RemoveButton, page->RemoveAllButton});
}

// --- Settings -------------------------------------------------------------

void TfrmModbusConnection::ShowSettings(const TPlcLinkSettings &settings)
{
    ToolsLogTransactionsToFileItem->setChecked(settings.LogTransactionsToFile);
    const std::pair<QWidget *, bool> buttons[] = {{m_itemMapPage.AddButton, settings.Allow.Add},
                                                  {m_itemMapPage.EditButton, settings.Allow.Edit},
                                                  {m_itemMapPage.RemoveButton, settings.Allow.Remove},
                                                  {m_itemMapPage.RemoveAllButton, settings.Allow.RemoveAll}};
    // The controls are missing until an item map page has been set, and those are passed over.
    for (const auto &[button, allowed] : buttons)
        if (button)
            button->setEnabled(allowed);
    const std::pair<TNumericEdit *, long double> bands[] = {
        {m_itemMapPage.edtTempBand, settings.Bands.TempBand},
        {m_itemMapPage.edtRFlowBand, settings.Bands.RFlowBand},
        {m_itemMapPage.edtDFlowBand, settings.Bands.DFlowBand}};
    for (const auto &[field, value] : bands)
        if (field)
            field->SetValue(value);
}

// Reads the three band entries over a copy of the current bands, so a missing or unreadable entry
// leaves its band as it was.
TAlarmBandSettings TfrmModbusConnection::Bands(const TAlarmBandSettings &current) const
{
    TAlarmBandSettings bands = current;
    const std::pair<TNumericEdit *, long double *> fields[] = {
        {m_itemMapPage.edtTempBand, &bands.TempBand},
        {m_itemMapPage.edtRFlowBand, &bands.RFlowBand},
        {m_itemMapPage.edtDFlowBand, &bands.DFlowBand}};
    for (const auto &[field, band] : fields) {
        if (!field)
            continue;
        // Each entry has its own try: one that cannot be read does not stop the others from being
        // taken.
        try {
            *band = field->Value();
        } catch (const ETorvanError &) {
            // Half typed: the band in force stays until the text reads again.
        }
    }
    return bands;
}

// --- Editing the link kind and the serial line -------------------------------

std::optional<TPlcLinkSettings> TfrmModbusConnection::EditSettings(const TPlcLinkSettings &settings,
                                                                   const QString &caption)
{
    setWindowTitle(caption);
    // The widgets are filled before the dialog runs, so the user starts from the settings passed
    // in and not from what an earlier, cancelled run left behind.
    SetModbusType(settings.ModbusType);
    FillFromSettings(settings.Serial);
    FillFromTcp(settings.Tcp);
    // Cancel, Exit and closing the window all end here, and the caller gets no settings rather
    // than unchanged ones.
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    // Starting from a copy carries over what this dialog does not edit here, such as the bands and
    // the allowed buttons.
    TPlcLinkSettings edited = settings;
    edited.ModbusType = FModbusType;
    edited.Serial = EditedSerial(settings.Serial);
    QLineEdit *atFault = nullptr;
    QString why;
    // With the serial link chosen, OK has not checked the TCP entries, so they may be unusable. In
    // that case the earlier TCP settings stay whole; a partly read set is not stored.
    const TPlcTcpSettings tcp = EditedTcp(&atFault, &why);
    if (!atFault)
        edited.Tcp = tcp;
    return edited;
}

void TfrmModbusConnection::FillFromTcp(const TPlcTcpSettings &tcp)
{
    TcpPortEdit->setText(QString::number(tcp.TcpPort));
    BindAddressEdit->setText(tcp.BindAddress);
    AllowedClientsEdit->setText(tcp.AllowedClients);
    MaxConnectionsEdit->setText(QString::number(tcp.MaxConnections));
}

// Reads the TCP entries and stops at the first fault, with the entry in *atFault and the message
// in *why. The result is complete only when *atFault is null. Both callers pass an empty *why,
// since a text in it is what marks a bad number.
TPlcTcpSettings TfrmModbusConnection::EditedTcp(QLineEdit **atFault, QString *why) const
{
    TPlcTcpSettings tcp;
    *atFault = nullptr;
    const int port = TcpEntryNumber(TcpPortEdit->text(), 1, 65535, why);
    if (!why->isEmpty()) {
        *atFault = TcpPortEdit;
        return tcp;
    }
    // The upper limit of 65535 given above is what makes this narrowing lossless.
    tcp.TcpPort = static_cast<quint16>(port);
    tcp.BindAddress = BindAddressEdit->text().trimmed();
    tcp.AllowedClients = AllowedClientsEdit->text().trimmed();
    const int connections = TcpEntryNumber(MaxConnectionsEdit->text(), 1, kMaxTcpConnections, why);
    if (!why->isEmpty()) {
        *atFault = MaxConnectionsEdit;
        return tcp;
    }
    tcp.MaxConnections = connections;
    // The two numbers have passed by now; this check looks at the set as a whole and names the
    // setting at fault by key. BindAddress points to its own entry, and any other key to the
    // allowed clients.
    const TPlcTcpProblem problem = CheckPlcTcpSettings(tcp);
    if (!problem.key.isEmpty()) {
        *why = problem.message;
        *atFault = problem.key == QLatin1String("BindAddress") ? BindAddressEdit : AllowedClientsEdit;
    }
    return tcp;
}

void TfrmModbusConnection::ValidateTcpSettings()
{
    QLineEdit *atFault = nullptr;
    QString why;
    // Run for its fault report only; the settings it returns are dropped, and EditSettings reads
    // them again after OK.
    EditedTcp(&atFault, &why);
    if (!atFault)
        return;
    // An entry on a tab that is not shown cannot usefully take the focus; the message is still
    // raised.
    if (atFault->isVisible() && atFault->isEnabled())
        atFault->setFocus(Qt::OtherFocusReason);
    throw ETorvanError(why);
}

void TfrmModbusConnection::FillFromSettings(const modbus::SerialSettings &c)
{
    // The list offers the system's ports as they are now, and the line's own.
    const QStringList ports = modbus::AvailableSerialPorts(c.port);
    // The order matters: clearing and refilling the list changes the edit text, so the line's own
    // port name is put in last.
    PortComboBox->clear();
    PortComboBox->addItems(ports);
    PortComboBox->setEditText(c.port);
    // An index outside the list falls back to a usable choice here and in the groups below. That
    // fallback is then what EditedSerial reads, so OK replaces a bad stored index.
    BaudRateComboBox->setCurrentIndex(IndexOr(c.baudRate, BaudRateComboBox->count(), modbus::br19200));
    CustomBaudRateEdit->setText(QString::number(c.customBaudRate));
    DataBitsRadioGroup->SetItemIndex(IndexOr(c.dataBits, DataBitsRadioGroup->Count(), modbus::db8));
    ParitySchemeRadioGroup->SetItemIndex(IndexOr(c.parity, ParitySchemeRadioGroup->Count(), modbus::psEven));
    StopBitsRadioGroup->SetItemIndex(IndexOr(c.stopBits, StopBitsRadioGroup->Count(), modbus::sb1));
    FlowControlRadioGroup->SetItemIndex(
        IndexOr(c.flowControl, FlowControlRadioGroup->Count(), modbus::flNone));
    ThreadPriorityRadioGroup->SetItemIndex(
        IndexOr(c.threadPriority, ThreadPriorityRadioGroup->Count(), modbus::tpNormal));
    DTREnabledCheckBox->setChecked(c.dtrEnabled);
    RTSEnabledCheckBox->setChecked(c.rtsEnabled);
    SilentIntervalEdit->setText(QString::number(c.silentInterval));
    SendTimeoutEdit->setText(QString::number(c.sendTimeout));
}

// Builds on the settings passed in, so fields without a widget keep their values. Radio groups and
// the baud list are stored by index, the reverse of FillFromSettings.
modbus::SerialSettings TfrmModbusConnection::EditedSerial(const modbus::SerialSettings &serial) const
{
    modbus::SerialSettings c = serial;
    c.port = PortComboBox->currentText();
    c.baudRate = BaudRateComboBox->currentIndex();
    // With a listed rate chosen the custom entry is hidden and not read, so the earlier custom
    // rate is kept and odd text in it does no harm.
    if (c.baudRate == kCustomBaudIndex)
        c.customBaudRate = EntryValue(CustomBaudRateEdit->text());
    c.dataBits = DataBitsRadioGroup->ItemIndex();
    c.parity = ParitySchemeRadioGroup->ItemIndex();
    c.stopBits = StopBitsRadioGroup->ItemIndex();
    c.flowControl = FlowControlRadioGroup->ItemIndex();
    c.dtrEnabled = DTREnabledCheckBox->isChecked();
    c.rtsEnabled = RTSEnabledCheckBox->isChecked();
    c.silentInterval = EntryValue(SilentIntervalEdit->text());
    c.threadPriority = ThreadPriorityRadioGroup->ItemIndex();
    c.sendTimeout = EntryValue(SendTimeoutEdit->text());
    return c;
}

// --- Checks -----------------------------------------------------------------

void TfrmModbusConnection::ValidateSerialSettings()
{
    QList<QLineEdit *> edits;
    // The custom rate is checked under the same condition as EditedSerial reads it, so a hidden
    // entry cannot hold up the user.
    if (BaudRateComboBox->currentIndex() == kCustomBaudIndex)
        edits << CustomBaudRateEdit;
    edits << SilentIntervalEdit << SendTimeoutEdit;
    for (QLineEdit *edit : edits) {
        try {
            EntryValue(edit->text());
        } catch (const ETorvanError &) {
            // The first entry at fault takes the focus and the error goes on to the caller, which
            // shows it; later entries are not looked at. On a page that is not shown the focus
            // stays where it is.
            if (edit->isVisible() && edit->isEnabled())
                edit->setFocus(Qt::OtherFocusReason);
            // Rethrows the same exception, so its type and message reach the handler unchanged.
            throw;
        }
    }
}

// --- Event handlers -----------------------------------------------------------

void TfrmModbusConnection::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Both centres are compared as offsets, so the result is the top left corner: an area centred
    // at 960, 520 and a window 600 by 400 put it near 660, 320. This happens at every show, so a
    // position the user chose is not kept.
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    FormShow();
}

void TfrmModbusConnection::FormShow()
{
    // The handlers are run by hand because signals come only with a change: filling in the index
    // already shown would leave the dependent widgets in their former state.
    BaudRateComboBoxClick();
    FlowControlRadioGroupClick();
    PageControl1Change();
}

void TfrmModbusConnection::BaudRateComboBoxClick()
{
    CustomBaudRateEdit->setVisible(BaudRateComboBox->currentIndex() == kCustomBaudIndex);
}

void TfrmModbusConnection::FlowControlRadioGroupClick()
{
    const int flow = FlowControlRadioGroup->ItemIndex();
    // A line driven by the flow control is not for the user to set: DTR under DTR/DSR, RTS under
    // RTS Toggle and RTS/CTS. The box keeps its check mark while disabled, and EditedSerial still
    // stores it.
    DTREnabledCheckBox->setEnabled(flow != modbus::flDtrDsr);
    RTSEnabledCheckBox->setEnabled(flow != modbus::flRtsToggle && flow != modbus::flRtsCts);
}

void TfrmModbusConnection::rgModbusTypeClick()
{
    const bool serial = rgModbusType->ItemIndex() == mtRTU;
    // Disabling the lines group covers its two check boxes too. Their own state from
    // FlowControlRadioGroupClick is kept by Qt and applies again when the group is enabled.
    for (QWidget *w : std::initializer_list<QWidget *>{
             PortLabel, PortComboBox, BaudRateLabel, BaudRateComboBox, CustomBaudRateEdit, DataBitsRadioGroup,
             ParitySchemeRadioGroup, StopBitsRadioGroup, FlowControlRadioGroup, EnabledLinesGroupBox,
             ThreadPriorityRadioGroup, SendTimeoutLabel, SendTimeoutEdit, SilentIntervalLabel,
             SilentIntervalEdit})
        w->setEnabled(serial);
    TcpGroupBox->setEnabled(!serial);
    const int index = rgModbusType->ItemIndex();
    // With no item checked the index is -1, and the last valid type stays.
    if (index >= 0)
        FModbusType = static_cast<TModbusType>(index);
    // The RTU defaults button depends on the link type as well as on the page.
    PageControl1Change();
}

void TfrmModbusConnection::PageControl1Changing(int index)
{
    // The page switches made below come back here as signals; without this guard each would start
    // another check.
    if (m_revertingPage)
        return;
    if (m_currentPage == PageControl1->indexOf(SerialCommTabSheet) && index != m_currentPage) {
        // Leaving "Communication": back to it while its entries are checked,
        // so the entry at fault can take the focus.
        m_revertingPage = true;
        // The tab widget has already switched when this runs. Going from page 0 to page 2, it is
        // put back to 0 for the check, which makes the entries visible and able to take the focus,
        // and moved on to 2 only if they pass.
        PageControl1->setCurrentIndex(m_currentPage);
        m_revertingPage = false;
        try {
            ValidateSerialSettings();
        } catch (const ETorvanError &e) {
            ShowHandlerError(this, e.message());
            // m_currentPage still names the Communication page, which is the one shown again, so
            // the next attempt to leave is checked too.
            return;
        }
        m_revertingPage = true;
        PageControl1->setCurrentIndex(index);
        m_revertingPage = false;
    }
    // Updated only once the switch stands, so it names the page actually shown.
    m_currentPage = index;
    PageControl1Change();
}

void TfrmModbusConnection::PageControl1Change()
{
    // The defaults are the serial line's: only while it is edited.
    RTUDefaultsButton->setEnabled(PageControl1->currentWidget() == SerialCommTabSheet &&
                                  rgModbusType->ItemIndex() != mtTCP);
}

void TfrmModbusConnection::RTUDefaultsButtonClick()
{
    // Touches the character format and the silent interval only; port, baud rate, flow control and
    // send timeout stay as entered. Nothing is stored until OK.
    DataBitsRadioGroup->SetItemIndex(modbus::db8);
    ParitySchemeRadioGroup->SetItemIndex(modbus::psEven);
    StopBitsRadioGroup->SetItemIndex(modbus::sb1);
    SilentIntervalEdit->setText(QStringLiteral("4"));
}

void TfrmModbusConnection::OKButtonClick()
{
    try {
        // Only the chosen kind of link is checked, so an unfinished entry of the other kind does
        // not keep the window open.
        if (FModbusType == mtRTU)
            ValidateSerialSettings();
        else
            ValidateTcpSettings();
    } catch (const ETorvanError &e) {
        ShowHandlerError(this, e.message());
        return; // the window stays open
    }
    accept();
}

void TfrmModbusConnection::FileExitItemClick()
{
    // The window runs modally: closing it ends the dialog as Cancel does.
    reject();
}

void TfrmModbusConnection::ClearLogItemClick()
{
    // Cleared through the log, which has this view as its memo, and not on the view directly.
    // Without a log there is nothing to do.
    if (m_log)
        m_log->ClearLog();
}
