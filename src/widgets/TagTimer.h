#pragma once
// A timer with a Tag, as the poll machine keeps its next step in the poll
// timer's Tag.
#include <QTimer>

class TTagTimer : public QTimer
{
    Q_OBJECT
  public:
    using QTimer::QTimer;
    int Tag = 0;
};
