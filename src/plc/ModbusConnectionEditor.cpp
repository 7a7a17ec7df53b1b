/*
 * Builds the modal dialog for a Modbus connection and moves the settings between controls,
 * connection and ini file. EditModbusConnection copies the connection into the controls, runs the
 * dialog and copies back only after OK, while LoadSettings and SaveSettings pass the serial
 * settings between connection and file without touching the controls. The positions in the radio
 * groups and the baud rate list are the very numbers the connection and the file hold, so the
 * order of the items must not change. The connection and the server may be null, and their
 * settings are then skipped.
 */
#include "plc/ModbusConnectionEditor.h"

#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "modbus/SerialPortList.h"
#include "plc/ServerItemsPage.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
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

// Sections of the ini file, used for loading and saving alike. With another name the values in
// existing files are no longer found and the defaults take their place.
const QString kGeneral = QStringLiteral("General");
const QString kRtu = QStringLiteral("ModbusServerConnection_RTU");
const QString kAlarms = QStringLiteral("Alarms");

// Largest value an entry may hold: the connection stores 32-bit unsigned values.
constexpr qint64 kMaxEntry = 4294967295LL;

// The value of a serial entry: a whole number from 0 to 4294967295.
std::uint32_t EntryValue(const QString &text)
{
    // Parsed with 64 bits, so that 4294967296 or -1 still counts as a number and gets the message
    // about the range instead of the one about a bad integer. After the range check the cast to 32
    // bits loses nothing.
    const auto value = TextToInt64(text);
    if (!value)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    if (*value < 0 || *value > kMaxEntry)
        throw ETorvanError(QStringLiteral("Value must be between %1 and %2").arg(0).arg(kMaxEntry));
    return static_cast<std::uint32_t>(*value);
}

// The text of an exception that left a handler.
QString ErrorText(const std::exception &e)
{
    // The two exception types with a QString message are tried first and give their text
    // unchanged; for others what() is read as UTF-8.
    if (const auto *t = dynamic_cast<const ETorvanError *>(&e))
        return t->message();
    if (const auto *m = dynamic_cast<const modbus::EModbusError *>(&e))
        return m->message();
    return QString::fromUtf8(e.what());
}

// An index within [0, count), else the fallback.
int IndexOr(int value, int count, int fallback)
{
    // With three parities a stored 5 gives the fallback, and so does -1.
    return value >= 0 && value < count ? value : fallback;
}

} // namespace

// --- TLinkRadioGroup ------------------------------------------------------

TLinkRadioGroup::TLinkRadioGroup(const QString &caption, const QStringList &items, int columns,
                                 QWidget *parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this))
{
    auto *grid = new QGridLayout(this);
    // Rounded up, so that a last, partly filled column has room: five items in two columns make
    // three rows, and item 3 goes to row 0 of column 1. The number of columns must be at least 1;
    // an empty item list makes no rows, but then the loop that divides by them does not run.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        // The id is the item's index, which lets ItemIndex and Button work directly with ids.
        m_group->addButton(button, i);
        // Column by column, as the platform's radio group fills its columns.
        grid->addWidget(button, i % rows, i / rows);
    }
    // A change toggles two buttons, the old one off and the new one on; passing on only the second
    // gives one Click per change. Click also comes when code selects another item through
    // SetItemIndex, but not when the item was already selected or the selection is cleared.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            emit Click();
    });
}

int TLinkRadioGroup::ItemIndex() const
{
    // -1 while no button is checked.
    return m_group->checkedId();
}

void TLinkRadioGroup::SetItemIndex(int index)
{
    // An index beyond the end selects the last item. In an empty group this yields -1, so the code
    // below takes the path that clears the selection and never looks for a button.
    if (index >= Count())
        index = Count() - 1;
    if (index < 0) {
        if (QAbstractButton *checked = m_group->checkedButton()) {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // lifted for this one step.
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
    // Null for an index without a button.
    return qobject_cast<QRadioButton *>(m_group->button(index));
}

// --- TfrmModbusConnection -------------------------------------------------

TfrmModbusConnection::TfrmModbusConnection(QWidget *parent) : QDialog(parent)
{
    // A fixed-size window with a single border and the system menu only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Modbus Connection"));

    auto *outer = new QVBoxLayout(this);
    // The layout keeps the window at its size hint: the user cannot resize it, and it follows when
    // the hint changes.
    outer->setSizeConstraint(QLayout::SetFixedSize);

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
    // Click is connected further down, so this first selection runs no handler while the controls
    // it would touch do not exist yet.
    rgModbusType->SetItemIndex(0);
    comm->addWidget(rgModbusType, 0, 0, 1, 2);

    auto *portBox = new QGridLayout;
    PortLabel = new QLabel(QStringLiteral("Serial &Port:"));
    PortComboBox = new QComboBox;
    PortComboBox->setEditable(true);
    // A typed port name stays in the edit field and is not added to the list on Enter.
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
    PageControl1->addTab(SerialCommTabSheet, QStringLiteral("Communication"));

    // Page "Local Server's Item Map": the item map page is put into its layout.
    ServerMapTabSheet = new QWidget;
    ServerMapLayout = new QVBoxLayout(ServerMapTabSheet);
    PageControl1->addTab(ServerMapTabSheet, QStringLiteral("Local Server's Item Map"));

    // Page "Transactions Log".
    TabSheet1 = new QWidget;
    auto *logLayout = new QVBoxLayout(TabSheet1);
    LogMemo = new TLogView;
    logLayout->addWidget(LogMemo);
    PageControl1->addTab(TabSheet1, QStringLiteral("Transactions Log"));
    // The log works on the view but does not own it. As a member it is destroyed before the
    // dialog's child widgets, so LogMemo outlives it.
    m_log = std::make_unique<TTransactionLog>(LogMemo);

    // Buttons.
    auto *buttons = new QHBoxLayout;
    RTUDefaultsButton = new QPushButton(QStringLiteral("&RTU Defaults"));
    OKButton = new QPushButton(QStringLiteral("OK"));
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    // Push buttons in a dialog are auto-default: one that has the focus takes over the Enter key
    // from OK. With this switched off for the other two, OK stays the default button.
    CancelButton->setAutoDefault(false);
    RTUDefaultsButton->setAutoDefault(false);
    buttons->addWidget(RTUDefaultsButton);
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    outer->addLayout(buttons);

    // The system's serial ports (any other name may be typed), sorted.
    PortComboBox->addItems(modbus::AvailableSerialPorts());
    // The position in this list is the value kept in the connection and in the file, so the order
    // has to agree with the modbus::br constants, 19200 standing at index 8, and "Custom" has to
    // stand at kCustomBaudIndex. A new rate in the middle would shift the meaning of stored
    // values.
    for (const char *baud : {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                             "56000", "57600", "115200", "128000", "256000", "Custom"})
        BaudRateComboBox->addItem(QString::fromLatin1(baud));

    // Connected only after the controls are filled: the first item of a combo box and the first
    // tab each change the current index, and the handlers would run on a half-built window.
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
    connect(ToolsLogTransactionsToFileItem, &QAction::triggered, this,
            [this] { ToolsLogTransactionsToFileItemClick(); });

    // These match what the controls show at this point, the first radio button and the first tab.
    // m_currentPage has to be kept in step by hand, because the tab widget reports a change only
    // after it has happened and the page being left must still be known.
    FModbusType = mtRTU;
    PageControl1->setCurrentIndex(0);
    m_currentPage = 0;
}

TfrmModbusConnection::~TfrmModbusConnection() = default;

void TfrmModbusConnection::SetModbusType(int Value)
{
    // The radio group chooses the last item for an index beyond it; a
    // negative value (a damaged file) is taken as the first.
    const int index = std::clamp(Value, 0, rgModbusType->Count() - 1);
    // Set here as well as in the click handler, since no Click comes when the group already shows
    // this index.
    FModbusType = static_cast<TModbusType>(index);
    if (rgModbusType->ItemIndex() != index)
        rgModbusType->SetItemIndex(index); // its click handler runs
}

void TfrmModbusConnection::AttachItemMapPage(TServerItemsPage *page)
{
    // The layout makes the page a child of the tab, which then owns it. The controls are handed on
    // because the settings code fills and reads the band fields and applies the permissions to the
    // buttons.
    ServerMapLayout->addWidget(page);
    SetItemMapPageControls({page->edtTempBand, page->edtRFlowBand, page->edtDFlowBand, page->AddButton,
                            page->EditButton, page->RemoveButton, page->RemoveAllButton});
}

// --- Settings -------------------------------------------------------------

void TfrmModbusConnection::LoadSettings(TIniFile &aIniFile)
{
    m_log->SetLogTransactionsToFile(
        aIniFile.ReadBool(kGeneral, QStringLiteral("LogTransactionsToFile"), false));
    // Taken from the log and not from the file, so the mark shows the state in effect. Setting it
    // by code does not emit triggered, so the menu handler, which would toggle the logging again,
    // does not run.
    ToolsLogTransactionsToFileItem->setChecked(m_log->LogTransactionsToFile());
    SetModbusType(aIniFile.ReadInteger(kGeneral, QStringLiteral("ModbusType"), 0));

    if (modbus::TModbusConnection *c = FModbusConnection) {
        c->setBaudRate(aIniFile.ReadInteger(kRtu, QStringLiteral("BaudRate"), modbus::br19200));
        // The baud rate must be set before this test. The custom rate is read only when the file
        // selects "Custom"; otherwise the connection keeps the one it has. SaveSettings writes it
        // under the same condition.
        if (c->BaudRate() == kCustomBaudIndex)
            c->setCustomBaudRate(static_cast<std::uint32_t>(
                aIniFile.ReadInteger(kRtu, QStringLiteral("CustomBaudRate"), 19200)));
        c->setDataBits(aIniFile.ReadInteger(kRtu, QStringLiteral("DataBits"), modbus::db8));
        c->setDTREnabled(aIniFile.ReadBool(kRtu, QStringLiteral("DTREnabled"), true));
        c->setFlowControl(aIniFile.ReadInteger(kRtu, QStringLiteral("FlowControl"), modbus::flNone));
        c->setParity(aIniFile.ReadInteger(kRtu, QStringLiteral("Parity"), modbus::psEven));
        c->setPort(aIniFile.ReadString(kRtu, QStringLiteral("Port"), QStringLiteral("COM1")));
        c->setRTSEnabled(aIniFile.ReadBool(kRtu, QStringLiteral("RTSEnabled"), true));
        c->setSendTimeout(
            static_cast<std::uint32_t>(aIniFile.ReadInteger(kRtu, QStringLiteral("SendTimeout"), 1000)));
        c->setSilentInterval(
            static_cast<std::uint32_t>(aIniFile.ReadInteger(kRtu, QStringLiteral("SilentInterval"), 4)));
        c->setStopBits(aIniFile.ReadInteger(kRtu, QStringLiteral("StopBits"), modbus::sb1));
        c->setThreadPriority(aIniFile.ReadInteger(kRtu, QStringLiteral("ThreadPriority"), modbus::tpNormal));
    }

    // The item-map permissions are applied whatever happens to the address:
    // a damaged address must not leave editing open that the file forbids.
    auto applyPermissions = [this, &aIniFile] {
        ApplyAllowSettings(aIniFile, m_itemMapPage.AddButton, m_itemMapPage.EditButton,
                           m_itemMapPage.RemoveButton, m_itemMapPage.RemoveAllButton);
    };
    if (FModbusServer) {
        const QString key = QStringLiteral("Address");
        try {
            FModbusServer->setAddress(aIniFile.ReadInteger(kRtu, key, 1));
        } catch (const modbus::EModbusError &e) {
            // Done before the refusal is reported, so that the permissions stand even if that call
            // leaves with an exception.
            applyPermissions();
            RefuseIniValue(aIniFile, kRtu, key, e.message());
        } catch (...) {
            applyPermissions();
            throw;
        }
    }

    const std::pair<TNumericEdit *, std::pair<const char *, double>> bands[] = {
        {m_itemMapPage.edtTempBand, {"TempBand", 0.5}},
        {m_itemMapPage.edtRFlowBand, {"RFlowBand", 0.1}},
        {m_itemMapPage.edtDFlowBand, {"DFlowBand", 0.99}}};
    // A field is null as long as no item map page has supplied it, and its band is then not read.
    // A key that is absent from the file gives the default in the table.
    for (const auto &[field, key] : bands)
        if (field)
            field->SetValue(aIniFile.ReadFloat(kAlarms, QString::fromLatin1(key.first), key.second));

    applyPermissions();
}

void TfrmModbusConnection::SaveSettings(TIniFile &aIniFile)
{
    aIniFile.WriteBool(kGeneral, QStringLiteral("LogTransactionsToFile"), m_log->LogTransactionsToFile());
    // Read from the radio group, as the alarm bands below are read from their fields, so a choice
    // made in an open dialog is saved even before OK.
    aIniFile.WriteInteger(kGeneral, QStringLiteral("ModbusType"), rgModbusType->ItemIndex());

    // These values come from the connection and not from the controls. Switching the log file on
    // or off saves the settings while the dialog is open, and serial entries not yet accepted with
    // OK stay out of the file.
    if (const modbus::TModbusConnection *c = FModbusConnection) {
        aIniFile.WriteInteger(kRtu, QStringLiteral("BaudRate"), c->BaudRate());
        if (c->BaudRate() == kCustomBaudIndex)
            aIniFile.WriteInteger(kRtu, QStringLiteral("CustomBaudRate"),
                                  static_cast<int>(c->CustomBaudRate()));
        aIniFile.WriteInteger(kRtu, QStringLiteral("DataBits"), c->DataBits());
        aIniFile.WriteBool(kRtu, QStringLiteral("DTREnabled"), c->DTREnabled());
        aIniFile.WriteInteger(kRtu, QStringLiteral("FlowControl"), c->FlowControl());
        aIniFile.WriteInteger(kRtu, QStringLiteral("Parity"), c->Parity());
        aIniFile.WriteString(kRtu, QStringLiteral("Port"), c->Port());
        aIniFile.WriteBool(kRtu, QStringLiteral("RTSEnabled"), c->RTSEnabled());
        // Values above 2147483647 go into the file as negative numbers: 3000000000 is written as
        // -1294967296, and the cast back to 32 unsigned bits in LoadSettings restores it. The
        // silent interval and the custom baud rate work the same way.
        aIniFile.WriteInteger(kRtu, QStringLiteral("SendTimeout"), static_cast<int>(c->SendTimeout()));
        aIniFile.WriteInteger(kRtu, QStringLiteral("SilentInterval"), static_cast<int>(c->SilentInterval()));
        aIniFile.WriteInteger(kRtu, QStringLiteral("StopBits"), c->StopBits());
        aIniFile.WriteInteger(kRtu, QStringLiteral("ThreadPriority"), c->ThreadPriority());
    }
    if (FModbusServer)
        aIniFile.WriteInteger(kRtu, QStringLiteral("Address"), FModbusServer->Address());

    const std::pair<TNumericEdit *, const char *> bands[] = {{m_itemMapPage.edtTempBand, "TempBand"},
                                                             {m_itemMapPage.edtRFlowBand, "RFlowBand"},
                                                             {m_itemMapPage.edtDFlowBand, "DFlowBand"}};
    // Without a field nothing is written, and the key in the file keeps its old value.
    for (const auto &[field, key] : bands)
        if (field)
            aIniFile.WriteFloat(kAlarms, QString::fromLatin1(key), static_cast<double>(field->Value()));
}

// --- Editing the serial connection ------------------------------------------

bool TfrmModbusConnection::EditModbusConnection(modbus::TModbusConnection *connection, const QString &caption)
{
    setWindowTitle(caption);
    // Without a connection the dialog still runs and can return true, but no serial values are
    // loaded or applied.
    if (connection)
        FillFromConnection(*connection);
    // exec returns when OKButtonClick accepts or one of the ways to cancel rejects. On false the
    // connection has not been touched; on true the values are already applied. An exception from
    // applying them passes to the caller, with the window already closed.
    if (exec() != QDialog::Accepted)
        return false;
    if (connection)
        ApplyToConnection(*connection);
    return true;
}

void TfrmModbusConnection::FillFromConnection(const modbus::TModbusConnection &c)
{
    // The list offers the system's ports as they are now, and the connection's own.
    const QStringList ports = modbus::AvailableSerialPorts(c.Port());
    PortComboBox->clear();
    PortComboBox->addItems(ports);
    // Comes after the list is filled, because filling an empty combo box selects its first item
    // and puts that name into the edit field.
    PortComboBox->setEditText(c.Port());
    // A stored index outside the list, for example from a damaged file, shows the default here and
    // below. OK then writes that default to the connection, replacing the bad value.
    BaudRateComboBox->setCurrentIndex(IndexOr(c.BaudRate(), BaudRateComboBox->count(), modbus::br19200));
    CustomBaudRateEdit->setText(QString::number(c.CustomBaudRate()));
    DataBitsRadioGroup->SetItemIndex(IndexOr(c.DataBits(), DataBitsRadioGroup->Count(), modbus::db8));
    ParitySchemeRadioGroup->SetItemIndex(
        IndexOr(c.Parity(), ParitySchemeRadioGroup->Count(), modbus::psEven));
    StopBitsRadioGroup->SetItemIndex(IndexOr(c.StopBits(), StopBitsRadioGroup->Count(), modbus::sb1));
    FlowControlRadioGroup->SetItemIndex(
        IndexOr(c.FlowControl(), FlowControlRadioGroup->Count(), modbus::flNone));
    ThreadPriorityRadioGroup->SetItemIndex(
        IndexOr(c.ThreadPriority(), ThreadPriorityRadioGroup->Count(), modbus::tpNormal));
    DTREnabledCheckBox->setChecked(c.DTREnabled());
    RTSEnabledCheckBox->setChecked(c.RTSEnabled());
    SilentIntervalEdit->setText(QString::number(c.SilentInterval()));
    SendTimeoutEdit->setText(QString::number(c.SendTimeout()));
}

void TfrmModbusConnection::ApplyToConnection(modbus::TModbusConnection &c)
{
    // The connection refuses these four while open: only a change of one of
    // them needs the line closed and opened again.
    const bool reopen = c.Active() && (PortComboBox->currentText() != c.Port() ||
                                       FlowControlRadioGroup->ItemIndex() != c.FlowControl() ||
                                       DTREnabledCheckBox->isChecked() != c.DTREnabled() ||
                                       RTSEnabledCheckBox->isChecked() != c.RTSEnabled());
    // Closed before the first setter runs, since the port is the first value set and is one of the
    // four.
    if (reopen)
        c.Close();
    try {
        c.setPort(PortComboBox->currentText());
        c.setBaudRate(BaudRateComboBox->currentIndex());
        // The custom rate is parsed only when it is selected, so text left in the hidden field
        // cannot stop the other settings.
        if (BaudRateComboBox->currentIndex() == kCustomBaudIndex)
            c.setCustomBaudRate(EntryValue(CustomBaudRateEdit->text()));
        c.setDataBits(DataBitsRadioGroup->ItemIndex());
        c.setParity(ParitySchemeRadioGroup->ItemIndex());
        c.setStopBits(StopBitsRadioGroup->ItemIndex());
        c.setFlowControl(FlowControlRadioGroup->ItemIndex());
        c.setDTREnabled(DTREnabledCheckBox->isChecked());
        c.setRTSEnabled(RTSEnabledCheckBox->isChecked());
        c.setSilentInterval(EntryValue(SilentIntervalEdit->text()));
        c.setThreadPriority(ThreadPriorityRadioGroup->ItemIndex());
        c.setSendTimeout(EntryValue(SendTimeoutEdit->text()));
    } catch (...) {
        // A line that was open is opened again even when a value is refused. Nothing is rolled
        // back: if the silent interval fails, the port, baud rate and other values set before it
        // stay changed and the line opens with them. Should Open throw here, its exception
        // replaces the first one.
        if (reopen)
            c.Open();
        throw;
    }
    if (reopen)
        c.Open();
}

// --- Checks -----------------------------------------------------------------

void TfrmModbusConnection::ValidateSerialSettings()
{
    // Parses the entries as ApplyToConnection will, but changes nothing. The first bad entry ends
    // the check, and its exception goes on to the caller, which shows the message.
    QList<QLineEdit *> edits;
    if (BaudRateComboBox->currentIndex() == kCustomBaudIndex)
        edits << CustomBaudRateEdit;
    edits << SilentIntervalEdit << SendTimeoutEdit;
    for (QLineEdit *edit : edits) {
        try {
            EntryValue(edit->text());
        } catch (const ETorvanError &) {
            // A hidden or disabled field cannot take the focus. A field on a tab that is not
            // showing counts as hidden, which is why PageControl1Changing returns to the page
            // before it calls this.
            if (edit->isVisible() && edit->isEnabled())
                edit->setFocus(Qt::OtherFocusReason);
            throw;
        }
    }
}

// --- Event handlers -----------------------------------------------------------

void TfrmModbusConnection::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The available geometry leaves out task bars and docks. For a free area of 1920 by 1040 at
    // the origin and a window of 600 by 500 the centres are (959, 519) and (299, 249), so the
    // window moves to (660, 270).
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    FormShow();
}

void TfrmModbusConnection::FormShow()
{
    // The handlers are called directly because filling the controls raises a signal only where a
    // value really changed; without this, the custom rate field and the line check boxes could
    // show a state that does not fit the selection.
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
    // A line that the flow control drives itself cannot be set by hand: DTR/DSR takes DTR, and RTS
    // Toggle and RTS/CTS take RTS. The check box is only disabled; its mark stays and is still
    // written to the connection on OK.
    DTREnabledCheckBox->setEnabled(flow != modbus::flDtrDsr);
    RTSEnabledCheckBox->setEnabled(flow != modbus::flRtsToggle && flow != modbus::flRtsCts);
}

void TfrmModbusConnection::rgModbusTypeClick()
{
    const bool serial = rgModbusType->ItemIndex() == mtRTU;
    // Enabling a group box does not enable children that were disabled on their own, so a DTR or
    // RTS box switched off by the flow control stays off when the type goes back to RTU.
    for (QWidget *w : std::initializer_list<QWidget *>{
             PortLabel, PortComboBox, BaudRateLabel, BaudRateComboBox, CustomBaudRateEdit, DataBitsRadioGroup,
             ParitySchemeRadioGroup, StopBitsRadioGroup, FlowControlRadioGroup, EnabledLinesGroupBox,
             ThreadPriorityRadioGroup, SendTimeoutLabel, SendTimeoutEdit, SilentIntervalLabel,
             SilentIntervalEdit})
        w->setEnabled(serial);
    const int index = rgModbusType->ItemIndex();
    // A group without a selection gives -1, which must not be cast to the enumeration.
    if (index >= 0)
        FModbusType = static_cast<TModbusType>(index);
}

void TfrmModbusConnection::PageControl1Changing(int index)
{
    // The setCurrentIndex calls below emit currentChanged and enter this handler again; the flag
    // makes those inner calls return at once.
    if (m_revertingPage)
        return;
    // The tab widget has already switched when this runs. Going from page 0 to page 2, it is set
    // back to 0, the entries are checked, and only then is it set to 2. If the check fails, both
    // the tab and m_currentPage stay at 0, so the next attempt to leave is checked again.
    if (m_currentPage == PageControl1->indexOf(SerialCommTabSheet) && index != m_currentPage) {
        // Leaving "Communication": back to it while its entries are checked,
        // so the entry at fault can take the focus.
        m_revertingPage = true;
        PageControl1->setCurrentIndex(m_currentPage);
        m_revertingPage = false;
        try {
            ValidateSerialSettings();
        } catch (const ETorvanError &e) {
            ShowHandlerError(this, e.message());
            return;
        }
        m_revertingPage = true;
        PageControl1->setCurrentIndex(index);
        m_revertingPage = false;
    }
    // Reached only when the change stands: either the entries passed or another page was left.
    m_currentPage = index;
    PageControl1Change();
}

void TfrmModbusConnection::PageControl1Change()
{
    // The button fills in fields of the "Communication" page only, so it is off while another page
    // hides them.
    RTUDefaultsButton->setEnabled(PageControl1->currentWidget() == SerialCommTabSheet);
}

void TfrmModbusConnection::RTUDefaultsButtonClick()
{
    // Changes the controls only; the connection gets the values with OK. Port, baud rate, flow
    // control and send timeout stay as they are. The interval of 4 is also the default
    // LoadSettings uses.
    DataBitsRadioGroup->SetItemIndex(modbus::db8);
    ParitySchemeRadioGroup->SetItemIndex(modbus::psEven);
    StopBitsRadioGroup->SetItemIndex(modbus::sb1);
    SilentIntervalEdit->setText(QStringLiteral("4"));
}

void TfrmModbusConnection::OKButtonClick()
{
    // With TCP/IP selected the serial fields are disabled, so their text is not checked here.
    if (FModbusType == mtRTU) {
        try {
            ValidateSerialSettings();
        } catch (const ETorvanError &e) {
            ShowHandlerError(this, e.message());
            return; // the window stays open
        }
    }
    // Ends exec in EditModbusConnection, which then copies the controls to the connection.
    accept();
}

void TfrmModbusConnection::FileExitItemClick()
{
    // The window runs modally: closing it ends the dialog as Cancel does.
    reject();
}

void TfrmModbusConnection::ClearLogItemClick()
{
    ClearLog();
}

void TfrmModbusConnection::ToolsLogTransactionsToFileItemClick()
{
    try {
        // The log receives the saving step as a callable, which opens the settings file and writes
        // all settings through SaveSettings, not just the logging flag.
        m_log->ToggleFileLogging(
            [this] { UseIniFile(ConfigFileName(), [this](TIniFile &ini) { SaveSettings(ini); }); });
    } catch (const std::exception &e) {
        // The check mark shows the state in effect even when it could not be saved.
        ToolsLogTransactionsToFileItem->setChecked(m_log->LogTransactionsToFile());
        ShowHandlerError(this, ErrorText(e));
        return;
    }
    // A checkable action flips its own mark before triggered arrives, so the mark is set from the
    // log's actual state on success as well.
    ToolsLogTransactionsToFileItem->setChecked(m_log->LogTransactionsToFile());
}
