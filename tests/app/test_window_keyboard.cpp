// The main window from the keyboard alone, driven offscreen: the pages of the
// tab strip, the wanted concentration in the Tab order while it is typed in,
// and the default-button marking that shows which button Enter presses.
#include "app/window_support.h"
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"
#include "ui/TorvanCalcWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

class WindowKeyboardTest : public windowtest::OpenWindowFixture
{
  protected:
    static void Focus(QWidget *widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
    }
    // Presses a key on the widget with the focus, as the keyboard would.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
        QCoreApplication::processEvents();
    }
    // The buttons drawn as default.
    QList<QPushButton *> Marked() const
    {
        QList<QPushButton *> marked;
        for (QPushButton *b : window->findChildren<QPushButton *>())
            if (b->isDefault())
                marked << b;
        return marked;
    }
};

TEST_F(WindowKeyboardTest, PagesSwitchFromTheKeyboard)
{
    TfrmTorvanCalc &w = Open();
    auto page = [&] { return w.TabSet1->currentIndex(); };
    Focus(w.edtTemp);

    // From any field: Ctrl+Tab and Ctrl+PgDn to the next page, Ctrl+Shift+Tab
    // and Ctrl+PgUp back; with two pages each wraps round.
    struct Case
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int from, to;
    };
    const Case cases[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 0, 1},
        {Qt::Key_Tab, Qt::ControlModifier, 1, 0},
        {Qt::Key_PageDown, Qt::ControlModifier, 0, 1},
        {Qt::Key_PageUp, Qt::ControlModifier, 1, 0},
        {Qt::Key_PageUp, Qt::ControlModifier, 0, 1},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(page(), c.from) << c.key;
        Press(c.key, c.modifiers);
        EXPECT_EQ(page(), c.to) << c.key;
        EXPECT_EQ(w.pages->currentIndex(), c.to) << c.key;
        // The focus goes along to a field of the page shown.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_TRUE(QApplication::focusWidget()->isVisible()) << c.key;
    }

    // The Tab key reaches the tab strip after the page's last control, and
    // the arrow keys then switch the page.
    Focus(w.cbxAllowInput);
    Press(Qt::Key_Tab);
    ASSERT_TRUE(w.TabSet1->hasFocus());
    Press(Qt::Key_Right);
    EXPECT_EQ(page(), 1);
    EXPECT_EQ(w.pages->currentWidget(), w.pnlAdvanced);
    Press(Qt::Key_Left);
    EXPECT_EQ(page(), 0);
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(WindowKeyboardTest, ABadFieldLeftByCtrlTabComesBackWithOneBox)
{
    TfrmTorvanCalc &w = Open();
    Focus(w.edtTemp);
    QTest::keyClick(w.edtTemp, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w.edtTemp, "61");
    Press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.edtTemp->isVisible() && w.edtTemp->hasFocus(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.errors, QStringList{"Your entered Value is above the acceptable limit of 60.0"});
    EXPECT_EQ(w.TabSet1->currentIndex(), 0);
}

TEST_F(WindowKeyboardTest, OnePageModelKeepsItsPage)
{
    WriteConfig("[Torvan]\nModel=tvm_T400L\n");
    TfrmTorvanCalc &w = Open();
    ASSERT_EQ(w.TabSet1->count(), 1);
    Focus(w.edtTemp);
    Press(Qt::Key_Tab, Qt::ControlModifier);
    Press(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(w.TabSet1->currentIndex(), 0);
    EXPECT_EQ(w.pages->currentWidget(), w.pnlVariables);
}

TEST_F(WindowKeyboardTest, WantedConcentrationIsInTheTabOrderWhileTypedIn)
{
    TfrmTorvanCalc &w = Open();
    // Manual input off: the output is a result and Tab passes it by.
    Focus(w.edtDilutionFlow);
    Press(Qt::Key_Tab);
    EXPECT_TRUE(w.cbxAllowInput->hasFocus());

    // Manual input on (the box ticked from the keyboard): Tab and Shift+Tab
    // reach the field between the dilution flow and the box.
    Press(Qt::Key_Space);
    ASSERT_TRUE(w.cbxAllowInput->isChecked());
    ASSERT_FALSE(w.edtDilutedOput->isReadOnly());
    Focus(w.edtDilutionFlow);
    Press(Qt::Key_Tab);
    EXPECT_TRUE(w.edtDilutedOput->hasFocus());
    Press(Qt::Key_Tab);
    EXPECT_TRUE(w.cbxAllowInput->hasFocus());
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(w.edtDilutedOput->hasFocus());

    // Off again: out of the order again.
    w.cbxAllowInput->setChecked(false);
    Focus(w.edtDilutionFlow);
    Press(Qt::Key_Tab);
    EXPECT_TRUE(w.cbxAllowInput->hasFocus());
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(WindowKeyboardTest, WantedConcentrationStoredOnIsInTheTabOrderAtStart)
{
    WriteConfig("[Torvan]\nAllowConcInput=1\n");
    TfrmTorvanCalc &w = Open();
    ASSERT_TRUE(w.cbxAllowInput->isChecked());
    Focus(w.edtDilutionFlow);
    Press(Qt::Key_Tab);
    EXPECT_TRUE(w.edtDilutedOput->hasFocus());
}

TEST_F(WindowKeyboardTest, TheButtonEnterPressesIsTheOneMarked)
{
    TfrmTorvanCalc &w = Open();
    const QImage closePlain = w.btnClose->grab().toImage();

    // Apply disabled: Enter in the dilution flow computes and moves to Close,
    // which now shows that the next Enter presses it.
    Focus(w.edtDilutionFlow);
    QTest::keyClick(w.edtDilutionFlow, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w.edtDilutionFlow, "5");
    Press(Qt::Key_Return);
    ASSERT_TRUE(w.btnClose->hasFocus());
    EXPECT_EQ(Marked(), QList<QPushButton *>{w.btnClose});
    EXPECT_NE(w.btnClose->grab().toImage(), closePlain);

    // Back in a field, Enter presses Apply (enabled by the new output): Apply
    // is marked and Close looks as before.
    Focus(w.edtTemp);
    ASSERT_TRUE(w.btnApply->isEnabled());
    EXPECT_EQ(Marked(), QList<QPushButton *>{w.btnApply});
    EXPECT_EQ(w.btnClose->grab().toImage(), closePlain);

    // Tab through the button column, in its order (Refresh and Link are
    // disabled): each focused button is the one marked.
    Focus(w.btnComPort);
    for (QPushButton *expected : {w.btnComPort, w.btnApply, w.btnCalculate, w.btnTrend, w.btnRecords,
                                  w.btnDefault, w.btnAbout, w.btnClose}) {
        auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
        ASSERT_EQ(focused, expected) << expected->objectName().toStdString();
        EXPECT_EQ(Marked(), QList<QPushButton *>{focused}) << focused->objectName().toStdString();
        Press(Qt::Key_Tab);
    }

    // The focus in another window leaves the marking as it was.
    Focus(w.edtTemp);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(Marked(), QList<QPushButton *>{w.btnApply});
}

} // namespace
