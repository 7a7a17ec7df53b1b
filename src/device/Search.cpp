#include "Search.h"

TInstrumentSearch::TInstrumentSearch(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pellion"));
}
