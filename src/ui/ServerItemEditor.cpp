#include "ui/ServerItemEditor.h"

#include "calc/FloatText.h"
#include "widgets/MessageBoxes.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

namespace {

// A bound for the range message: whole numbers in decimal, others in the
// general floating-point form.
QString BoundText(long double v)
{
    if (v == std::floor(v) && std::fabs(v) < 1e18L)
        return QString::number(static_cast<long long>(v));
    return FloatToStrGeneral(v);
}

// A value as an edit shows it: floats in the general form, other items as
// the nearest integer (ties to even).
QString ValueText(const TVariant &v, bool isFloat)
{
    if (!isFloat) {
        if (const auto i = v.RoundToInteger())
            return QString::number(*i);
    }
    return FloatToStrGeneral(v.AsDouble());
}

void FailAt(QLineEdit *edit, const QString &message)
{
    if (edit->isVisible() && edit->isEnabled() && edit->focusPolicy() != Qt::NoFocus)
        edit->setFocus();
    throw ETorvanError(message);
}

} // namespace

long double CheckEditRange(QLineEdit *Edit, const TVariant &MinValue, const TVariant &MaxValue, bool IsFloat)
{
    const QString text = Edit->text();
    long double v;
    if (IsFloat) {
        const auto f = TextToFloat(text);
        if (!f)
            FailAt(Edit, NotAFloatText(text));
        v = *f;
    } else {
        const auto i = TextToInt64(text);
        if (!i)
            FailAt(Edit, QStringLiteral("'%1' is not a valid integer value").arg(text));
        v = *i;
    }
    const long double lo = MinValue.AsDouble();
    const long double hi = MaxValue.AsDouble();
    if (v < lo || v > hi)
        FailAt(Edit, QStringLiteral("Value must be between %1 and %2").arg(BoundText(lo), BoundText(hi)));
    return v;
}

TServerItemEditorForm::TServerItemEditorForm(PServerItem item, bool isNew, QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      FIsNewItem(isNew), FServerItem(item)
{
    const auto edit = [this](const QString &text, const QString &hint) {
        auto *e = new QLineEdit(text, this);
        e->setToolTip(hint);
        return e;
    };
    const auto check = [this](const QString &caption, const QString &hint) {
        auto *c = new QCheckBox(caption, this);
        c->setToolTip(hint);
        return c;
    };
    Label5 = new QLabel(QStringLiteral("Item &Name:"), this);
    NameEdit = edit(QStringLiteral("Item"), QStringLiteral("Specifies the name of this item."));
    NameEdit->setMaxLength(kMaxTagLength);
    Label1 = new QLabel(QStringLiteral("Item &Address:"), this);
    AddressEdit = edit(QStringLiteral("65535"), QStringLiteral("Specifies the address of this item."));
    ValueCheckBox = check(QStringLiteral("&Item is ON (the bit is set)"),
                          QStringLiteral("If checked, the value of this item is ON, otherwise it is OFF."));
    Label2 = new QLabel(QStringLiteral("Item &Value:"), this);
    ValueEdit = edit(QStringLiteral("65535"), QStringLiteral("Specifies the item's current value."));
    Label3 = new QLabel(QStringLiteral("&Min Value:"), this);
    MinValueEdit =
        edit(QStringLiteral("65535"), QStringLiteral("Specifies the minimum value this item can have."));
    Label4 = new QLabel(QStringLiteral("Ma&x Value:"), this); // Alt+A belongs to the address
    MaxValueEdit =
        edit(QStringLiteral("65535"), QStringLiteral("Specifies the maximum value this item can have."));
    WriteableCheckBox = check(
        QStringLiteral("Item is &Writeable"),
        QStringLiteral("If checked, the value of this item is allowed to be modified by a remote client."));
    cb32IEEEfp = check(
        QStringLiteral("32bit IEEE Floating Point"),
        QStringLiteral("If checked, the value of this item is of IEEE Floating Point format (32bit) ."));
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    OKButton->setDefault(true);
    Button1->setAutoDefault(false);

    Label5->setBuddy(NameEdit);
    Label1->setBuddy(AddressEdit);
    // The label shows only beside the value box (registers); the check box of a
    // bit has an accelerator of its own.
    Label2->setBuddy(ValueEdit);
    Label3->setBuddy(MinValueEdit);
    Label4->setBuddy(MaxValueEdit);

    auto *grid = new QGridLayout;
    int row = 0;
    grid->addWidget(Label5, row, 0);
    grid->addWidget(NameEdit, row++, 1);
    grid->addWidget(Label1, row, 0);
    grid->addWidget(AddressEdit, row++, 1);
    grid->addWidget(ValueCheckBox, row++, 0, 1, 2);
    grid->addWidget(Label2, row, 0);
    grid->addWidget(ValueEdit, row++, 1);
    grid->addWidget(Label3, row, 0);
    grid->addWidget(MinValueEdit, row++, 1);
    grid->addWidget(Label4, row, 0);
    grid->addWidget(MaxValueEdit, row++, 1);
    grid->addWidget(WriteableCheckBox, row++, 0, 1, 2);
    grid->addWidget(cb32IEEEfp, row++, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(Button1);
    auto *top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    top->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(NameEdit, AddressEdit);
    setTabOrder(AddressEdit, ValueCheckBox);
    setTabOrder(ValueCheckBox, ValueEdit);
    setTabOrder(ValueEdit, MinValueEdit);
    setTabOrder(MinValueEdit, MaxValueEdit);
    setTabOrder(MaxValueEdit, WriteableCheckBox);
    setTabOrder(WriteableCheckBox, OKButton);
    setTabOrder(OKButton, Button1);
    setTabOrder(Button1, cb32IEEEfp);

    connect(OKButton, &QPushButton::clicked, this, &TServerItemEditorForm::OKButtonClick);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    // Fill the boxes from the record.
    const TItemKind kind = FServerItem->Kind;
    setWindowTitle(
        (FIsNewItem ? QStringLiteral("New %1") : QStringLiteral("Edit %1")).arg(ItemKindCaption(kind)));
    NameEdit->setText(FServerItem->TagName);
    AddressEdit->setText(QString::number(FServerItem->Addr));
    if (!FIsNewItem) {
        // An existing entry keeps its address: it is the entry's key.
        AddressEdit->setReadOnly(true);
        QPalette p = AddressEdit->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        AddressEdit->setPalette(p);
    }
    const bool isBit = kind == ikCoil || kind == ikDiscreteInput;
    if (isBit) {
        ValueCheckBox->setChecked(FServerItem->Value.AsBoolean());
        for (QWidget *w : {static_cast<QWidget *>(Label2), static_cast<QWidget *>(ValueEdit),
                           static_cast<QWidget *>(Label3), static_cast<QWidget *>(MinValueEdit),
                           static_cast<QWidget *>(Label4), static_cast<QWidget *>(MaxValueEdit),
                           static_cast<QWidget *>(cb32IEEEfp)})
            w->hide();
    } else {
        const bool isFloat = FServerItem->FloatFormat;
        ValueEdit->setText(ValueText(FServerItem->Value, isFloat));
        MinValueEdit->setText(ValueText(FServerItem->MinValue, isFloat));
        MaxValueEdit->setText(ValueText(FServerItem->MaxValue, isFloat));
        ValueCheckBox->hide();
    }
    if (kind == ikCoil || kind == ikHoldingRegister) {
        WriteableCheckBox->setChecked(FServerItem->Writeable);
        if (kind == ikHoldingRegister)
            cb32IEEEfp->setChecked(FServerItem->FloatFormat);
    } else {
        WriteableCheckBox->hide();
    }
}

void TServerItemEditorForm::OKButtonClick()
{
    try {
        CheckEditRange(AddressEdit, TVariant::Integer(0), TVariant::Integer(65535), false);
        const TItemKind kind = FServerItem->Kind;
        if (kind == ikHoldingRegister || kind == ikInputRegister) {
            const bool isFloat = cb32IEEEfp->isChecked();
            const auto bound = [isFloat](long double v) {
                return isFloat ? TVariant::Double(double(v)) : TVariant::Integer(std::int32_t(v));
            };
            const long double minValue =
                CheckEditRange(MinValueEdit, TVariant::Integer(0), TVariant::Integer(65535), isFloat);
            const long double maxValue =
                CheckEditRange(MaxValueEdit, bound(minValue), TVariant::Integer(65535), isFloat);
            CheckEditRange(ValueEdit, bound(minValue), bound(maxValue), isFloat);
        }
    } catch (const ETorvanError &e) {
        ShowHandlerError(this, e.message());
        return; // the dialog stays open
    }
    accept();
}

void TServerItemEditorForm::StoreEntries()
{
    TServerItem &item = *FServerItem;
    item.TagName = AnsiTagName(NameEdit->text());
    item.Addr = std::uint16_t(TextToInt64(AddressEdit->text()).value_or(item.Addr));
    switch (item.Kind) {
    case ikCoil:
    case ikDiscreteInput:
        item.Value = TVariant::ShortInt(ValueCheckBox->isChecked() ? 1 : 0);
        break;
    case ikHoldingRegister:
    case ikInputRegister:
        if (cb32IEEEfp->isChecked()) {
            item.Value = TVariant::Double(double(TextToFloat(ValueEdit->text()).value_or(0)));
            item.MinValue = TVariant::Double(double(TextToFloat(MinValueEdit->text()).value_or(0)));
            item.MaxValue = TVariant::Double(double(TextToFloat(MaxValueEdit->text()).value_or(0)));
        } else {
            item.Value = TVariant::Integer(std::int32_t(TextToInt64(ValueEdit->text()).value_or(0)));
            item.MinValue = TVariant::Integer(std::int32_t(TextToInt64(MinValueEdit->text()).value_or(0)));
            item.MaxValue = TVariant::Integer(std::int32_t(TextToInt64(MaxValueEdit->text()).value_or(0)));
        }
        break;
    }
    if (item.Kind == ikCoil || item.Kind == ikHoldingRegister)
        item.Writeable = WriteableCheckBox->isChecked();
    if (item.Kind == ikHoldingRegister)
        item.FloatFormat = cb32IEEEfp->isChecked();
}

bool EditServerItem(PServerItem Item, bool IsNew, QWidget *parent)
{
    TServerItemEditorForm form(Item, IsNew, parent);
    form.adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r = form.frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        form.move(r.topLeft());
    }
    if (form.exec() != QDialog::Accepted)
        return false;
    form.StoreEntries();
    return true;
}
