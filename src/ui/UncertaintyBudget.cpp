#include "UncertaintyBudget.h"

#include "calc/FloatText.h"
#include "widgets/CaptionLabel.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

enum Column { colInput, colValue, colUncertainty, colSensitivity, colContribution, colCount };

// A number with its unit, in as many significant digits as a budget needs
// to be checked by hand (four).
QString Figure(long double value, const QString &unit, QChar sep)
{
    QString text;
    if (value == 0 || !std::isfinite(value)) {
        text = FloatToStrGeneral(value, sep);
    } else {
        const int exponent = int(std::floor(std::log10(std::fabs(value))));
        if (exponent < -4 || exponent > 6)
            text = QString::number(double(value), 'E', 3).replace(QLatin1Char('.'), sep);
        else
            text = FloatToStrFixed(value, std::max(0, 3 - exponent), sep);
    }
    return unit.isEmpty() ? text : text + QLatin1Char(' ') + unit;
}

QTableWidgetItem *Cell(const QString &text, bool number)
{
    auto *item = new QTableWidgetItem(TCaptionLabel::DisplayText(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// On the T400X the budget's reservoir pressure rests on the typed Dp; the
// delivered concentration rests on the transducer's reading.
const QString kT400XPressureNote = QStringLiteral(
    "T400X: the reservoir pressure here is the barometric pressure plus the reservoir pressure "
    "difference typed in (Dp, bar g), which the set-points are calculated with. The delivered "
    "concentration takes the pressure transducer's reading (bar g) in place of Dp, and the delivery "
    "check compares the two results: Dp should be the pressure the transducer reads.");

} // namespace

TfrmUncertaintyBudget::TfrmUncertaintyBudget(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmUncertaintyBudget"));
    setWindowTitle(QStringLiteral("Uncertainty of the output concentration"));
    setModal(false);

    tblBudget = new QTableWidget(0, colCount, this);
    tblBudget->setObjectName(QStringLiteral("tblBudget"));
    tblBudget->setHorizontalHeaderLabels(
        {QStringLiteral("Input"), QStringLiteral("Value"), QStringLiteral("Standard uncertainty"),
         QStringLiteral("Sensitivity coefficient"), QStringLiteral("Contribution")});
    tblBudget->verticalHeader()->hide();
    tblBudget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblBudget->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tblBudget->setMinimumWidth(640);

    lblOutput = new QLabel(this);
    lblOutput->setObjectName(QStringLiteral("lblOutput"));
    lblCombined = new QLabel(this);
    lblCombined->setObjectName(QStringLiteral("lblCombined"));
    lblExpandedInputs = new QLabel(this);
    lblExpandedInputs->setObjectName(QStringLiteral("lblExpandedInputs"));
    lblBasisBias = new QLabel(this);
    lblBasisBias->setObjectName(QStringLiteral("lblBasisBias"));
    lblExpanded = new QLabel(this);
    lblExpanded->setObjectName(QStringLiteral("lblExpanded"));
    QFont bold = lblExpanded->font();
    bold.setBold(true);
    lblExpanded->setFont(bold);
    lblWarnings = new QLabel(this);
    lblWarnings->setObjectName(QStringLiteral("lblWarnings"));
    QPalette red = lblWarnings->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblWarnings->setPalette(red);

    lblPressureNote = new QLabel(this);
    lblPressureNote->setObjectName(QStringLiteral("lblPressureNote"));
    lblPressureNote->setWordWrap(true);

    auto *totals = new QFormLayout;
    totals->addRow(QStringLiteral("Output concentration:"), lblOutput);
    totals->addRow(QStringLiteral("Combined standard uncertainty:"), lblCombined);
    totals->addRow(QStringLiteral("Expanded uncertainty of the inputs (k = 2):"), lblExpandedInputs);
    totals->addRow(QStringLiteral("Bias of the saturation basis:"), lblBasisBias);
    totals->addRow(QStringLiteral("Expanded uncertainty:"), lblExpanded);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tblBudget, 1);
    layout->addLayout(totals);
    layout->addWidget(lblWarnings);
    layout->addWidget(lblPressureNote);
}

void TfrmUncertaintyBudget::ShowBudget(const std::optional<TUncertaintyBudget> &budget, QChar sep)
{
    tblBudget->setRowCount(0);
    if (!budget) {
        lblOutput->setText(QStringLiteral("cannot be computed at the present inputs"));
        lblCombined->clear();
        lblExpandedInputs->clear();
        lblBasisBias->clear();
        lblExpanded->clear();
        lblWarnings->clear();
        lblPressureNote->clear();
        return;
    }
    const TUncertaintyBudget &b = *budget;
    tblBudget->setRowCount(int(b.lines.size()));
    int row = 0;
    for (const TBudgetLine &line : b.lines) {
        tblBudget->setItem(row, colInput, Cell(line.name, false));
        tblBudget->setItem(row, colValue, Cell(Figure(line.value, line.valueUnit, sep), true));
        tblBudget->setItem(row, colUncertainty,
                           Cell(Figure(line.standardUncertainty, line.uncertaintyUnit, sep), true));
        tblBudget->setItem(
            row, colSensitivity,
            Cell(Figure(line.sensitivity, b.outputUnit + QStringLiteral(" per ") + line.uncertaintyUnit, sep),
                 true));
        tblBudget->setItem(row, colContribution, Cell(Figure(line.contribution, b.outputUnit, sep), true));
        ++row;
    }
    // Units as a caption draws them: a plain label shows the exponent's soft
    // hyphen as nothing.
    lblOutput->setText(TCaptionLabel::DisplayText(Figure(b.output, b.outputUnit, sep)));
    lblCombined->setText(TCaptionLabel::DisplayText(Figure(b.combined, b.outputUnit, sep)));
    lblExpandedInputs->setText(TCaptionLabel::DisplayText(Figure(b.expandedInputs, b.outputUnit, sep)));
    // The basis's bias with its sign, as a share of the output and in the
    // output's unit; on the reference correlation there is none to add.
    if (b.basisBias) {
        // Signed with a true minus, as the percentage is.
        const QString sign = *b.basisBias < 0 ? QString(QChar(0x2212)) : QStringLiteral("+");
        lblBasisBias->setText(TCaptionLabel::DisplayText(
            conc::BasisBiasText(b, sep) + QStringLiteral(" (") + sign +
            Figure(std::fabs(*b.basisBias), b.outputUnit, sep) +
            QStringLiteral("; its magnitude is added to the expanded uncertainty)")));
    } else {
        lblBasisBias->setText(b.model == tvm_T400L ? QStringLiteral("none (no saturation basis)")
                                                   : QStringLiteral("none: the basis's own uncertainty "
                                                                    "is a line of the budget"));
    }
    lblExpanded->setText(TCaptionLabel::DisplayText(conc::UncertaintyText(b, sep)));
    lblWarnings->setText(b.warnings.join(QLatin1Char('\n')));
    lblPressureNote->setText(b.model == tvm_T400X ? kT400XPressureNote : QString());
}
