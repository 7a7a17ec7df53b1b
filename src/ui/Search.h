#pragma once
// The wait box shown while a link is being opened: a small stay-on-top
// dialog with two bold labels and an animated busy indicator. Showing it
// starts the indicator, closing (or hiding) it stops it. The caption and the
// first label may be set before showing it; showing keeps them.
#include <QDialog>
#include <QTimer>

class QLabel;

// A round busy indicator: a ring of dots with a bright head that runs round.
// It animates only while it is enabled and visible; disabled or hidden, its
// timer is stopped, so it takes no CPU time.
class TBusyIndicator : public QWidget
{
    Q_OBJECT
  public:
    explicit TBusyIndicator(QWidget *parent = nullptr);

    bool IsAnimating() const { return m_timer.isActive(); }
    // The position of the bright head, 0 to DotCount - 1; it moves one dot
    // a tick while animating.
    int Frame() const { return m_frame; }
    static constexpr int DotCount = 12;

    QSize sizeHint() const override { return {50, 50}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void UpdateTimer();

    QTimer m_timer;
    int m_frame = 0;
};

class TInstrumentSearch : public QDialog
{
    Q_OBJECT
  public:
    explicit TInstrumentSearch(QWidget *parent = nullptr);

    QLabel *Label1;                     // "Searching For Instrument....", bold
    QLabel *Label2;                     // "Please Wait", bold
    TBusyIndicator *AdvWiiProgressBar1; // 50 x 50, disabled until shown

    // Sets Label1's text (on creation).
    void FormCreate();
    // Enables the busy indicator.
    void FormShow();
    // Disables the busy indicator.
    void FormClose();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};
