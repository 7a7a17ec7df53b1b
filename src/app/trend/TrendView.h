#pragma once
// The trend window: the device link's readings against time, the last hour
// (a shorter session whole), with a scroll bar back over the whole session and an export
// of every reading to CSV.
//
// It also opens a past range from the calibration records (TorvanRecords.db):
// the readings between the From and To times (local time) are read into a
// buffer of their own and drawn instead of the session's, through the same
// path, an hour at a time with the scroll bar over the range; Live returns to
// the session. A range that holds no reading, or records that cannot be
// read, leave the view as it was and say why in its label.
//
// It draws when a reading arrives (right after the device link's tick that
// delivered it) and only while it can be seen: a reading
// that arrives while the window is hidden or minimised only marks it out of
// date, and showing it again draws once to catch up. Nothing runs while
// nothing happens (no timer). Esc closes it, as it would a dialog.
#include "device/TrendBuffer.h"

#include <QWidget>
#include <optional>

class QDateTimeEdit;
class QLabel;
class QPushButton;
class QScrollBar;
class TTrendChart;
class TTrendRecorder;
struct TTorvan;

class TTrendView : public QWidget
{
    Q_OBJECT
  public:
    // The stretch of time shown at once.
    static constexpr qint64 kWindowMs = 3600 * 1000;
    // A session shorter than that is shown whole, over at least this stretch.
    static constexpr qint64 kShortestStretchMs = 120 * 1000;
    // The least span of each value axis: degrees Celsius (kelvin), the share
    // of the flow controller's full scale, bar.
    static constexpr double kMinimumTemperatureSpan = 0.5;
    static constexpr double kMinimumFlowSpan = 0.02;
    static constexpr double kMinimumPressureSpan = 0.02;
    // Two rows of the records further apart than this were not recorded in
    // one run: the lines break between them. A measurement cycle takes far
    // less, even when every instrument's reply times out.
    static constexpr qint64 kRecordsBreakMs = 60 * 1000;

    TTrendView(const TTrendRecorder &recorder, const TTorvan &torvan, QWidget *parent = nullptr);

    TTrendChart *Chart() const { return m_chart; }
    QScrollBar *ScrollBar() const { return m_scroll; }
    QPushButton *ExportButton() const { return m_export; }
    QDateTimeEdit *FromEdit() const { return m_fromEdit; }
    QDateTimeEdit *ToEdit() const { return m_toEdit; }
    QPushButton *ShowButton() const { return m_show; }
    QPushButton *LiveButton() const { return m_liveButton; }
    QPushButton *RecordsButton() const { return m_records; }
    // The line under the plots: the stretch shown, or why a range could not be opened.
    QString RangeText() const;
    // Whether the view follows the newest reading (the scroll bar at its end).
    bool Live() const { return m_live; }
    // Whether a past range from the records is shown instead of the session.
    bool ShowsRecords() const { return m_past.has_value(); }
    // The stretch of time drawn last, in ms since the epoch.
    qint64 ShownFromMs() const { return m_fromMs; }
    qint64 ShownToMs() const { return m_toMs; }

    // The folder the export's file dialog opens in (the program's files
    // folder); without one, the dialog's own choice.
    void SetExportFolder(const QString &folder) { m_exportFolder = folder; }
    // Asks for a file name and writes every reading to it as CSV, the flows'
    // units in the headers; a failure shows its reason in the error box.
    void ExportClick();

    // Where the calibration records database is.
    void SetRecordsPath(const QString &dbPath) { m_recordsPath = dbPath; }
    // Reads the readings in [fromMs, toMs] (ms since the epoch, both
    // included) from the records and shows them instead of the session's.
    // False, with the reason in the label and the view as it was, when the
    // range is empty or wrong way round, or the records cannot be read.
    bool OpenRange(qint64 fromMs, qint64 toMs);
    // Opens the range of the From and To fields (the Show button).
    void ShowClick();
    // Back to the session's readings, following the newest (the Live button).
    void LiveClick();

  signals:
    // The Records... button: the program opens the Records window.
    void RecordsRequested();

  protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    bool CanBeSeen() const;
    void RowAdded();
    void Scrolled(int value);
    void Redraw();
    // The rows drawn: the past range's when one is open, else the session's.
    const TTrendBuffer &Shown() const;
    void SetMessage(const QString &text);

    // A past range read from the records: its rows and the range asked for.
    struct TPastRange
    {
        TTrendBuffer rows;
        qint64 fromMs = 0, toMs = 0;
        bool hasPressure = false;
        // More readings than the buffer holds: the oldest were left out.
        bool cut = false;
    };

    const TTrendRecorder &m_recorder;
    const TTorvan &m_record;
    TTrendChart *m_chart;
    QScrollBar *m_scroll;
    QLabel *m_range;
    QPushButton *m_export;
    QDateTimeEdit *m_fromEdit;
    QDateTimeEdit *m_toEdit;
    QPushButton *m_show;
    QPushButton *m_liveButton;
    QPushButton *m_records;
    bool m_dirty = true;
    bool m_redrawQueued = false;
    bool m_live = true;
    qint64 m_viewEndMs = 0; // end of the stretch shown while not live
    qint64 m_fromMs = 0, m_toMs = 0;
    QString m_exportFolder;
    QString m_recordsPath;
    std::optional<TPastRange> m_past;
    // Why the last range could not be opened; shown instead of the stretch
    // until the operator shows a range, goes live or scrolls.
    QString m_message;
};
