#pragma once
// The item editor: the modal dialog in which the operator sets up one entry
// of the item map (name, address, value, bounds, write permission and, for
// holding registers, the float format). It edits the record in place only
// when the operator confirms with OK; saving the map is the caller's part.
#include "plc/ServerItem.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TServerItemEditorForm : public QDialog
{
    Q_OBJECT
  public:
    TServerItemEditorForm(PServerItem item, bool isNew, QWidget *parent = nullptr);

    // Checks the entries in order; on the first failure the focus goes to the
    // box at fault, the error box shows the message and the dialog stays open.
    // Otherwise the dialog closes with OK.
    void OKButtonClick();
    // Copies the entries into the record (after OK).
    void StoreEntries();

    QLabel *Label5;
    QLineEdit *NameEdit;
    QLabel *Label1;
    QLineEdit *AddressEdit;
    QCheckBox *ValueCheckBox;
    QLabel *Label2;
    QLineEdit *ValueEdit;
    QLabel *Label3;
    QLineEdit *MinValueEdit;
    QLabel *Label4;
    QLineEdit *MaxValueEdit;
    QCheckBox *WriteableCheckBox;
    QCheckBox *cb32IEEEfp;
    QPushButton *OKButton;
    QPushButton *Button1;

  private:
    bool FIsNewItem;
    PServerItem FServerItem; // not owned
};

// Runs the dialog on the record: true when the operator chose OK, and the
// record then holds the entries; false after Cancel, the record untouched.
bool EditServerItem(PServerItem Item, bool IsNew, QWidget *parent = nullptr);

// Reads the edit's text once, as a whole number (64 bits) or, when IsFloat,
// as a floating-point number with the user's decimal separator, and checks it
// against the inclusive bounds. On failure the focus goes to the edit (when
// it can take it) and ETorvanError is raised with "'%s' is not a valid
// integer value", "'%s' is not a valid floating point value" or "Value must
// be between %d and %d". Returns the number read.
long double CheckEditRange(QLineEdit *Edit, const TVariant &MinValue, const TVariant &MaxValue, bool IsFloat);
