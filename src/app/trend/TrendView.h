#pragma once
// The trend window: the device link's readings against time, the last hour
// (a shorter session whole), with a scroll bar back over the whole session and an export
// of every reading to CSV.
//
// It draws when a reading arrives (right after the device link's tick that
// delivered it) and only while it can be seen: a reading
// that arrives while the window is hidden or minimised only marks it out of
// date, and showing it again draws once to catch up. Nothing runs while
// nothing happens (no timer). Esc closes it, as it would a dialog.
#include <QWidget>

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

    TTrendView(const TTrendRecorder &recorder, const TTorvan &torvan, QWidget *parent = nullptr);

    TTrendChart *Chart() const { return m_chart; }
    QScrollBar *ScrollBar() const { return m_scroll; }
    QPushButton *ExportButton() const { return m_export; }
    // Whether the view follows the newest reading (the scroll bar at its end).
    bool Live() const { return m_live; }
    // The stretch of time drawn last, in ms since the epoch.
    qint64 ShownFromMs() const { return m_fromMs; }
    qint64 ShownToMs() const { return m_toMs; }

    // The folder the export's file dialog opens in (the program's files
    // folder); without one, the dialog's own choice.
    void SetExportFolder(const QString &folder) { m_exportFolder = folder; }
    // Asks for a file name and writes every reading to it as CSV, the flows'
    // units in the headers; a failure shows its reason in the error box.
    void ExportClick();

  protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    bool CanBeSeen() const;
    void RowAdded();
    void Scrolled(int value);
    void Redraw();

    const TTrendRecorder &m_recorder;
    const TTorvan &m_record;
    TTrendChart *m_chart;
    QScrollBar *m_scroll;
    QLabel *m_range;
    QPushButton *m_export;
    bool m_dirty = true;
    bool m_redrawQueued = false;
    bool m_live = true;
    qint64 m_viewEndMs = 0; // end of the stretch shown while not live
    qint64 m_fromMs = 0, m_toMs = 0;
    QString m_exportFolder;
};
