// The item editor driven offscreen: what it shows for each kind, its checks in
// order with their messages and focus, what OK stores and what Cancel keeps.
#include "ui/ServerItemEditor.h"

#include "common/RecordingMessageBoxes.h"
#include "ui/ModalDriver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::unique_ptr<TServerItem> NewEntry(TItemKind kind)
{
    // What the page's Add creates.
    return std::unique_ptr<TServerItem>(NewServerItem("Item", 0, kind, TVariant::Byte(0), TVariant::Byte(0),
                                                      TVariant::Word(65535), true, false));
}

TEST(ServerItemEditor, NewCoilShowsItsDefaultsAndHidesTheValueBoxes)
{
    auto item = NewEntry(ikCoil);
    TServerItemEditorForm form(item.get(), true);
    form.show();
    EXPECT_EQ(form.windowTitle(), "New Coil");
    EXPECT_EQ(form.NameEdit->text(), "Item");
    EXPECT_EQ(form.AddressEdit->text(), "0");
    EXPECT_FALSE(form.AddressEdit->isReadOnly());
    EXPECT_TRUE(form.ValueCheckBox->isVisible());
    EXPECT_FALSE(form.ValueCheckBox->isChecked());
    EXPECT_TRUE(form.WriteableCheckBox->isVisible());
    EXPECT_TRUE(form.WriteableCheckBox->isChecked());
    for (QWidget *w : {(QWidget *)form.Label2, (QWidget *)form.ValueEdit, (QWidget *)form.Label3,
                       (QWidget *)form.MinValueEdit, (QWidget *)form.Label4, (QWidget *)form.MaxValueEdit,
                       (QWidget *)form.cb32IEEEfp})
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();

    // Captions, hints and where each label's accelerator leads.
    EXPECT_EQ(form.Label5->text(), "Item &Name:");
    EXPECT_EQ(form.Label5->buddy(), form.NameEdit);
    EXPECT_EQ(form.Label1->text(), "Item &Address:");
    EXPECT_EQ(form.Label1->buddy(), form.AddressEdit);
    EXPECT_EQ(form.Label2->text(), "Item &Value:");
    EXPECT_EQ(form.Label2->buddy(), form.ValueEdit);
    EXPECT_EQ(form.Label3->buddy(), form.MinValueEdit);
    EXPECT_EQ(form.Label4->text(), "Ma&x Value:");
    EXPECT_EQ(form.Label4->buddy(), form.MaxValueEdit);
    EXPECT_EQ(form.ValueCheckBox->text(), "&Item is ON (the bit is set)");
    EXPECT_EQ(form.WriteableCheckBox->text(), "Item is &Writeable");
    EXPECT_EQ(form.cb32IEEEfp->toolTip(),
              "If checked, the value of this item is of IEEE Floating Point format (32bit) .");
    EXPECT_EQ(form.AddressEdit->toolTip(), "Specifies the address of this item.");
    EXPECT_TRUE(form.OKButton->isDefault());

    // Tab order: name, address, on, value, min, max, writeable, OK, Cancel, float.
    const QList<QWidget *> order = {
        form.NameEdit,     form.AddressEdit,       form.ValueCheckBox, form.ValueEdit, form.MinValueEdit,
        form.MaxValueEdit, form.WriteableCheckBox, form.OKButton,      form.Button1,   form.cb32IEEEfp};
    QList<QWidget *> chain;
    for (QWidget *w = form.NameEdit; chain.size() < order.size(); w = w->nextInFocusChain())
        if (order.contains(w))
            chain << w;
    EXPECT_EQ(chain, order);

    // A name cannot be typed longer than 10 characters.
    form.NameEdit->clear();
    QTest::keyClicks(form.NameEdit, "ABCDEFGHIJKLM");
    EXPECT_EQ(form.NameEdit->text(), "ABCDEFGHIJ");
}

TEST(ServerItemEditor, ShowRulesPerKind)
{
    struct Case
    {
        TItemKind kind;
        bool isNew;
        const char *title;
        bool onBox, valueEdits, writeable, floatBox;
    };
    const Case cases[] = {
        {ikDiscreteInput, false, "Edit Discrete Input", true, false, false, false},
        {ikHoldingRegister, true, "New Holding Register", false, true, true, true},
        {ikInputRegister, false, "Edit Input Register", false, true, false, true},
    };
    for (const auto &c : cases) {
        auto item = NewEntry(c.kind);
        item->Addr = 12;
        item->FloatFormat = true; // an input register's box still starts unchecked
        TServerItemEditorForm form(item.get(), c.isNew);
        form.show();
        EXPECT_EQ(form.windowTitle(), c.title);
        EXPECT_EQ(form.AddressEdit->isReadOnly(), !c.isNew) << c.title;
        EXPECT_EQ(form.ValueCheckBox->isVisible(), c.onBox) << c.title;
        EXPECT_EQ(form.ValueEdit->isVisible(), c.valueEdits) << c.title;
        EXPECT_EQ(form.MinValueEdit->isVisible(), c.valueEdits) << c.title;
        EXPECT_EQ(form.WriteableCheckBox->isVisible(), c.writeable) << c.title;
        EXPECT_EQ(form.cb32IEEEfp->isVisible(), c.floatBox) << c.title;
        EXPECT_EQ(form.cb32IEEEfp->isChecked(), c.kind == ikHoldingRegister) << c.title;
    }
}

// Every accelerator of the dialog's visible controls is its own, and Alt with
// it reaches its control, for each kind of item.
TEST(ServerItemEditor, AcceleratorsAreUniqueAndLeadToTheirControls)
{
    for (TItemKind kind : {ikCoil, ikDiscreteInput, ikHoldingRegister, ikInputRegister}) {
        SCOPED_TRACE(ItemKindCaption(kind).toStdString());
        auto item = NewEntry(kind);
        TServerItemEditorForm form(item.get(), true);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

        struct Accelerator
        {
            QChar key;
            QWidget *target;
        };
        QList<Accelerator> accelerators;
        auto add = [&](QWidget *owner, const QString &text, QWidget *target) {
            if (!owner->isVisible())
                return;
            for (qsizetype i = text.indexOf('&'); i >= 0 && i + 1 < text.size(); i = text.indexOf('&', i + 2))
                if (text[i + 1] != '&')
                    accelerators.append({text[i + 1].toUpper(), target});
        };
        for (QLabel *label : form.findChildren<QLabel *>())
            add(label, label->text(), label->buddy());
        for (QAbstractButton *button : form.findChildren<QAbstractButton *>())
            add(button, button->text(), button);

        QString keys;
        for (const Accelerator &a : accelerators) {
            EXPECT_FALSE(keys.contains(a.key)) << "Alt+" << QString(a.key).toStdString() << " twice";
            keys += a.key;
        }
        for (const Accelerator &a : accelerators) {
            ASSERT_NE(a.target, nullptr) << QString(a.key).toStdString();
            EXPECT_TRUE(a.target->isVisible()) << QString(a.key).toStdString();
            form.NameEdit->setFocus();
            if (a.target == form.NameEdit)
                form.AddressEdit->setFocus();
            QTest::keyClick(&form, Qt::Key(a.key.unicode()), Qt::AltModifier);
            QCoreApplication::processEvents();
            EXPECT_TRUE(a.target->hasFocus()) << "Alt+" << QString(a.key).toStdString();
        }
    }
}

TEST(ServerItemEditor, ShowsFloatsInGeneralFormAndIntegersRoundedToEven)
{
    auto item = NewEntry(ikHoldingRegister);
    item->Value = TVariant::Double(double(40.51f));
    item->MinValue = TVariant::Double(0.5);
    item->MaxValue = TVariant::Double(99.5);
    item->FloatFormat = true;
    {
        TServerItemEditorForm form(item.get(), false);
        EXPECT_EQ(form.ValueEdit->text(), "40.5099983215332");
        EXPECT_EQ(form.MinValueEdit->text(), "0.5");
    }
    item->FloatFormat = false;
    item->Value = TVariant::Double(40.5);
    item->MaxValue = TVariant::Double(41.5);
    TServerItemEditorForm form(item.get(), false);
    EXPECT_EQ(form.ValueEdit->text(), "40");
    EXPECT_EQ(form.MinValueEdit->text(), "0");
    EXPECT_EQ(form.MaxValueEdit->text(), "42");
}

struct CheckCase
{
    const char *what;
    TItemKind kind;
    bool isFloat;
    const char *address, *minValue, *maxValue, *value;
    const char *error; // nullptr: accepted
    const char *focus; // the box at fault
};

TEST(ServerItemEditor, ChecksInOrderWithMessagesAndFocus)
{
    const CheckCase cases[] = {
        {"address above", ikCoil, false, "70000", "", "", "", "Value must be between 0 and 65535",
         "AddressEdit"},
        {"address below", ikCoil, false, "-1", "", "", "", "Value must be between 0 and 65535",
         "AddressEdit"},
        {"address text", ikCoil, false, "abc", "", "", "", "'abc' is not a valid integer value",
         "AddressEdit"},
        {"address first", ikHoldingRegister, false, "1.0", "x", "0", "0",
         "'1.0' is not a valid integer value", "AddressEdit"},
        {"a coil checks only its address", ikCoil, false, "65535", "x", "y", "z", nullptr, nullptr},
        {"min below", ikHoldingRegister, false, "1", "-1", "5", "0", "Value must be between 0 and 65535",
         "MinValueEdit"},
        {"max below min", ikHoldingRegister, false, "1", "10", "5", "7", "Value must be between 10 and 65535",
         "MaxValueEdit"},
        {"value above max", ikHoldingRegister, false, "1", "10", "20", "25",
         "Value must be between 10 and 20", "ValueEdit"},
        {"fraction as integer", ikInputRegister, false, "1", "1.5", "9", "2",
         "'1.5' is not a valid integer value", "MinValueEdit"},
        {"float text", ikHoldingRegister, true, "1", "0", "9", "x", "'x' is not a valid floating point value",
         "ValueEdit"},
        {"fractional bounds", ikHoldingRegister, true, "1", "1.5", "99.5", "1.25",
         "Value must be between 1.5 and 99.5", "ValueEdit"},
        {"max above 65535 as float", ikInputRegister, true, "1", "0", "65535.5", "1",
         "Value must be between 0 and 65535", "MaxValueEdit"},
        {"floats accepted", ikHoldingRegister, true, "1", "1.5", "99.5", "40.51", nullptr, nullptr},
        {"bounds inclusive", ikHoldingRegister, false, "65535", "7", "7", "7", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        RecordingMessageBoxes boxes;
        auto item = NewEntry(c.kind);
        TServerItemEditorForm form(item.get(), true);
        form.show();
        form.AddressEdit->setText(c.address);
        form.MinValueEdit->setText(c.minValue);
        form.MaxValueEdit->setText(c.maxValue);
        form.ValueEdit->setText(c.value);
        form.cb32IEEEfp->setChecked(c.isFloat);
        form.NameEdit->setFocus();
        form.OKButton->click();
        if (c.error) {
            EXPECT_EQ(boxes.errors, QStringList({c.error})) << c.what;
            EXPECT_TRUE(form.isVisible()) << c.what;
            EXPECT_EQ(form.result(), QDialog::Rejected) << c.what;
            const QMap<QString, QWidget *> byName = {{"AddressEdit", form.AddressEdit},
                                                     {"MinValueEdit", form.MinValueEdit},
                                                     {"MaxValueEdit", form.MaxValueEdit},
                                                     {"ValueEdit", form.ValueEdit}};
            EXPECT_EQ(form.focusWidget(), byName.value(c.focus)) << c.what;
        } else {
            EXPECT_TRUE(boxes.errors.isEmpty()) << c.what << ": " << boxes.errors.join("|").toStdString();
            EXPECT_EQ(form.result(), QDialog::Accepted) << c.what;
        }
        EXPECT_EQ(item->Value, TVariant::Byte(0)) << c.what << ": the record changes only after the dialog";
    }
}

TEST(ServerItemEditor, OkStoresTheEntries)
{
    RecordingMessageBoxes boxes;
    struct Case
    {
        TItemKind kind;
        bool isFloat;
        TVariant value, minValue, maxValue;
        bool floatFormat;
    };
    const Case cases[] = {
        {ikHoldingRegister, true, TVariant::Double(40.51), TVariant::Double(1.5), TVariant::Double(99.5),
         true},
        {ikHoldingRegister, false, TVariant::Integer(40), TVariant::Integer(1), TVariant::Integer(99), false},
        // An input register's float box stores doubles but leaves its flag.
        {ikInputRegister, true, TVariant::Double(40.51), TVariant::Double(1.5), TVariant::Double(99.5),
         false},
    };
    for (const auto &c : cases) {
        auto item = NewEntry(c.kind);
        WhenModalShows<TServerItemEditorForm>([&](TServerItemEditorForm &form) {
            form.NameEdit->setText(QString::fromUtf8("Größe"));
            form.AddressEdit->setText("300");
            form.ValueEdit->setText(c.isFloat ? "40.51" : "40");
            form.MinValueEdit->setText(c.isFloat ? "1.5" : "1");
            form.MaxValueEdit->setText(c.isFloat ? "99.5" : "99");
            form.cb32IEEEfp->setChecked(c.isFloat);
            form.WriteableCheckBox->setChecked(false);
            QTest::keyClick(form.ValueEdit, Qt::Key_Return); // the default button
        });
        ASSERT_TRUE(EditServerItem(item.get(), true)) << int(c.kind);
        EXPECT_EQ(item->TagName, QString::fromUtf8("Größe"));
        EXPECT_EQ(item->Addr, 300);
        EXPECT_EQ(item->Value, c.value);
        EXPECT_EQ(item->MinValue, c.minValue);
        EXPECT_EQ(item->MaxValue, c.maxValue);
        EXPECT_EQ(item->FloatFormat, c.floatFormat);
        EXPECT_EQ(item->Writeable, c.kind == ikInputRegister); // only a holding register takes the box
    }
    EXPECT_TRUE(boxes.errors.isEmpty());

    // A coil stores its state as a signed 8-bit value and keeps its bounds.
    auto coil = NewEntry(ikCoil);
    WhenModalShows<TServerItemEditorForm>([](TServerItemEditorForm &form) {
        form.ValueCheckBox->setChecked(true);
        form.OKButton->click();
    });
    ASSERT_TRUE(EditServerItem(coil.get(), true));
    EXPECT_EQ(coil->Value, TVariant::ShortInt(1));
    EXPECT_EQ(coil->MaxValue, TVariant::Word(65535));
}

TEST(ServerItemEditor, CancelLeavesTheRecordExactlyAsItWas)
{
    RecordingMessageBoxes boxes;
    auto item = NewEntry(ikHoldingRegister);
    item->Addr = 17;
    const TServerItem before = *item;
    for (const bool byEscape : {false, true}) {
        WhenModalShows<TServerItemEditorForm>([byEscape](TServerItemEditorForm &form) {
            form.NameEdit->setText("Changed");
            form.ValueEdit->setText("abc"); // Cancel runs no check
            form.MinValueEdit->setText("1");
            form.MaxValueEdit->setText("2");
            form.WriteableCheckBox->setChecked(false);
            form.cb32IEEEfp->setChecked(true);
            if (byEscape)
                QTest::keyClick(form.MinValueEdit, Qt::Key_Escape);
            else
                form.Button1->click();
        });
        EXPECT_FALSE(EditServerItem(item.get(), false));
        EXPECT_EQ(*item, before);
    }
    EXPECT_TRUE(boxes.errors.isEmpty());
}

} // namespace

namespace {

TEST(ServerItemEditor, FloatsUseTheUsersDecimalSeparator)
{
    RecordingMessageBoxes boxes;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto item = NewEntry(ikHoldingRegister);
    item->MinValue = TVariant::Double(0.5);
    item->FloatFormat = true;
    {
        TServerItemEditorForm form(item.get(), false);
        form.show();
        EXPECT_EQ(form.MinValueEdit->text(), "0,5");
        form.ValueEdit->setText("40.51");
        form.OKButton->click();
        EXPECT_EQ(boxes.errors, QStringList({"'40.51' is not a valid floating point value"}));
        form.ValueEdit->setText("40,51");
        form.OKButton->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        form.StoreEntries();
    }
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(item->Value, TVariant::Double(40.51));
    EXPECT_EQ(item->MinValue, TVariant::Double(0.5));
}

} // namespace
