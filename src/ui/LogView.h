#pragma once
// A read-only view of a running log: one line of text per row, no wrapping,
// at most MaximumLineCount lines (the oldest go first when more come).
//
// The lines are kept as plain strings in a double-ended queue; nothing is laid
// out but the rows being painted, and every row is one line of the font high.
// Adding a line so costs the same whether the view holds ten lines or its
// limit, and the memory is that of the strings. (A QPlainTextEdit at its
// block limit removes the oldest block and lays out lines again for every
// batch; at 100,000 lines that took most of the user-interface thread.)
//
// The vertical scroll bar counts rows (its value is the row at the top), the
// horizontal one pixels up to the widest line painted since the last Clear
// (as a QPlainTextEdit's range grows with the lines it has laid out). A
// line's width is measured once, when it is first painted: lines that are
// never in view are never measured, and showing a full view costs no more
// than showing an empty one.
//
// The view follows new lines when it showed the last line; otherwise it stays
// on the lines it shows, also when the oldest lines make room. Lines added
// while the view is hidden make it show the end when it is shown again.
//
// Selection is by whole lines: a click selects a line, a drag or a
// Shift+click extends the selection, Ctrl+A selects all; Ctrl+C (and Copy in
// the context menu) puts the selected lines on the clipboard, separated by
// line feeds. A mouse selection also goes to the X11 primary selection.
#include "plc/TransactionLog.h"

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

class TLogView : public QAbstractScrollArea, public ITransactionLogView
{
    Q_OBJECT
  public:
    explicit TLogView(QWidget *parent = nullptr);

    int MaximumLineCount() const { return m_maxLines; }
    // At least 1; lines beyond the new limit go at once, the oldest first.
    void SetMaximumLineCount(int count);

    // Adds lines at the end, one row each (a line feed inside a line is not
    // looked at: split the text first).
    void AppendLines(const QStringList &lines) override;
    // Removes every line and the selection.
    void Clear() override;

    int LineCount() const { return static_cast<int>(m_lines.size()); }
    // Row 0 is the oldest line held.
    const QString &Line(int row) const { return m_lines[static_cast<std::size_t>(row)].text; }
    QStringList Lines() const override;
    // The lines joined by line feeds; empty when there are none.
    QString Text() const override;

    // The row shown at the top, and how many whole rows fit in the view.
    int FirstVisibleRow() const;
    int RowsPerPage() const;
    // True when the last line is shown (or there are none).
    bool ShowsLastLine() const;
    // The row at a point of the viewport (clamped to the lines held); -1
    // when there are no lines.
    int RowAt(int y) const;
    // Where a row is drawn, in viewport coordinates (outside the viewport
    // when the row is scrolled out of view).
    QRect RowRect(int row) const;

    bool HasSelection() const;
    // The selected rows, first and last; false when nothing is selected.
    bool SelectedRows(int &first, int &last) const;
    // Selects rows first to last (in either order, clamped to the lines held).
    void SelectRows(int first, int last);
    void SelectAll();
    void ClearSelection();
    // The selected lines joined by line feeds.
    QString SelectedText() const;
    // Puts the selected lines on the clipboard; nothing when none is selected.
    void Copy();

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    // Numbers count lines since the view was made: the line at row r has
    // number m_firstNumber + r. The selection is kept by number, so it stays
    // on its lines when the oldest lines go.
    std::int64_t NumberOfRow(int row) const { return m_firstNumber + row; }
    int RowOfNumber(std::int64_t number) const { return static_cast<int>(number - m_firstNumber); }
    void DropOldest(std::size_t count);
    void UpdateScrollBars();
    void ApplyFontMetrics();
    // Extends the selection from its anchor to the row at a viewport point;
    // a point above or below the viewport scrolls by one row and extends to
    // the first or last row shown.
    void ExtendSelectionTo(const QPoint &pos);
    void CopyTo(bool primarySelection);

    struct Row
    {
        QString text;
        int width = -1; // in pixels once painted
    };
    std::deque<Row> m_lines;
    int m_maxLines = 100000;
    std::int64_t m_firstNumber = 0;
    // The widest line painted since the last Clear (or font change), and
    // whether the horizontal range is to grow to it once painting is over.
    int m_widest = 0;
    bool m_widenPosted = false;

    int m_lineHeight = 1;
    int m_ascent = 0;
    static constexpr int kMargin = 4;

    // m_shown follows show and hide events (isVisible() is already true
    // while the show event is delivered, before this view has seen it).
    bool m_shown = false;
    bool m_endOnShow = false;

    // The selection: anchor and current line numbers, -1 for none.
    std::int64_t m_anchor = -1;
    std::int64_t m_current = -1;
    bool m_selecting = false;
};
