// The link settings window joined to the PLC link: its pages, menus and
// lists, the checks of the serial entries, the controls that follow each
// other, the modal editing of the serial line with the link's reopen rule on
// a pseudo-terminal, and the settings in config.ini as the window shows them.
#include "ui/LogView.h"
#include "ui/ModbusConnectionEditor.h"
#include "ui/PlcLinkPanel.h"
#include "ui/ServerItemsPage.h"

#include "calc/GlobalUnit.h"
#include "common/PtyPair.h"
#include "common/QtPrinters.h"
#include "common/RecordingMessageBoxes.h"
#include "modbus/IdModBusServer.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "plc/PlcLink.h"
#include "plc/ServerItemMap.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "widgets/NumericEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using modbus::TModbusConnection;
using modbus::TModbusServer;

namespace {

// Each test gets its own temporary folder as the program folder, so config.ini and the transaction
// log start out absent and leave nothing behind. The fixture builds the real chain: a link over
// the connection, server, item map and log, and a panel that joins the link to the window w. Tests
// work on w and then look at conn, server or the file, or go the other way round.
class LinkWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body but still call TearDown, which
        // copes because resetting an empty unique_ptr does nothing.
        ASSERT_TRUE(m_dir.isValid());
        SetProgramFolder(m_dir.path());
        conn.setConnectionMode(modbus::cmServer);
        server.setConnection(&conn);
        // Three decimals with trimming is what lets the tests compare short texts: a stored 2 is
        // expected back as "2" and 1.25 as "1.25".
        for (TNumericEdit *band : {&tempBand, &rFlowBand, &dFlowBand}) {
            band->SetDecimals(3);
            band->SetTrim(true);
        }
        // The first two start at the values a load without a file is expected to give. dFlowBand
        // starts at 0.5 while that load gives 0.99, so it is the field that shows a default being
        // written.
        tempBand.SetValue(0.5L);
        rFlowBand.SetValue(0.1L);
        dFlowBand.SetValue(0.5L);
        // Loose widgets take the place of the item map page, so the tests can read and set the
        // bands and permissions directly. The last test attaches a real page instead.
        w.SetItemMapPageControls(
            {&tempBand, &rFlowBand, &dFlowBand, &addButton, &editButton, &removeButton, &removeAllButton});
        // The link is given bare addresses of fixture members, so it has to go before they do;
        // that is why it sits in a unique_ptr that TearDown empties.
        link = std::make_unique<TPlcLink>(TPlcLinkParts{&conn, &server, &tcp, &map, &log}, TPlcLinkHost{});
        panel = std::make_unique<TPlcLinkPanel>(*link, w);
    }
    void TearDown() override
    {
        // The panel holds on to both the link and the window, so it goes first, then the link, and
        // the connection is closed only when neither is left to react. The program folder is
        // global state and is cleared so that it does not point into a folder that is about to be
        // deleted.
        panel.reset();
        link.reset();
        conn.Close();
        SetProgramFolder(QString());
    }

    // Edits the connection's serial line in the window, as the Link button
    // does, and puts the edited line on the connection by the link's rule;
    // act runs once the window is on screen and should end the dialog. A
    // window still open after act is cancelled.
    bool runEdit(const std::function<void()> &act, const QString &caption = QStringLiteral("PLC Link"))
    {
        bool acted = false;
        // EditSettings blocks in the dialog's own event loop, so the script has to be queued
        // before the call and runs from inside that loop. Capturing locals by reference is fine
        // because EditSettings returns only after the dialog has ended.
        QTimer::singleShot(0, &w, [&] {
            // EXPECT rather than ASSERT: an ASSERT would return from this lambda and skip the
            // reject below, and a window that showed up late would then block the test. An ASSERT
            // that fails inside act returns from act alone, so the window is still closed.
            EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 60000));
            act();
            acted = true;
            if (w.isVisible())
                w.reject();
        });
        // The serial line comes from the connection and the link type from the window, not from
        // the link's stored settings. A type chosen in one runEdit therefore still holds in the
        // next one of the same test, which the TCP test relies on.
        TPlcLinkSettings settings = link->Settings();
        settings.Serial = conn.settings();
        settings.ModbusType = w.ModbusType();
        // An empty result means the dialog was cancelled. Exceptions are not caught here: an entry
        // that cannot be converted, or a port that cannot be opened in the step below, reaches the
        // test as a throw from runEdit.
        const std::optional<TPlcLinkSettings> edited = w.EditSettings(settings, caption);
        EXPECT_TRUE(acted);
        if (!edited)
            return false;
        ApplySerialSettings(conn, edited->Serial);
        return true;
    }

    // Returns void because ASSERT needs that. The file is replaced whole and written without text
    // translation, so the line ends in the literal are the ones on disk; it is flushed and closed
    // on return, before a test calls load().
    void writeConfig(const QByteArray &text)
    {
        QFile f(ConfigFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A file that cannot be opened reads as empty, so a contains() check on it fails in the
    // ordinary way.
    QByteArray readConfig() const
    {
        QFile f(ConfigFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void load() { link->LoadSettings(); }

    // Members are destroyed in reverse order, so the window goes before the controls, log, map and
    // connection that it or the link was given, and the folder is removed after all of them.
    QTemporaryDir m_dir;
    // Collects the texts of error and input boxes in place of showing them. Answers for the input
    // box are queued in inputAnswers; with the queue empty the input box counts as cancelled.
    // Errors pile up until a test clears them.
    RecordingMessageBoxes boxes;
    TModbusConnection conn;
    TModbusServer server;
    modbus::TIdModBusServer tcp;
    TServerItemMap map;
    TTransactionLog log;
    TNumericEdit tempBand, rFlowBand, dFlowBand;
    QPushButton addButton, editButton, removeButton, removeAllButton;
    TfrmModbusConnection w;
    std::unique_ptr<TPlcLink> link;
    std::unique_ptr<TPlcLinkPanel> panel;
};

// Gathers the texts in index order, so one list comparison checks number, order and wording
// together and a failure prints the whole list.
QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

QStringList itemsOf(const TLinkRadioGroup *group)
{
    QStringList items;
    for (int i = 0; i < group->Count(); ++i)
        items << group->Button(i)->text();
    return items;
}

// A separator has no text of its own, so it is shown as "-" to have its position compared along
// with the items.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// The texts are checked together with their positions, because the other tests pick pages, list
// items and radio buttons by index.
TEST_F(LinkWindowTest, PagesMenusAndListsCarryTheirTexts)
{
    ASSERT_EQ(w.PageControl1->count(), 3);
    EXPECT_EQ(w.PageControl1->tabText(0), QStringLiteral("Communication"));
    EXPECT_EQ(w.PageControl1->tabText(1), QStringLiteral("Local Server's Item Map"));
    EXPECT_EQ(w.PageControl1->tabText(2), QStringLiteral("Transactions Log"));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.SerialCommTabSheet);
    EXPECT_EQ(w.ModbusType(), mtRTU);

    const auto menus = w.MainMenu->actions();
    // Fatal, since menus[0] and menus[1] below would read past the end of a shorter list.
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("File"));
    EXPECT_EQ(actionTexts(menus[0]->menu()), QStringList{QStringLiteral("Exit")});
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Tools"));
    EXPECT_EQ(actionTexts(menus[1]->menu()),
              (QStringList{"Modbus Server Options...", "-", "Discard Pending Modbus Transactions",
                           "Clear the Transaction Log Window", "Log Transactions To File"}));
    EXPECT_TRUE(w.ToolsLogTransactionsToFileItem->isCheckable());

    // The positions matter as much as the texts: the br constants are used as indexes into this
    // list elsewhere, 9600 being item 6, 19200 item 8 and "Custom" item 15. Inserting a rate in
    // the middle would shift the meaning of stored BaudRate numbers.
    EXPECT_EQ(itemsOf(w.BaudRateComboBox),
              (QStringList{"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                           "56000", "57600", "115200", "128000", "256000", "Custom"}));
    EXPECT_EQ(itemsOf(w.rgModbusType), (QStringList{"RS485 RTU", "TCP/IP"}));
    EXPECT_EQ(itemsOf(w.DataBitsRadioGroup), (QStringList{"7 bits", "8 bits"}));
    EXPECT_EQ(itemsOf(w.ParitySchemeRadioGroup), (QStringList{"None", "Odd", "Even"}));
    EXPECT_EQ(itemsOf(w.StopBitsRadioGroup), (QStringList{"1 bit", "2 bits"}));
    EXPECT_EQ(itemsOf(w.FlowControlRadioGroup), (QStringList{"None", "RTS Toggle", "RTS/CTS", "DTR/DSR"}));
    EXPECT_EQ(itemsOf(w.ThreadPriorityRadioGroup),
              (QStringList{"Idle", "Lowest", "Lower", "Normal", "Higher", "Highest", "Time Critical"}));
    EXPECT_EQ(w.rgModbusType->title(), QStringLiteral("Modbus Type"));
    EXPECT_EQ(w.EnabledLinesGroupBox->title(), QStringLiteral("&Enabled lines:"));
    EXPECT_EQ(w.RTUDefaultsButton->text(), QStringLiteral("&RTU Defaults"));
    EXPECT_EQ(w.OKButton->text(), QStringLiteral("OK"));
    EXPECT_TRUE(w.OKButton->isDefault());
    EXPECT_EQ(w.CancelButton->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(w.PortComboBox->isEditable());
    // These three checks show the panel's work: the window has the fixture's log, and that log
    // writes to the memo on the third page.
    EXPECT_EQ(w.TransactionLog(), &log);
    EXPECT_EQ(log.Memo(), static_cast<ITransactionLogView *>(w.LogMemo));
    EXPECT_TRUE(w.PageControl1->widget(2)->isAncestorOf(w.LogMemo));
    // The log is read-only: typing, deleting and pasting in it change nothing.
    log.LogString(QStringLiteral("kept"));
    // ScreenText is read after a flush so that the line just logged is in it. Everything is then
    // selected, so that a single key that got through would wipe or replace the whole text and
    // show up in the comparison.
    w.TransactionLog()->FlushMemo();
    const QString before = w.TransactionLog()->ScreenText();
    w.LogMemo->SelectAll();
    QTest::keyClicks(w.LogMemo, QStringLiteral("typed"));
    QTest::keyClick(w.LogMemo, Qt::Key_Delete);
    QTest::keyClick(w.LogMemo, Qt::Key_Backspace);
    QTest::keyClick(w.LogMemo, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(w.LogMemo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.TransactionLog()->ScreenText(), before);
}

// Runs the full circle from connection to window and back. All twelve settings are given one value
// before the dialog and a different one inside it, so a control that is not filled, not read back
// or wired to its neighbour makes a check fail.
TEST_F(LinkWindowTest, EditShowsTheConnectionAndOkAppliesEveryEntry)
{
    conn.setPort(QStringLiteral("ttyS3"));
    conn.setBaudRate(modbus::br9600);
    conn.setCustomBaudRate(31250);
    conn.setDataBits(modbus::db7);
    conn.setParity(modbus::psOdd);
    conn.setStopBits(modbus::sb2);
    conn.setFlowControl(modbus::flRtsCts);
    conn.setThreadPriority(modbus::tpHighest);
    conn.setDTREnabled(false);
    conn.setRTSEnabled(true);
    conn.setSilentInterval(6);
    conn.setSendTimeout(750);

    const bool ok = runEdit(
        [&] {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("Serial PLC link"));
            EXPECT_EQ(w.PortComboBox->currentText(), QStringLiteral("ttyS3"));
            EXPECT_EQ(w.BaudRateComboBox->currentText(), QStringLiteral("9600"));
            EXPECT_EQ(w.CustomBaudRateEdit->text(), QStringLiteral("31250"));
            // The stored custom rate is filled in even while its field is hidden, so it is there
            // as soon as "Custom" is chosen.
            EXPECT_FALSE(w.CustomBaudRateEdit->isVisible());
            EXPECT_EQ(w.DataBitsRadioGroup->ItemIndex(), 0);
            EXPECT_EQ(w.ParitySchemeRadioGroup->ItemIndex(), 1);
            EXPECT_EQ(w.StopBitsRadioGroup->ItemIndex(), 1);
            EXPECT_EQ(w.FlowControlRadioGroup->ItemIndex(), 2);
            EXPECT_EQ(w.ThreadPriorityRadioGroup->ItemIndex(), 5);
            EXPECT_FALSE(w.DTREnabledCheckBox->isChecked());
            EXPECT_TRUE(w.RTSEnabledCheckBox->isChecked());
            EXPECT_FALSE(w.RTSEnabledCheckBox->isEnabled()); // RTS/CTS holds RTS
            EXPECT_EQ(w.SilentIntervalEdit->text(), QStringLiteral("6"));
            EXPECT_EQ(w.SendTimeoutEdit->text(), QStringLiteral("750"));

            // A name the list does not offer is taken as typed.
            w.PortComboBox->setEditText(QStringLiteral("/dev/ttyPLC9"));
            // Item 15 is "Custom", which brings the rate field into view; 250000 is not in the
            // list and can be set only this way.
            w.BaudRateComboBox->setCurrentIndex(15);
            EXPECT_TRUE(w.CustomBaudRateEdit->isVisible());
            w.CustomBaudRateEdit->setText(QStringLiteral("250000"));
            w.DataBitsRadioGroup->Button(1)->click();
            w.ParitySchemeRadioGroup->Button(0)->click();
            w.StopBitsRadioGroup->Button(0)->click();
            // Moving from RTS/CTS to DTR/DSR swaps the line that the handshake holds: the DTR box
            // is locked and the RTS box is released.
            w.FlowControlRadioGroup->Button(3)->click();
            EXPECT_FALSE(w.DTREnabledCheckBox->isEnabled()); // DTR/DSR holds DTR
            EXPECT_TRUE(w.RTSEnabledCheckBox->isEnabled());
            w.ThreadPriorityRadioGroup->Button(0)->click();
            // setChecked works on a disabled box too, and OK takes the state of the box whether it
            // is enabled or not: DTREnabled is expected to be true below.
            w.DTREnabledCheckBox->setChecked(true);
            w.RTSEnabledCheckBox->setChecked(false);
            w.SilentIntervalEdit->setText(QStringLiteral("12"));
            // 4294967295 is 2^32 - 1, the largest value accepted. Reading it back unchanged shows
            // that it does not pass through a signed 32-bit number on the way.
            w.SendTimeoutEdit->setText(QStringLiteral("4294967295"));
            w.OKButton->click();
        },
        QStringLiteral("Serial PLC link"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(conn.Port(), QStringLiteral("/dev/ttyPLC9"));
    EXPECT_EQ(conn.BaudRate(), modbus::brCustom);
    EXPECT_EQ(conn.CustomBaudRate(), 250000u);
    EXPECT_EQ(conn.DataBits(), modbus::db8);
    EXPECT_EQ(conn.Parity(), modbus::psNone);
    EXPECT_EQ(conn.StopBits(), modbus::sb1);
    EXPECT_EQ(conn.FlowControl(), modbus::flDtrDsr);
    EXPECT_EQ(conn.ThreadPriority(), modbus::tpIdle);
    EXPECT_TRUE(conn.DTREnabled());
    EXPECT_FALSE(conn.RTSEnabled());
    EXPECT_EQ(conn.SilentInterval(), 12u);
    EXPECT_EQ(conn.SendTimeout(), 4294967295u);
}

// Each number is one past the end of its list, such as 16 where "Custom" is 15. The window does
// not move to the nearest item but to a fixed one, so 16 shows 19200 and flow control 4 shows
// "None". These are the same choices that a load without a file gives. A stored ModbusType beyond
// its list is treated differently and becomes the last item.
TEST_F(LinkWindowTest, SettingsOffTheirListsShowFixedItems)
{
    conn.setBaudRate(16);
    conn.setDataBits(2);
    conn.setParity(3);
    conn.setStopBits(2);
    conn.setFlowControl(4);
    conn.setThreadPriority(7);
    runEdit([&] {
        EXPECT_EQ(w.BaudRateComboBox->currentText(), QStringLiteral("19200"));
        EXPECT_EQ(w.DataBitsRadioGroup->ItemIndex(), 1);       // 8 bits
        EXPECT_EQ(w.ParitySchemeRadioGroup->ItemIndex(), 2);   // Even
        EXPECT_EQ(w.StopBitsRadioGroup->ItemIndex(), 0);       // 1 bit
        EXPECT_EQ(w.FlowControlRadioGroup->ItemIndex(), 0);    // None
        EXPECT_EQ(w.ThreadPriorityRadioGroup->ItemIndex(), 3); // Normal
        w.CancelButton->click();
    });
}

TEST_F(LinkWindowTest, CancelEscAndExitApplyNothing)
{
    conn.setPort(QStringLiteral("ttyS0"));
    conn.setSendTimeout(1000);
    // The four ways out are the button, Esc, the menu and closing the window. Esc is sent to an
    // entry field, so it also has to get from there to the dialog.
    const std::function<void()> endings[] = {
        [&] { w.CancelButton->click(); },
        [&] { QTest::keyClick(w.SendTimeoutEdit, Qt::Key_Escape); },
        [&] { w.FileExitItem->trigger(); },
        [&] { w.close(); },
    };
    for (const auto &end : endings) {
        const bool ok = runEdit([&] {
            w.PortComboBox->setEditText(QStringLiteral("ttyS9"));
            w.SendTimeoutEdit->setText(QStringLiteral("20"));
            end();
            // Checked inside the script because runEdit itself rejects a window that is still
            // open, which would hide an ending that does nothing.
            EXPECT_FALSE(w.isVisible());
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(conn.Port(), QStringLiteral("ttyS0"));
        EXPECT_EQ(conn.SendTimeout(), 1000u);
    }
}

// The entry checks on OK, in their order, with the focus on the entry at fault.
TEST_F(LinkWindowTest, OkChecksTheEntriesAndKeepsTheWindowOpen)
{
    // One round of the dialog: baud is an index into the rate list, and the three texts go into
    // the custom rate, silent interval and send timeout fields.
    struct Case
    {
        int baud;
        const char *custom, *silent, *timeout;
        // A pointer to a member of the window, which names the field without needing the window;
        // w.*(c.atFault) turns it into the actual QLineEdit when the case runs.
        QLineEdit *TfrmModbusConnection::*atFault; // null: accepted
        const char *message;
    };
    // Item 8 is 19200 and item 15 is "Custom". Numbers may be decimal or hexadecimal with "$" or
    // "0x", and a leading space is allowed: "$10" is 16 and " 0x20" is 32. The limits are tried on
    // both sides, 4294967295 passing and 4294967296 failing, and exponent notation such as "1e3"
    // is not an integer.
    const Case cases[] = {
        {8, "x", "4", "1000", nullptr, ""}, // the custom rate is checked only while "Custom" is chosen
        {15, "x", "4", "1000", &TfrmModbusConnection::CustomBaudRateEdit, "'x' is not a valid integer value"},
        {15, "9600", "4", "4294967295", nullptr, ""},
        {8, "", "", "1000", &TfrmModbusConnection::SilentIntervalEdit, "'' is not a valid integer value"},
        {8, "", "4", "-1", &TfrmModbusConnection::SendTimeoutEdit, "Value must be between 0 and 4294967295"},
        {8, "", "4", "4294967296", &TfrmModbusConnection::SendTimeoutEdit,
         "Value must be between 0 and 4294967295"},
        {8, "", "4", "1e3", &TfrmModbusConnection::SendTimeoutEdit, "'1e3' is not a valid integer value"},
        {8, "", "4", "0", nullptr, ""},
        {8, "", "$10", " 0x20", nullptr, ""},
        // The first bad entry stops the check.
        {15, "-5", "y", "z", &TfrmModbusConnection::CustomBaudRateEdit,
         "Value must be between 0 and 4294967295"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.custom) + "/" + c.silent + "/" + c.timeout);
        boxes.errors.clear();
        const bool ok = runEdit([&] {
            w.BaudRateComboBox->setCurrentIndex(c.baud);
            w.CustomBaudRateEdit->setText(QString::fromLatin1(c.custom));
            w.SilentIntervalEdit->setText(QString::fromLatin1(c.silent));
            w.SendTimeoutEdit->setText(QString::fromLatin1(c.timeout));
            w.OKButton->click();
            if (c.atFault) {
                EXPECT_TRUE(w.isVisible());
                // Exactly one box is expected, also in the last case, where all three entries are
                // bad. The ASSERT guards the index below and leaves only this script, after which
                // runEdit closes the window.
                ASSERT_EQ(boxes.errors.size(), 1);
                EXPECT_EQ(boxes.errors[0], QString::fromLatin1(c.message));
                QLineEdit *edit = w.*(c.atFault);
                // The focus change may arrive through the event loop, so it is polled for instead
                // of being read at once.
                EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }, 60000));
                w.CancelButton->click();
            }
        });
        EXPECT_EQ(ok, c.atFault == nullptr);
        if (!c.atFault) {
            EXPECT_TRUE(boxes.errors.isEmpty());
        }
    }
    // The "$10" case is the last one accepted, and the refused case after it must change nothing,
    // so its 16 and 32 are what the connection still holds.
    EXPECT_EQ(conn.SilentInterval(), 0x10u);
    EXPECT_EQ(conn.SendTimeout(), 0x20u);
}

// The page change is checked at the moment of leaving "Communication", not on OK. A refused change
// puts the first page back, and the silent interval is checked even when "TCP/IP" has its field
// disabled.
TEST_F(LinkWindowTest, LeavingCommunicationWithABadEntryIsRefusedWhateverTheLinkType)
{
    runEdit([&] {
        // The type doubles as the button index. mtTCP comes last on purpose: the steps after the
        // loop expect "TCP/IP" to be chosen still.
        for (int type : {mtRTU, mtTCP}) {
            boxes.errors.clear();
            w.rgModbusType->Button(type)->click();
            w.SilentIntervalEdit->setText(QStringLiteral("4.5"));
            w.PageControl1->setCurrentIndex(2);
            EXPECT_EQ(w.PageControl1->currentWidget(), w.SerialCommTabSheet);
            // The serial line's defaults only while the serial link is chosen.
            EXPECT_EQ(w.RTUDefaultsButton->isEnabled(), type == mtRTU);
            ASSERT_EQ(boxes.errors.size(), 1);
            EXPECT_EQ(boxes.errors[0], QStringLiteral("'4.5' is not a valid integer value"));
        }
        // A good entry lets the page go; other pages are left without checks.
        boxes.errors.clear();
        w.SilentIntervalEdit->setText(QStringLiteral("4"));
        w.PageControl1->setCurrentIndex(2);
        EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet1);
        EXPECT_FALSE(w.RTUDefaultsButton->isEnabled());
        // The bad text goes in while another page is in front. Going from page 2 to 1 and from 1
        // to 0 raises no error, because only leaving page 0 runs the check, and neither does
        // changing the link type.
        w.SilentIntervalEdit->setText(QStringLiteral("bad"));
        w.PageControl1->setCurrentIndex(1);
        EXPECT_EQ(w.PageControl1->currentWidget(), w.ServerMapTabSheet);
        w.PageControl1->setCurrentIndex(0);
        EXPECT_FALSE(w.RTUDefaultsButton->isEnabled()); // "TCP/IP" is still chosen
        w.rgModbusType->Button(mtRTU)->click();
        EXPECT_TRUE(w.RTUDefaultsButton->isEnabled());
        EXPECT_TRUE(boxes.errors.isEmpty());
        w.CancelButton->click();
    });
}

// With "TCP/IP" chosen, OK closes the window without testing the serial entries. A bad one is
// found later, when the texts are turned into settings, and comes out of runEdit as an
// ETorvanError with no error box shown.
TEST_F(LinkWindowTest, TcpDisablesTheSerialControlsAndOkChecksNothing)
{
    conn.setPort(QStringLiteral("ttyS0"));
    conn.setBaudRate(modbus::br9600);
    conn.setSilentInterval(4);
    try {
        runEdit([&] {
            w.rgModbusType->Button(1)->click();
            EXPECT_EQ(w.ModbusType(), mtTCP);
            // The controls have different classes, so the list is spelled out as QWidget pointers.
            // Being disabled stops the user but not setEditText or setText, which is how the bad
            // entry gets in below.
            for (QWidget *serial : std::initializer_list<QWidget *>{
                     w.PortComboBox, w.BaudRateComboBox, w.CustomBaudRateEdit, w.DataBitsRadioGroup,
                     w.ParitySchemeRadioGroup, w.StopBitsRadioGroup, w.FlowControlRadioGroup,
                     w.EnabledLinesGroupBox, w.ThreadPriorityRadioGroup, w.SendTimeoutEdit,
                     w.SilentIntervalEdit})
                EXPECT_FALSE(serial->isEnabled()) << serial->metaObject()->className();
            w.PortComboBox->setEditText(QStringLiteral("ttyS1"));
            w.BaudRateComboBox->setCurrentIndex(modbus::br38400);
            w.SilentIntervalEdit->setText(QStringLiteral("bad"));
            w.OKButton->click();
            EXPECT_FALSE(w.isVisible());
        });
        // FAIL returns from the test, so it is reached only if runEdit came back without throwing.
        FAIL() << "the bad entry was applied without a word";
    } catch (const ETorvanError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'bad' is not a valid integer value"));
    }
    EXPECT_TRUE(boxes.errors.isEmpty());
    // Nothing of the refused edit is in the connection.
    EXPECT_EQ(conn.Port(), QStringLiteral("ttyS0"));
    // The port and the rate were good entries. That they too keep their old values shows that the
    // bad interval stops the edit before any part of it is applied.
    EXPECT_EQ(conn.BaudRate(), modbus::br9600);
    EXPECT_EQ(conn.SilentInterval(), 4u);
    // A number beyond 32 bits is refused, not cut to its low 32 bits.
    EXPECT_THROW(runEdit([&] {
                     w.SilentIntervalEdit->setText(QStringLiteral("4294967300"));
                     w.OKButton->click();
                 }),
                 ETorvanError);
    EXPECT_EQ(conn.SilentInterval(), 4u);
    // The type stays chosen after the dialog; "RS485 RTU" enables the controls again.
    EXPECT_EQ(w.ModbusType(), mtTCP);
    w.rgModbusType->Button(0)->click();
    EXPECT_EQ(w.ModbusType(), mtRTU);
    EXPECT_TRUE(w.PortComboBox->isEnabled());
    EXPECT_TRUE(w.SilentIntervalEdit->isEnabled());
}

// With "TCP/IP" chosen the page edits the TCP keys; OK checks them, in
// order, and keeps the window open on a bad one with the focus on it.
TEST_F(LinkWindowTest, TcpChosenEditsTheTcpKeysAndOkChecksThem)
{
    // One round with the four TCP texts; atFault names the field that should be refused, as in the
    // serial test.
    struct Case
    {
        const char *port, *bind, *clients, *connections;
        QLineEdit *TfrmModbusConnection::*atFault; // null: accepted
        const char *message;
    };
    const Case cases[] = {
        {"70000", "", "", "32", &TfrmModbusConnection::TcpPortEdit, "Value must be between 1 and 65535"},
        {"1502", "plant-pc", "", "32", &TfrmModbusConnection::BindAddressEdit,
         "'plant-pc' is not a valid bind address."},
        {"1502", "", "10.0.0.0/8 x", "32", &TfrmModbusConnection::AllowedClientsEdit,
         "'x' is not a valid client address or network."},
        {"1502", "", "", "0", &TfrmModbusConnection::MaxConnectionsEdit, "Value must be between 1 and 1000"},
        {"1502", "127.0.0.1", "10.0.0.0/8, 192.168.1.5", "8", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port + std::string("/") + c.bind + "/" + c.clients + "/" + c.connections);
        boxes.errors.clear();
        std::optional<TPlcLinkSettings> edited;
        // runEdit is not used here because it returns only yes or no and applies the serial part,
        // while this test needs the edited settings themselves. The link's own settings are passed
        // in, so each round chooses "TCP/IP" again.
        QTimer::singleShot(0, &w, [&] {
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 60000));
            w.rgModbusType->Button(mtTCP)->click();
            EXPECT_TRUE(w.TcpGroupBox->isEnabled());
            EXPECT_FALSE(w.PortComboBox->isEnabled());
            EXPECT_FALSE(w.RTUDefaultsButton->isEnabled());
            w.TcpPortEdit->setText(QString::fromLatin1(c.port));
            w.BindAddressEdit->setText(QString::fromLatin1(c.bind));
            w.AllowedClientsEdit->setText(QString::fromLatin1(c.clients));
            w.MaxConnectionsEdit->setText(QString::fromLatin1(c.connections));
            w.OKButton->click();
            if (c.atFault) {
                EXPECT_TRUE(w.isVisible());
                EXPECT_EQ(boxes.errors, QStringList{QString::fromLatin1(c.message)});
                QLineEdit *edit = w.*(c.atFault);
                EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == edit; }, 60000));
                w.CancelButton->click();
            }
        });
        edited = w.EditSettings(link->Settings(), QStringLiteral("PLC Link"));
        ASSERT_EQ(edited.has_value(), c.atFault == nullptr);
        if (edited) {
            EXPECT_EQ(edited->ModbusType, mtTCP);
            // The whole struct is compared in the order port, bind address, clients, connections.
            // The client list is expected exactly as typed, comma and space included.
            EXPECT_EQ(edited->Tcp, (TPlcTcpSettings{1502, "127.0.0.1", "10.0.0.0/8, 192.168.1.5", 8}));
        }
    }
    // "RS485 RTU" disables the TCP keys again.
    w.rgModbusType->Button(mtRTU)->click();
    EXPECT_FALSE(w.TcpGroupBox->isEnabled());
}

// All four settings that the button changes are first moved off their targets: 7 bits, odd, 2 stop
// bits and interval 9 have to become 8, even, 1 and 4. With the start bit that makes the 11-bit
// character of Modbus RTU. The other controls are set as well, so that a button resetting too much
// is noticed.
TEST_F(LinkWindowTest, RtuDefaultsSetTheFrameAndLeaveTheRest)
{
    runEdit([&] {
        w.PortComboBox->setEditText(QStringLiteral("ttyUSB2"));
        w.BaudRateComboBox->setCurrentIndex(modbus::br115200);
        w.DataBitsRadioGroup->Button(0)->click();
        w.ParitySchemeRadioGroup->Button(1)->click();
        w.StopBitsRadioGroup->Button(1)->click();
        w.FlowControlRadioGroup->Button(1)->click();
        w.DTREnabledCheckBox->setChecked(false);
        w.RTSEnabledCheckBox->setChecked(true);
        w.ThreadPriorityRadioGroup->Button(6)->click();
        w.SendTimeoutEdit->setText(QStringLiteral("333"));
        w.SilentIntervalEdit->setText(QStringLiteral("9"));

        w.RTUDefaultsButton->click();
        EXPECT_EQ(w.DataBitsRadioGroup->ItemIndex(), 1);
        EXPECT_EQ(w.ParitySchemeRadioGroup->ItemIndex(), 2);
        EXPECT_EQ(w.StopBitsRadioGroup->ItemIndex(), 0);
        EXPECT_EQ(w.SilentIntervalEdit->text(), QStringLiteral("4"));
        EXPECT_EQ(w.PortComboBox->currentText(), QStringLiteral("ttyUSB2"));
        EXPECT_EQ(w.BaudRateComboBox->currentIndex(), modbus::br115200);
        EXPECT_EQ(w.FlowControlRadioGroup->ItemIndex(), 1);
        EXPECT_FALSE(w.DTREnabledCheckBox->isChecked());
        EXPECT_TRUE(w.RTSEnabledCheckBox->isChecked());
        EXPECT_EQ(w.ThreadPriorityRadioGroup->ItemIndex(), 6);
        EXPECT_EQ(w.SendTimeoutEdit->text(), QStringLiteral("333"));
        w.CancelButton->click();
    });
}

// The reopen rule on an open connection: the four settings the connection
// refuses while open close and reopen it; any other change is applied open.
TEST_F(LinkWindowTest, OnlyPortFlowControlAndLinesReopenAnOpenConnection)
{
    // Two pseudo-terminals, because the "port" case needs a second device that can really be
    // opened.
    testsupport::PtyPair line1, line2;
    struct Case
    {
        const char *name;
        std::function<void()> change;
        bool reopens;
    };
    // Some changes last beyond their case: each round resets only the rate, port, flow control and
    // lines, so the parity and interval set by the second case are still there to be checked at
    // the end. "nothing" is a plain OK, which must not disturb an open connection either.
    const Case cases[] = {
        {"baud rate", [&] { w.BaudRateComboBox->setCurrentIndex(modbus::br9600); }, false},
        {"parity, timeout and interval",
         [&] {
             w.ParitySchemeRadioGroup->Button(0)->click();
             w.SendTimeoutEdit->setText(QStringLiteral("200"));
             w.SilentIntervalEdit->setText(QStringLiteral("8"));
         },
         false},
        {"nothing", [] {}, false},
        {"port", [&] { w.PortComboBox->setEditText(line2.slavePath()); }, true},
        {"flow control", [&] { w.FlowControlRadioGroup->Button(1)->click(); }, true},
        {"DTR", [&] { w.DTREnabledCheckBox->setChecked(false); }, true},
        {"RTS", [&] { w.RTSEnabledCheckBox->setChecked(false); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Closed first because the port, flow control and lines cannot be set while the connection
        // is open.
        conn.Close();
        conn.setPort(line1.slavePath());
        conn.setBaudRate(modbus::br19200);
        conn.setFlowControl(modbus::flNone);
        conn.setDTREnabled(true);
        conn.setRTSEnabled(true);
        conn.Open();
        ASSERT_TRUE(conn.Active());
        // The spies are created after the setup has closed and opened the connection, so they
        // count only what the edit causes. One close with one open is a reopen; zero of both means
        // the change went in while open.
        QSignalSpy closes(&conn, &TModbusConnection::OnBeforeClose);
        QSignalSpy opens(&conn, &TModbusConnection::OnAfterOpen);
        const bool ok = runEdit([&] {
            c.change();
            w.OKButton->click();
        });
        ASSERT_TRUE(ok);
        EXPECT_TRUE(conn.Active());
        EXPECT_EQ(closes.count(), c.reopens ? 1 : 0);
        EXPECT_EQ(opens.count(), c.reopens ? 1 : 0);
    }
    // The last round's settings and the earlier ones are all in place.
    EXPECT_FALSE(conn.RTSEnabled());
    EXPECT_EQ(conn.Parity(), modbus::psNone);
    EXPECT_EQ(conn.SilentInterval(), 8u);

    // A port that cannot be opened: the new settings stay, the error goes to the caller.
    EXPECT_THROW(runEdit([&] {
                     w.PortComboBox->setEditText(m_dir.filePath(QStringLiteral("no-such-port")));
                     w.OKButton->click();
                 }),
                 modbus::EModbusError);
    EXPECT_FALSE(conn.Active());
    EXPECT_EQ(conn.Port(), m_dir.filePath(QStringLiteral("no-such-port")));
}

// --- config.ini ----------------------------------------------------------------

TEST_F(LinkWindowTest, LoadSettingsReadsEveryKey)
{
    // The serial keys hold list positions, not the values themselves: DataBits=0 is "7 bits" and
    // Parity=1 is "Odd". BaudRate=15 is "Custom", and that is what causes CustomBaudRate to be
    // read at all.
    writeConfig(
        "[General]\r\nLogTransactionsToFile=1\r\nModbusType=1\r\n"
        "[ModbusServerConnection_RTU]\r\nBaudRate=15\r\nCustomBaudRate=250000\r\nDataBits=0\r\n"
        "DTREnabled=0\r\nFlowControl=2\r\nParity=1\r\nPort=ttyUSB7\r\nRTSEnabled=0\r\nSendTimeout=250\r\n"
        "SilentInterval=7\r\nStopBits=1\r\nThreadPriority=5\r\nAddress=17\r\n"
        "[Alarms]\r\nTempBand=1.25\r\nRFlowBand=0.05\r\nDFlowBand=2\r\n"
        "[Allow]\r\nAdd=1\r\nEdit=0\r\nRemove=1\r\nRemoveAll=0\r\n");
    load();
    EXPECT_TRUE(log.LogTransactionsToFile());
    EXPECT_TRUE(w.ToolsLogTransactionsToFileItem->isChecked());
    EXPECT_EQ(link->Settings().ModbusType, mtTCP);
    EXPECT_EQ(conn.BaudRate(), 15);
    EXPECT_EQ(conn.CustomBaudRate(), 250000u);
    EXPECT_EQ(conn.DataBits(), 0);
    EXPECT_FALSE(conn.DTREnabled());
    EXPECT_EQ(conn.FlowControl(), 2);
    EXPECT_EQ(conn.Parity(), 1);
    EXPECT_EQ(conn.Port(), QStringLiteral("ttyUSB7"));
    EXPECT_FALSE(conn.RTSEnabled());
    EXPECT_EQ(conn.SendTimeout(), 250u);
    EXPECT_EQ(conn.SilentInterval(), 7u);
    EXPECT_EQ(conn.StopBits(), 1);
    EXPECT_EQ(conn.ThreadPriority(), 5);
    EXPECT_EQ(server.Address(), 17);
    EXPECT_EQ(tempBand.text(), QStringLiteral("1.25"));
    EXPECT_EQ(rFlowBand.text(), QStringLiteral("0.05"));
    EXPECT_EQ(dFlowBand.text(), QStringLiteral("2"));
    EXPECT_TRUE(addButton.isEnabled());
    EXPECT_FALSE(editButton.isEnabled());
    EXPECT_TRUE(removeButton.isEnabled());
    EXPECT_FALSE(removeAllButton.isEnabled());
}

// The connection and server are first given other values, so the defaults have to be written over
// them and cannot just be left over from construction.
TEST_F(LinkWindowTest, LoadSettingsWithoutAFileGivesTheDefaults)
{
    conn.setBaudRate(modbus::br9600);
    conn.setCustomBaudRate(1234); // not read unless the baud rate is the custom one
    conn.setPort(QStringLiteral("ttyS5"));
    server.setAddress(99);
    load();
    EXPECT_FALSE(log.LogTransactionsToFile());
    EXPECT_EQ(link->Settings().ModbusType, mtRTU);
    EXPECT_EQ(conn.BaudRate(), modbus::br19200);
    EXPECT_EQ(conn.CustomBaudRate(), 1234u);
    EXPECT_EQ(conn.DataBits(), modbus::db8);
    EXPECT_TRUE(conn.DTREnabled());
    EXPECT_EQ(conn.FlowControl(), modbus::flNone);
    EXPECT_EQ(conn.Parity(), modbus::psEven);
    EXPECT_EQ(conn.Port(), QStringLiteral("COM1"));
    EXPECT_TRUE(conn.RTSEnabled());
    EXPECT_EQ(conn.SendTimeout(), 1000u);
    EXPECT_EQ(conn.SilentInterval(), 4u);
    EXPECT_EQ(conn.StopBits(), modbus::sb1);
    EXPECT_EQ(conn.ThreadPriority(), modbus::tpNormal);
    EXPECT_EQ(server.Address(), 1);
    EXPECT_EQ(tempBand.text(), QStringLiteral("0.5"));
    EXPECT_EQ(rFlowBand.text(), QStringLiteral("0.1"));
    EXPECT_EQ(dFlowBand.text(), QStringLiteral("0.99"));
    // A permission without a key counts as refused, so the four buttons, enabled when created,
    // must all end up disabled.
    for (QPushButton *b : {&addButton, &editButton, &removeButton, &removeAllButton})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(QFile::exists(ConfigFileName())); // loading writes nothing
}

// Slave addresses run from 1 to 247, and both neighbours of that range are tried. The load works
// through the file in order: the type and port stand before the address and are kept, the bands
// come after it and are not reached, so TempBand=3 has no effect. The permissions are set even so,
// which keeps an error from leaving buttons enabled.
TEST_F(LinkWindowTest, AStoredAddressOutsideTheRangeStopsTheLoadButNotThePermissions)
{
    for (const char *address : {"0", "248", "-1"}) {
        SCOPED_TRACE(address);
        writeConfig(
            QByteArray("[General]\nModbusType=7\n[ModbusServerConnection_RTU]\nPort=ttyS2\nAddress=") +
            address + "\n[Alarms]\nTempBand=3\nRFlowBand=3\nDFlowBand=3\n[Allow]\nEdit=1\n");
        // Everything is put back in each round to a state the file would change: a band other than
        // 3, all buttons enabled, and a valid address that the refused one must not replace.
        tempBand.SetValue(0.5L);
        for (QPushButton *b : {&addButton, &editButton, &removeButton, &removeAllButton})
            b->setEnabled(true);
        server.setAddress(5);
        try {
            load();
            FAIL() << "no error";
        } catch (const EIniValueError &e) {
            // The slave's own message first, then the key and the file.
            EXPECT_EQ(e.message(), QStringLiteral("Value must be between 1 and 247\n"
                                                  "Key Address in section [ModbusServerConnection_RTU] of %1")
                                       .arg(QDir::toNativeSeparators(ConfigFileName())));
        }
        EXPECT_EQ(link->Settings().ModbusType, mtTCP); // beyond the last item: the last
        EXPECT_EQ(conn.Port(), QStringLiteral("ttyS2"));
        EXPECT_EQ(server.Address(), 5);
        EXPECT_EQ(tempBand.text(), QStringLiteral("0.5"));
        // The permissions are applied all the same.
        EXPECT_FALSE(addButton.isEnabled());
        EXPECT_TRUE(editButton.isEnabled());
        EXPECT_FALSE(removeButton.isEnabled());
        EXPECT_FALSE(removeAllButton.isEnabled());
    }
}

// The band fields as typed are the bands in force and the ones saved.
TEST_F(LinkWindowTest, TheBandFieldsAreSavedAsShown)
{
    tempBand.setText(QStringLiteral("0.75"));
    rFlowBand.setText(QStringLiteral("0.2"));
    dFlowBand.setText(QStringLiteral("1"));
    EXPECT_EQ(link->Settings().Bands.TempBand, tempBand.Value());
    EXPECT_EQ(link->Settings().Bands.RFlowBand, rFlowBand.Value());
    EXPECT_EQ(link->Settings().Bands.DFlowBand, dFlowBand.Value());
    link->SaveSettings();
    // Line ends are made uniform so that the three keys can be compared as one block, which also
    // fixes their order.
    const QString text = QString::fromUtf8(readConfig()).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    EXPECT_TRUE(text.contains(QStringLiteral("[Alarms]\nTempBand=0.75\nRFlowBand=0.2\nDFlowBand=1\n")))
        << text.toStdString();
}

// The bands are written and read in the form of the current locale, so 0.75 is stored as "0,75"
// under German settings. A file saved this way has to be loaded under a locale with the same
// decimal sign.
TEST_F(LinkWindowTest, AlarmBandsFollowADecimalCommaLocale)
{
    // A default-constructed QLocale is a copy of the current default. The default is global to the
    // process, so it is put back before the checks and later tests see the usual decimal point.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    tempBand.setText(QStringLiteral("0,75"));
    rFlowBand.setText(QStringLiteral("0,125"));
    dFlowBand.setText(QStringLiteral("1"));
    link->SaveSettings();
    const QByteArray ini = readConfig();
    // Two fields are overwritten so that the values expected at the end can only have come from
    // the file.
    tempBand.setText(QStringLiteral("9"));
    rFlowBand.setText(QStringLiteral("9"));
    load();
    QLocale::setDefault(saved);
    EXPECT_TRUE(ini.contains("TempBand=0,75")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("RFlowBand=0,125"));
    EXPECT_EQ(tempBand.text(), QStringLiteral("0,75"));
    EXPECT_EQ(rFlowBand.text(), QStringLiteral("0,125"));
    EXPECT_EQ(dFlowBand.text(), QStringLiteral("1"));
}

// One click on the menu item has four effects: it switches the log, moves the check mark, saves
// the flag at once and writes a notice to both screen and file. A second click reverses the first
// three.
TEST_F(LinkWindowTest, TheFileLoggingMenuItemSavesTheFlagAndLogsTheNotice)
{
    // A key of another section is put in the file first, to show that saving the flag updates the
    // file and does not replace it.
    writeConfig("[Torvan]\nModel=tvm_T400X\n");
    w.ToolsLogTransactionsToFileItem->trigger();
    EXPECT_TRUE(log.LogTransactionsToFile());
    EXPECT_TRUE(w.ToolsLogTransactionsToFileItem->isChecked());
    QByteArray ini = readConfig();
    EXPECT_TRUE(ini.contains("LogTransactionsToFile=1")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("Model=tvm_T400X"));
    w.TransactionLog()->FlushMemo();
    EXPECT_TRUE(w.TransactionLog()->ScreenText().contains(
        QStringLiteral("*** Transactions are now being logged to both screen and file.")));
    EXPECT_TRUE(QFile::exists(TransactionLogFileName()));

    w.ToolsLogTransactionsToFileItem->trigger();
    EXPECT_FALSE(log.LogTransactionsToFile());
    EXPECT_FALSE(w.ToolsLogTransactionsToFileItem->isChecked());
    EXPECT_TRUE(readConfig().contains("LogTransactionsToFile=0"));

    w.ClearLogItem->trigger();
    w.TransactionLog()->FlushMemo();
    EXPECT_EQ(w.TransactionLog()->ScreenText(), QString());
    EXPECT_GT(QFile(TransactionLogFileName()).size(), 0); // file logging is off: the file stays
    EXPECT_TRUE(boxes.errors.isEmpty());
}

// "Modbus Server Options...": the input box asks for the address; a refusal
// goes to the error box and changes nothing, Cancel changes nothing.
TEST_F(LinkWindowTest, ServerOptionsAskTheAddressAndShowRefusals)
{
    // The answer is queued before the trigger because the input box is answered within that call.
    boxes.inputAnswers.push_back(QStringLiteral("12a"));
    w.ServerOptionsItem->trigger();
    EXPECT_EQ(boxes.inputs,
              QStringList{QStringLiteral(
                  "Enter the address of a local server (acceptable values are 1 through 247):")});
    EXPECT_EQ(boxes.errors, QStringList{QStringLiteral("'12a' is not a valid server address.")});
    EXPECT_EQ(server.Address(), 1);
    boxes.errors.clear();
    boxes.inputAnswers.push_back(QStringLiteral("17"));
    w.ServerOptionsItem->trigger();
    EXPECT_TRUE(boxes.errors.isEmpty());
    EXPECT_EQ(server.Address(), 17);
    // The new address is saved at once, with no separate call to SaveSettings.
    EXPECT_TRUE(readConfig().contains("Address=17"));
    // The queue of answers is empty now, which the recorder treats as Cancel.
    w.ServerOptionsItem->trigger(); // cancelled
    EXPECT_EQ(server.Address(), 17);
    // The notice is logged even though this test has started no transactions that could be
    // pending.
    w.DiscardTransactionsItem->trigger();
    log.FlushMemo();
    EXPECT_TRUE(
        log.ScreenText().contains(QStringLiteral("*** Pending Modbus transactions are being discarded...")));
}

// The comparison at the end does not say whether the flag stays on or goes back after a failed
// save; the rule is that the menu and the log agree.
TEST_F(LinkWindowTest, ASettingsFileThatCannotBeWrittenLeavesTheCheckMarkTrue)
{
    // A folder where config.ini should be: the save fails.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("config.ini")));
    w.ToolsLogTransactionsToFileItem->trigger();
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors[0].startsWith(QStringLiteral("Unable to write to")))
        << boxes.errors[0].toStdString();
    EXPECT_EQ(w.ToolsLogTransactionsToFileItem->isChecked(), log.LogTransactionsToFile());
}

} // namespace

// The item map page put on its tab takes the "Allow" and "Alarms" keys that
// the window loads, and the band fields it shows are the ones saved.
TEST_F(LinkWindowTest, AnAttachedItemMapPageTakesTheAllowAndAlarmKeys)
{
    writeConfig("[Allow]\r\nAdd=1\r\nEdit=0\r\nRemove=1\r\n[Alarms]\r\nTempBand=0.25\r\n");
    // A second window with its own log, link and panel, since the fixture's window already has the
    // loose controls as its item map page.
    TfrmModbusConnection window;
    // Attaching makes the page a child of the tab, so the window deletes it. The map that it shows
    // belongs to the fixture and outlives both.
    auto *page = new TServerItemsPage(map);
    window.AttachItemMapPage(page);
    EXPECT_EQ(page->parentWidget(), window.ServerMapTabSheet);
    TTransactionLog log2;
    // With no connection or servers given, loading still has to bring the permissions and bands to
    // the page.
    TPlcLink link2(TPlcLinkParts{nullptr, nullptr, nullptr, &map, &log2}, TPlcLinkHost{});
    TPlcLinkPanel panel2(link2, window);
    link2.LoadSettings();
    EXPECT_TRUE(page->AddButton->isEnabled());
    EXPECT_FALSE(page->EditButton->isEnabled());
    EXPECT_TRUE(page->RemoveButton->isEnabled());
    EXPECT_FALSE(page->RemoveAllButton->isEnabled()); // missing key: not allowed
    EXPECT_EQ(page->edtTempBand->text(), QStringLiteral("0.25"));
}
