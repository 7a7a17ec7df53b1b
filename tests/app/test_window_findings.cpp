// What a new operator met on the window: the pressure default of the bar
// model, the bound error box when leaving a field by changing the page, and
// a disabled result field that looked live.
#include "app/window_support.h"
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"
#include "settings/TorvanSettings.h"
#include "ui/TorvanCalcWindow.h"

#include <QApplication>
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

class WindowFindingsTest : public windowtest::OpenWindowFixture
{
  protected:
    static void Type(QWidget *field, const QString &text)
    {
        field->setFocus();
        QCoreApplication::processEvents();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    void ClickTab(int index)
    {
        QTest::mouseClick(window->TabSet1, Qt::LeftButton, {}, window->TabSet1->tabRect(index).center());
    }
};

TEST(PressureDefault, FollowsTheModelsUnit)
{
    EXPECT_EQ(DefaultPbar(tvm_T400), 29.96L);
    EXPECT_EQ(DefaultPbar(tvm_T400L), 29.96L);
    EXPECT_EQ(DefaultPbar(tvm_T400X), 1.01325L);
}

TEST_F(WindowFindingsTest, BarModelWithoutStoredPressureUsesTheStandardAtmosphere)
{
    struct Case
    {
        const char *config;
        const char *pbarText;
        double spPbar;
    };
    const Case cases[] = {
        {"[Torvan]\nModel=tvm_T400X\n", "1.01325", 1.01325},
        {"[Torvan]\nModel=tvm_T400X\nPbar=0.98\n", "0.98", 0.98}, // a stored value stays
        {"[Torvan]\nModel=tvm_T400\n", "29.96", 29.96},
        {"", "29.96", 29.96},
    };
    for (const Case &c : cases) {
        WriteConfig(c.config);
        const TorvanStartupSettings s = ReadTorvanStartupSettings(ConfigFileName());
        EXPECT_EQ(s.Pbar, c.pbarText) << c.config;
        EXPECT_DOUBLE_EQ(s.spPbar, c.spPbar) << c.config;
    }

    WriteConfig("[Torvan]\nModel=tvm_T400X\n");
    TfrmTorvanCalc &w = Open();
    EXPECT_EQ(w.edtPbar->text(), "1.01325");
    EXPECT_DOUBLE_EQ(w.Torvan1.spPbar, 1.01325);
    // 1.01325 bar is 29.92 in. Hg, so the output is close to the 40.51 of the
    // in. Hg model's defaults; taken as 29.96 bar it was 1.35.
    const double output = double(w.edtDilutedOput->Value());
    EXPECT_GT(output, 39.5);
    EXPECT_LT(output, 41.5);
}

TEST_F(WindowFindingsTest, DefaultButtonGivesThePressureInTheModelsUnit)
{
    for (const char *model : {"tvm_T400X", "tvm_T400"}) {
        WriteConfig(QByteArray("[Torvan]\nModel=") + model + "\nPbar=0.5\n");
        TfrmTorvanCalc &w = Open();
        w.btnDefault->click();
        EXPECT_EQ(w.edtPbar->text(), QString(model) == "tvm_T400X" ? "1.01325" : "29.96") << model;
        window.reset();
    }
}

TEST_F(WindowFindingsTest, LeavingABadFieldByTheAdvancedTabShowsOneBoxAndReturnsToTheField)
{
    TfrmTorvanCalc &w = Open();
    Type(w.edtTemp, "61");
    ClickTab(1);

    EXPECT_TRUE(QTest::qWaitFor([&] { return w.edtTemp->isVisible() && w.edtTemp->hasFocus(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.errors, QStringList{"Your entered Value is above the acceptable limit of 60.0"});
    EXPECT_EQ(w.TabSet1->currentIndex(), 0);
    EXPECT_EQ(w.pages->currentWidget(), w.pnlVariables);
    EXPECT_EQ(w.edtTemp->text(), "61"); // the value is kept
    EXPECT_TRUE(w.edtTemp->hasFocus());
}

TEST_F(WindowFindingsTest, LeavingAGoodFieldByTheAdvancedTabStaysOnThatPage)
{
    TfrmTorvanCalc &w = Open();
    Type(w.edtTemp, "45");
    ClickTab(1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.errors.isEmpty());
    EXPECT_EQ(w.TabSet1->currentIndex(), 1);
    EXPECT_EQ(w.pages->currentWidget(), w.pnlAdvanced);
    EXPECT_FALSE(w.edtTemp->hasFocus());

    // A bad field on the Advanced page brings that page back in the same way.
    w.edtHumidifiedChan->setEnabled(true); // bounds 0 to 0
    Type(w.edtHumidifiedChan, "3");
    ClickTab(0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.edtHumidifiedChan->isVisible() && w.edtHumidifiedChan->hasFocus(); }, 10000));
    EXPECT_EQ(boxes.errors, QStringList{"Your entered Value is above the acceptable limit of 0"});
    EXPECT_EQ(w.TabSet1->currentIndex(), 1);
}

// Pixels that read as red text.
int RedPixels(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                ++count;
        }
    return count;
}

TEST_F(WindowFindingsTest, DisabledResultFieldLooksDisabled)
{
    {
        TfrmTorvanCalc &w = Open(); // tvm_T400: the actual-conditions output is disabled
        ASSERT_FALSE(w.edtDilutedOputActual->isEnabled());
        EXPECT_EQ(w.edtDilutedOputActual->text(), "0");
        EXPECT_EQ(RedPixels(w.edtDilutedOputActual), 0);
        EXPECT_NE(w.edtDilutedOputActual->palette().color(QPalette::Disabled, QPalette::Text),
                  QColor(Qt::red));
        // The enabled output beside it is still red.
        EXPECT_GT(RedPixels(w.edtDilutedOput), 0);
        window.reset();
    }
    WriteConfig("[Torvan]\nModel=tvm_T400X\n");
    TfrmTorvanCalc &x = Open();
    ASSERT_TRUE(x.edtDilutedOputActual->isEnabled());
    EXPECT_GT(RedPixels(x.edtDilutedOputActual), 0);
}

} // namespace
