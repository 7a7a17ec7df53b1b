/*
 * Keeps a bounded queue of text lines and draws just the rows inside the area being repainted. A
 * row is a position in the queue and shifts when old lines go; a number stays with its line, and
 * m_firstNumber converts between the two. Painting and hit testing start from FirstVisibleRow, and
 * the selection is two line numbers that SelectedRows turns into rows on request. Code that
 * changes the lines must refresh the ranges with UpdateScrollBars before it sets a bar value; for
 * lines added to a hidden view, showEvent does this later.
 */
#include "ui/LogView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

TLogView::TLogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    // Key presses reach the view only with the focus, which this policy grants by click as well as
    // by Tab.
    setFocusPolicy(Qt::StrongFocus);
    // The line height must be known first: the vertical range is computed from the rows that fit.
    ApplyFontMetrics();
    UpdateScrollBars();
}

void TLogView::SetMaximumLineCount(int count)
{
    m_maxLines = std::max(1, count);
    if (m_lines.size() > static_cast<std::size_t>(m_maxLines)) {
        // The selection needs no change here: it is held by line number, and SelectedRows clips it
        // to the lines left.
        DropOldest(m_lines.size() - static_cast<std::size_t>(m_maxLines));
        UpdateScrollBars();
        viewport()->update();
    }
}

void TLogView::AppendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    // Read before anything is added, because the new lines move the maximum. When all lines fit,
    // value and maximum are both 0, so the view follows.
    const bool follow = m_shown && bar->value() >= bar->maximum();
    const int oldTop = bar->value();
    const int oldCount = LineCount();

    for (const QString &line : lines)
        m_lines.push_back(Row{line});
    // A batch may be larger than the limit: it is added whole and then cut from the front, so
    // dropped can exceed the old line count.
    std::size_t dropped = 0;
    if (m_lines.size() > static_cast<std::size_t>(m_maxLines)) {
        dropped = m_lines.size() - static_cast<std::size_t>(m_maxLines);
        DropOldest(dropped);
    }

    if (!m_shown) {
        // The scroll bars wait until the view is shown; it shows the end then.
        m_endOnShow = true;
        return;
    }
    // The range has to grow first, since a scroll bar clamps the value it is given to its current
    // range.
    UpdateScrollBars();
    if (follow) {
        bar->setValue(bar->maximum());
    } else {
        // The same line stays on top: with row 50 on top and 10 lines dropped, that line is now
        // row 40. With row 5 on top the result is -5, so the view goes to row 0.
        const std::int64_t top = static_cast<std::int64_t>(oldTop) - static_cast<std::int64_t>(dropped);
        bar->setValue(static_cast<int>(std::max<std::int64_t>(0, top)));
    }
    // Lines that go in below the rows shown change nothing there but the
    // scroll bar (which repaints itself).
    if (follow || dropped > 0 || oldCount <= oldTop + RowsPerPage())
        viewport()->update();
}

void TLogView::Clear()
{
    // Numbers go on from here and are not reused, as DropOldest advances m_firstNumber past the
    // lines removed.
    DropOldest(m_lines.size());
    m_widest = 0;
    ClearSelection();
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

// Removes lines from the front; a count beyond the lines held removes them all. The scroll bars
// are left to the caller.
void TLogView::DropOldest(std::size_t count)
{
    count = std::min(count, m_lines.size());
    if (count == m_lines.size())
        m_lines.clear();
    else
        m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(count));
    // This keeps the numbers of the remaining lines: after 3 of 10 lines go, the line at row 5 is
    // at row 2, and 3 + 2 is still number 5.
    m_firstNumber += static_cast<std::int64_t>(count);
}

QStringList TLogView::Lines() const
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(m_lines.size()));
    for (const Row &line : m_lines)
        list.append(line.text);
    return list;
}

QString TLogView::Text() const
{
    if (m_lines.empty())
        return QString();
    // One separator fewer than lines: three lines of 2, 0 and 4 characters need 2 + 6 = 8. The
    // early return above keeps this from starting at -1.
    qsizetype size = static_cast<qsizetype>(m_lines.size()) - 1;
    for (const Row &line : m_lines)
        size += line.text.size();
    QString text;
    text.reserve(size);
    bool first = true;
    for (const Row &line : m_lines) {
        if (!first)
            text += QLatin1Char('\n');
        first = false;
        text += line.text;
    }
    return text;
}

// --- Geometry ---------------------------------------------------------------

void TLogView::ApplyFontMetrics()
{
    const QFontMetrics fm(font());
    // At least 1, because the row calculations divide by this height.
    m_lineHeight = std::max(1, fm.lineSpacing());
    m_ascent = fm.ascent();
}

int TLogView::RowsPerPage() const
{
    // With a height of 204 and 20-pixel lines this gives (204 - 4) / 20 = 10; a partly visible row
    // does not count. A viewport too low for one row still yields 1.
    return std::max(1, (viewport()->height() - kMargin) / m_lineHeight);
}

int TLogView::FirstVisibleRow() const
{
    // The bar can lag behind the lines while the view is hidden, so its value is clamped to rows
    // that exist. The inner maximum keeps the bounds valid for an empty view.
    return std::clamp(verticalScrollBar()->value(), 0, std::max(0, LineCount() - 1));
}

bool TLogView::ShowsLastLine() const
{
    return FirstVisibleRow() + RowsPerPage() >= LineCount();
}

int TLogView::RowAt(int y) const
{
    if (m_lines.empty())
        return -1;
    // Rounds down for points above the first row too: at y = -20 with 20-pixel lines, -24 / 20
    // gives -2, where integer division would give -1.
    const int offset = static_cast<int>(std::floor(static_cast<double>(y - kMargin) / m_lineHeight));
    return std::clamp(FirstVisibleRow() + offset, 0, LineCount() - 1);
}

QRect TLogView::RowRect(int row) const
{
    return QRect(0, kMargin + (row - FirstVisibleRow()) * m_lineHeight, viewport()->width(), m_lineHeight);
}

void TLogView::UpdateScrollBars()
{
    const int page = RowsPerPage();
    QScrollBar *v = verticalScrollBar();
    // The last value puts the last line at the bottom: 100 lines at 10 per page give 0 to 90, and
    // 90 shows rows 90 to 99.
    v->setRange(0, std::max(0, LineCount() - page));
    v->setPageStep(page);
    v->setSingleStep(1);
    const int width = viewport()->width();
    QScrollBar *h = horizontalScrollBar();
    // The margin counts on both sides: a widest line of 500 in a viewport of 300 gives 500 + 8 -
    // 300 = 208.
    h->setRange(0, std::max(0, m_widest + 2 * kMargin - width));
    h->setPageStep(std::max(1, width));
    h->setSingleStep(std::max(1, QFontMetrics(font()).averageCharWidth() * 2));
}

void TLogView::resizeEvent(QResizeEvent *event)
{
    // A view that showed the last line goes on showing it.
    const bool atEnd = m_shown && ShowsLastLine();
    UpdateScrollBars();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    QAbstractScrollArea::resizeEvent(event);
}

void TLogView::showEvent(QShowEvent *event)
{
    m_shown = true;
    // Lines added while hidden left the range as it was, so it must be refreshed before the
    // maximum is used below.
    UpdateScrollBars();
    if (m_endOnShow) {
        m_endOnShow = false;
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    QAbstractScrollArea::showEvent(event);
}

void TLogView::hideEvent(QHideEvent *event)
{
    m_shown = false;
    QAbstractScrollArea::hideEvent(event);
}

void TLogView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        ApplyFontMetrics();
        // Old widths mean nothing in the new font; -1 makes paintEvent measure each line again
        // when it next draws it.
        m_widest = 0;
        for (Row &line : m_lines)
            line.width = -1;
        UpdateScrollBars();
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

void TLogView::scrollContentsBy(int, int)
{
    // Rows are placed from the scroll bar values at paint time, so a full repaint is all that
    // scrolling takes.
    viewport()->update();
}

// --- Painting ---------------------------------------------------------------

void TLogView::paintEvent(QPaintEvent *event)
{
    if (m_lines.empty())
        return;
    QPainter painter(viewport());
    painter.setFont(font());
    const QRect area = event->rect();
    const int top = FirstVisibleRow();
    // Only rows touching the exposed area are drawn: with 20-pixel lines, an area starting at y =
    // 44 begins (44 - 4) / 20 = 2 rows below the top one.
    const int first = top + std::max(0, (area.top() - kMargin) / m_lineHeight);
    const int last = std::min(LineCount() - 1, top + std::max(0, (area.bottom() - kMargin) / m_lineHeight));
    // SelectedRows leaves these untouched when nothing is selected, and no row lies between -1 and
    // -2.
    int selFirst = -1;
    int selLast = -2;
    SelectedRows(selFirst, selLast);
    const QPalette &pal = palette();
    const int x = kMargin - horizontalScrollBar()->value();
    const int width = viewport()->width();
    bool widened = false;
    for (int row = first; row <= last; ++row) {
        const int y = kMargin + (row - top) * m_lineHeight;
        if (row >= selFirst && row <= selLast) {
            painter.fillRect(QRect(0, y, width, m_lineHeight), pal.brush(QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else {
            painter.setPen(pal.color(QPalette::Text));
        }
        Row &line = m_lines[static_cast<std::size_t>(row)];
        painter.drawText(QPointF(x, y + m_ascent), line.text);
        if (line.width < 0) {
            line.width = painter.fontMetrics().horizontalAdvance(line.text);
            if (line.width > m_widest) {
                m_widest = line.width;
                widened = true;
            }
        }
    }
    // The horizontal range grows after painting: a scroll bar that appears
    // would resize the viewport being painted.
    if (widened && !m_widenPosted) {
        // One queued call serves any number of paints until it runs. The flag is cleared before
        // the range changes, so a later paint can post again.
        m_widenPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_widenPosted = false;
                UpdateScrollBars();
            },
            Qt::QueuedConnection);
    }
}

// --- Selection --------------------------------------------------------------

bool TLogView::HasSelection() const
{
    int first;
    int last;
    return SelectedRows(first, last);
}

// Clips the selection to the lines still held. With anchor 12, current 5 and numbers 8 to 17 held,
// it gives rows 0 to 4. If all selected lines are gone, the low end passes the high end and the
// result is false, with first and last unset.
bool TLogView::SelectedRows(int &first, int &last) const
{
    if (m_anchor < 0 || m_lines.empty())
        return false;
    const std::int64_t lo = std::max(std::min(m_anchor, m_current), m_firstNumber);
    const std::int64_t hi = std::min(std::max(m_anchor, m_current),
                                     m_firstNumber + static_cast<std::int64_t>(m_lines.size()) - 1);
    if (lo > hi)
        return false;
    first = RowOfNumber(lo);
    last = RowOfNumber(hi);
    return true;
}

void TLogView::SelectRows(int first, int last)
{
    if (m_lines.empty()) {
        ClearSelection();
        return;
    }
    // The first argument becomes the anchor even if it is the larger, so a later Shift+click
    // extends from there.
    m_anchor = NumberOfRow(std::clamp(first, 0, LineCount() - 1));
    m_current = NumberOfRow(std::clamp(last, 0, LineCount() - 1));
    viewport()->update();
}

void TLogView::SelectAll()
{
    // An empty view passes -1 here, which SelectRows catches before it clamps.
    SelectRows(0, LineCount() - 1);
}

void TLogView::ClearSelection()
{
    m_anchor = -1;
    m_current = -1;
    viewport()->update();
}

QString TLogView::SelectedText() const
{
    int first;
    int last;
    if (!SelectedRows(first, last))
        return QString();
    qsizetype size = last - first;
    for (int row = first; row <= last; ++row)
        size += Line(row).size();
    QString text;
    text.reserve(size);
    for (int row = first; row <= last; ++row) {
        if (row > first)
            text += QLatin1Char('\n');
        text += Line(row);
    }
    return text;
}

void TLogView::Copy()
{
    CopyTo(false);
}

void TLogView::CopyTo(bool primarySelection)
{
    // Without a selection the clipboard keeps what it holds.
    if (!HasSelection())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (primarySelection && !clipboard->supportsSelection())
        return;
    clipboard->setText(SelectedText(), primarySelection ? QClipboard::Selection : QClipboard::Clipboard);
}

void TLogView::ExtendSelectionTo(const QPoint &pos)
{
    if (m_lines.empty())
        return;
    QScrollBar *bar = verticalScrollBar();
    int row;
    if (pos.y() < 0) {
        // Scroll first, then read the top row, so the row just uncovered joins the selection.
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        row = FirstVisibleRow();
    } else if (pos.y() >= viewport()->height()) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        row = std::min(LineCount() - 1, FirstVisibleRow() + RowsPerPage() - 1);
    } else {
        row = RowAt(pos.y());
    }
    // A drag can go on after Clear has removed the anchor; the row under the pointer then becomes
    // the new one.
    if (m_anchor < 0)
        m_anchor = NumberOfRow(row);
    m_current = NumberOfRow(row);
    viewport()->update();
}

// --- Keys and mouse ---------------------------------------------------------

bool TLogView::event(QEvent *event)
{
    // Copy and Select All belong to the view while it has the focus, as in
    // a text field, even where the window has a shortcut on the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            // Accepting the override makes Qt send the keys on as an ordinary key press, which
            // keyPressEvent handles.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TLogView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    if (event == QKeySequence::Copy) {
        Copy();
    } else if (event == QKeySequence::SelectAll) {
        SelectAll();
    } else if (event == QKeySequence::MoveToStartOfDocument ||
               (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event == QKeySequence::MoveToEndOfDocument ||
               (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        // Arrows and page keys scroll; anything else goes to the window.
        QAbstractScrollArea::keyPressEvent(event);
        // Returns before the accept below, so a key the base class ignored can still reach the
        // parent.
        return;
    }
    event->accept();
}

void TLogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int row = RowAt(event->position().toPoint().y());
    if (row < 0)
        return;
    // An anchor whose line has been dropped, or -1 for none, is below m_firstNumber, and the click
    // starts a new selection.
    const bool extend = (event->modifiers() & Qt::ShiftModifier) && m_anchor >= m_firstNumber;
    if (!extend)
        m_anchor = NumberOfRow(row);
    m_current = NumberOfRow(row);
    m_selecting = true;
    viewport()->update();
}

void TLogView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton))
        ExtendSelectionTo(event->position().toPoint());
}

void TLogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        CopyTo(true);
    }
}

void TLogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends the second press of a double click as this event, so it is handled as a press to
    // select and start a drag.
    mousePressEvent(event);
}

void TLogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(QStringLiteral("&Copy"), this, &TLogView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    // Checked once, as the menu opens. Lines may arrive while it is up, and CopyTo checks the
    // selection again.
    copy->setEnabled(HasSelection());
    QAction *all = menu.addAction(QStringLiteral("Select &All"), this, &TLogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_lines.empty());
    menu.exec(event->globalPos());
}
