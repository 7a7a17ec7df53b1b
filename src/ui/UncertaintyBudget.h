#pragma once
// The uncertainty budget of the output concentration in a small window of
// its own, opened from the main window beside the output field: one row per
// input (its value, standard uncertainty, sensitivity coefficient and
// contribution), largest contribution first, then the combined and the
// expanded uncertainty, the basis in use (on the Torvan basis its bias
// against NIST 2006, added linearly) and any low-flow warning. It shows
// the budget it is given; the main window gives it each new one.
#include "calc/Uncertainty.h"

#include <QDialog>
#include <optional>

class QLabel;
class QTableWidget;

class TfrmUncertaintyBudget : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmUncertaintyBudget(QWidget *parent = nullptr);

    // Shows a budget; nullopt: the output's uncertainty cannot be computed
    // at the present inputs (an input that is no number, say).
    void ShowBudget(const std::optional<TUncertaintyBudget> &budget, QChar decimalSeparator);

    QTableWidget *tblBudget;
    QLabel *lblOutput, *lblCombined, *lblExpandedInputs, *lblBasisBias, *lblExpanded, *lblWarnings;
    // On the T400X: how the transducer's reading and the typed Dp relate.
    QLabel *lblPressureNote;
};
