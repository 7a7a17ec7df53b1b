#pragma once
// A one-line label that never widens its window: a text too long for the
// width the layout gives it is drawn cut with an ellipsis (whoever sets the
// text gives the whole one as the tool tip). For texts that change while a
// fixed-size window shows them (the stability text under the LED readout).
#include <QLabel>

class TElidedLabel : public QLabel
{
    Q_OBJECT
  public:
    explicit TElidedLabel(const QString &text, QWidget *parent = nullptr);

    // The text as drawn at the present width (with the ellipsis when cut).
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
};
