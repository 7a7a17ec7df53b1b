// The log view of the transaction log, driven as a real widget on the
// offscreen platform: its line limit, selection and copy, both scroll bars,
// showing the end after lines came while hidden, what it paints where, and
// that keys never edit it.
#include "ui/LogView.h"

#include "common/QtPrinters.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

// The numbers first to last as lines.
QStringList numbered(int first, int last)
{
    QStringList lines;
    for (int i = first; i <= last; ++i)
        lines << QString::number(i);
    return lines;
}

class LogViewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        view.resize(300, 200);
        QGuiApplication::clipboard()->clear();
    }
    void show()
    {
        view.show();
        QCoreApplication::processEvents();
    }
    QPoint centreOf(int row) const { return view.RowRect(row).center(); }
    QString clipboardText() const { return QGuiApplication::clipboard()->text(); }

    TLogView view;
};

TEST_F(LogViewTest, TheLimitDropsTheOldestLines)
{
    struct Case
    {
        const char *name;
        int limit;
        std::vector<int> batches; // line counts; lines are numbered 1, 2, ... across batches
        int first, last;          // the lines left
    };
    const Case cases[] = {
        {"below the limit", 5, {3}, 1, 3},
        {"exactly the limit", 5, {5}, 1, 5},
        {"one line over", 5, {5, 1}, 2, 6},
        {"a batch across the limit", 5, {3, 4}, 3, 7},
        {"one batch larger than the limit", 5, {12}, 8, 12},
        {"many small batches", 3, {1, 1, 1, 1, 1, 1, 1}, 5, 7},
    };
    for (const Case &c : cases) {
        for (const bool shown : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shown ? ", shown" : ", hidden"));
            TLogView v;
            v.SetMaximumLineCount(c.limit);
            v.setVisible(shown);
            int next = 1;
            for (const int count : c.batches) {
                v.AppendLines(numbered(next, next + count - 1));
                next += count;
            }
            EXPECT_EQ(v.Lines(), numbered(c.first, c.last));
            EXPECT_EQ(v.Text(), numbered(c.first, c.last).join(QLatin1Char('\n')));
        }
    }

    // Lowering the limit drops the oldest at once; a cleared view starts afresh.
    view.AppendLines(numbered(1, 10));
    view.SetMaximumLineCount(4);
    EXPECT_EQ(view.Lines(), numbered(7, 10));
    view.Clear();
    EXPECT_EQ(view.LineCount(), 0);
    EXPECT_EQ(view.Text(), QString());
    view.AppendLines({QString(), QStringLiteral("x")});
    EXPECT_EQ(view.Text(), QStringLiteral("\nx"));
}

TEST_F(LogViewTest, SelectedLinesAreCopiedAsText)
{
    view.AppendLines(numbered(0, 99));
    show();
    view.verticalScrollBar()->setValue(0);

    // A click selects one line; Shift+click extends to another.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(2));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("2"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, centreOf(5));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("2\n3\n4\n5"));
    // Upwards from the anchor, too.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, centreOf(0));
    view.Copy();
    EXPECT_EQ(clipboardText(), QStringLiteral("0\n1\n2"));

    // A drag selects the lines it passes; past the bottom it scrolls on.
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(1));
    QTest::mouseMove(view.viewport(), centreOf(3));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(3));
    view.Copy();
    EXPECT_EQ(clipboardText(), QStringLiteral("1\n2\n3"));
    if (QGuiApplication::clipboard()->supportsSelection()) {
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("1\n2\n3"));
    }

    const int lastShown = view.FirstVisibleRow() + view.RowsPerPage() - 1;
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(lastShown - 1));
    QTest::mouseMove(view.viewport(), QPoint(10, view.viewport()->height() + 5));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(10, view.viewport()->height() + 5));
    EXPECT_EQ(view.FirstVisibleRow(), 1);
    view.Copy();
    EXPECT_EQ(clipboardText(), numbered(lastShown - 1, lastShown + 1).join(QLatin1Char('\n')));

    // Ctrl+A selects every line.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), numbered(0, 99).join(QLatin1Char('\n')));
}

// Ctrl+C and Ctrl+A reach the view even where its window has shortcuts on
// the same keys.
TEST_F(LogViewTest, CopyKeysWinOverTheWindowsShortcuts)
{
    QWidget window;
    auto *inWindow = new TLogView(&window);
    inWindow->resize(300, 200);
    int triggered = 0;
    for (const QKeySequence::StandardKey key : {QKeySequence::Copy, QKeySequence::SelectAll}) {
        auto *action = new QAction(&window);
        action->setShortcut(key);
        QObject::connect(action, &QAction::triggered, [&triggered] { ++triggered; });
        window.addAction(action);
    }
    inWindow->AppendLines(numbered(1, 3));
    window.show();
    QApplication::setActiveWindow(&window);
    inWindow->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(inWindow, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(inWindow, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("1\n2\n3"));
    EXPECT_EQ(triggered, 0);
}

// The selection is held by line, not by row: it stays on its lines while the
// oldest lines go, and once its lines are gone nothing is copied.
TEST_F(LogViewTest, TheSelectionStaysOnItsLinesAsTheOldestGo)
{
    view.SetMaximumLineCount(10);
    view.AppendLines(numbered(1, 10));
    show();
    view.SelectRows(3, 6); // lines 4 to 7
    view.AppendLines(numbered(11, 15));
    int first = -1;
    int last = -1;
    ASSERT_TRUE(view.SelectedRows(first, last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1);
    view.Copy();
    EXPECT_EQ(clipboardText(), QStringLiteral("6\n7"));

    view.AppendLines(numbered(16, 20));
    EXPECT_FALSE(view.HasSelection());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
}

TEST_F(LogViewTest, LinesAddedWhileHiddenShowTheEndWhenShown)
{
    for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(shownBefore ? "hidden after scrolling up" : "never shown");
        TLogView v;
        v.resize(300, 200);
        v.AppendLines(numbered(1, 100));
        if (shownBefore) {
            v.show();
            QCoreApplication::processEvents();
            v.verticalScrollBar()->setValue(10);
            v.hide();
            v.AppendLines(numbered(101, 150));
        }
        v.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(v.ShowsLastLine());
        EXPECT_EQ(v.FirstVisibleRow() + v.RowsPerPage(), v.LineCount());
        EXPECT_GT(v.FirstVisibleRow(), 0);
    }
}

// The horizontal range reaches the end of the widest line that has been in
// view (a line is measured when first painted); the vertical one every line.
TEST_F(LogViewTest, BothScrollBarsReachEveryLineAndColumn)
{
    const QString wide = QString(200, QLatin1Char('W'));
    const int wideWidth = view.fontMetrics().horizontalAdvance(wide);
    QStringList lines = numbered(0, 99);
    lines[50] = wide;
    view.AppendLines(lines); // while hidden
    show();
    QScrollBar *h = view.horizontalScrollBar();
    QScrollBar *v = view.verticalScrollBar();
    const auto reaches = [&](int width) {
        return QTest::qWaitFor([&] { return h->maximum() + view.viewport()->width() >= width; }, 5000);
    };
    EXPECT_EQ(v->maximum(), 100 - view.RowsPerPage());
    ASSERT_LT(view.FirstVisibleRow(), 100);
    ASSERT_GT(view.FirstVisibleRow(), 50); // the wide line is not in view yet
    v->setValue(45);
    EXPECT_TRUE(reaches(wideWidth));

    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_GT(h->value(), 0);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(h->value(), 0);

    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(v->value(), 0);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(v->value(), view.RowsPerPage());
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(v->value(), view.RowsPerPage() - 1);
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(v->value(), v->maximum());
    EXPECT_TRUE(view.ShowsLastLine());
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(v->value(), 0);

    // The wheel scrolls down by lines.
    const QPoint at = view.viewport()->rect().center();
    QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_GT(v->value(), 0);

    // A wider line that comes while the view follows the end widens the range.
    QTest::keyClick(&view, Qt::Key_End);
    view.AppendLines({wide + wide});
    EXPECT_TRUE(reaches(view.fontMetrics().horizontalAdvance(wide + wide)));
    // A cleared view has nothing to scroll to.
    view.Clear();
    EXPECT_EQ(h->maximum(), 0);
    EXPECT_EQ(v->maximum(), 0);
}

// Each row is painted where RowRect puts it, scrolled: text on the rows that
// have some, the highlight on the selected ones, nothing on empty ones.
TEST_F(LogViewTest, RowsArePaintedWhereTheyAreShown)
{
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines << (i % 2 ? QStringLiteral("XXXXXXXX") : QString());
    view.AppendLines(lines);
    show();
    view.verticalScrollBar()->setValue(10);
    view.SelectRows(12, 13);
    const QImage image = view.viewport()->grab().toImage();
    const QColor base = view.palette().color(QPalette::Base);
    const QColor highlight = view.palette().color(QPalette::Highlight);
    ASSERT_NE(base, highlight);

    // Whether any pixel of a row (but its edges) differs from the colour.
    const auto rowHasOtherThan = [&](int row, const QColor &colour) {
        const QRect r = view.RowRect(row).adjusted(0, 1, 0, -1);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= std::min(r.right(), image.width() - 1); ++x)
                if (image.pixelColor(x, y) != colour)
                    return true;
        return false;
    };
    EXPECT_EQ(view.FirstVisibleRow(), 10);
    EXPECT_FALSE(rowHasOtherThan(10, base)); // empty
    EXPECT_TRUE(rowHasOtherThan(11, base));  // text
    EXPECT_EQ(image.pixelColor(1, centreOf(12).y()), highlight);
    EXPECT_FALSE(rowHasOtherThan(12, highlight)); // empty and selected
    EXPECT_TRUE(rowHasOtherThan(13, highlight));  // text on the highlight
    EXPECT_FALSE(rowHasOtherThan(14, base));
}

// The view is read-only: typing and editing keys change no line, and keys it
// does not use (Return, Escape) go on to the window, so a dialog's default
// and cancel buttons still work.
TEST_F(LogViewTest, KeysNeverEditTheLinesAndUnusedKeysGoToTheWindow)
{
    view.AppendLines(numbered(1, 5));
    show();
    view.SelectAll();
    QTest::keyClicks(&view, QStringLiteral("typed"));
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace})
        QTest::keyClick(&view, key);
    QTest::keyClick(&view, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.Lines(), numbered(1, 5));

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        EXPECT_FALSE(press.isAccepted()) << key;
    }
}

} // namespace
