#pragma once
// The wait box shown while the PLC link starts.
#include <QDialog>

class TInstrumentSearch : public QDialog
{
    Q_OBJECT
  public:
    explicit TInstrumentSearch(QWidget *parent = nullptr);
};
