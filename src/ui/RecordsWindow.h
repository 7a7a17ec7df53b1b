#pragma once
// The Records window: the rows of the calibration records database
// (TorvanRecords.db) by time and kind, filtered by a time range, the kinds
// and a text, with the details of the selected row below the table, an
// export of the rows shown to CSV and a report of the selected stable
// stretch or of the range.
//
// It reads through a TRecordReader opened anew at each refresh, so it shows
// what the store had committed by then while the store goes on writing. A
// database that does not exist yet or cannot be read shows the reader's
// reason in the window, never a box. Esc closes it, as it would a dialog.
#include "records/RecordReader.h"

#include <QWidget>
#include <array>
#include <functional>
#include <vector>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

class TRecordsWindow : public QWidget
{
    Q_OBJECT
  public:
    // The range the filter starts with: this many days back to now.
    static constexpr int kDefaultDays = 7;
    // How the Time column and the details show a time (local time).
    static QString TimeText(qint64 ms);

    explicit TRecordsWindow(const QString &databasePath, QWidget *parent = nullptr);

    // Sets the filter's range (ms since the epoch, UTC) and refreshes. The
    // range's end then stays where it was put; without a call it follows
    // the present time at each refresh until the operator changes it.
    void SetRange(qint64 fromMs, qint64 toMs);
    // Reads the rows that pass the filter into the table (oldest first,
    // scrolled to the newest), keeping the selected row where it still is.
    void Refresh();
    // Asks for a file name and writes the rows shown as CSV; a failure is an
    // error box with its reason, and never leaves a half-written file.
    void ExportClick();
    // Passes the selected stable stretch, or else the filter's range, to the
    // report handler.
    void ReportClick();
    // Who makes a report; the Report button is disabled without one.
    void SetReportHandler(std::function<void(const TRecordReportRequest &)> handler);

    // The filter as the controls hold it now.
    TRecordFilter Filter() const;
    // The rows the table shows (the last refresh's result).
    const std::vector<TRecordEvent> &Rows() const { return m_rows; }
    // The reader's reason when the last refresh could not read; else empty.
    QString Error() const;

    QDateTimeEdit *FromEdit() const { return m_from; }
    QDateTimeEdit *ToEdit() const { return m_to; }
    QCheckBox *KindBox(TRecordKind kind) const { return m_kinds[std::size_t(kind)]; }
    QLineEdit *TextEdit() const { return m_text; }
    QPushButton *RefreshButton() const { return m_refresh; }
    QTableView *Table() const { return m_table; }
    QPlainTextEdit *Details() const { return m_details; }
    QLabel *ErrorLabel() const { return m_error; }
    QPushButton *ExportButton() const { return m_export; }
    QPushButton *ReportButton() const { return m_report; }

  private:
    void SelectionChanged();
    // The text of the details of an event, read from the database.
    QString DetailsOf(const TRecordEvent &event);
    // The event of the selected row; null with none selected.
    const TRecordEvent *Selected() const;
    void ShowError(const QString &text);

    QString m_path;
    QDateTimeEdit *m_from, *m_to;
    std::array<QCheckBox *, kRecordKindCount> m_kinds{};
    QLineEdit *m_text;
    QPushButton *m_refresh;
    QLabel *m_error;
    QLabel *m_count;
    QTableView *m_table;
    QPlainTextEdit *m_details;
    QPushButton *m_export, *m_report;
    // The range's end follows the present time at each refresh until the
    // operator (or SetRange) sets it.
    bool m_toFollowsNow = true;
    bool m_settingTo = false;
    std::vector<TRecordEvent> m_rows;
    std::function<void(const TRecordReportRequest &)> m_reportHandler;
};
