#pragma once
// A numeric input/result field that keeps its value as the text it shows.
//
// Writing a value formats it in fixed notation with the field's decimals
// (trailing zeroes dropped when Trim is set); reading converts the shown text
// back, so every later calculation sees the rounded value. Reading an empty
// field gives 0; a trailing sign, exponent letter or decimal separator is
// ignored (the operator may be half-way through typing); any other text that
// is not a number raises EConvertError.
//
// Bounds are checked when the operator leaves the field: a value outside them
// is answered with an error box, the focus returns to the field and the value
// is kept; Exited() is still emitted so the field's calculation runs. A text
// that does not convert is reported as well, and then Exited() is not emitted.
// When leaving hid the field (the operator switched to another page of a
// stacked widget), the field's page is brought back once the box is closed, so
// the focus returns to a field the operator can see; one leave, one box.
//
// A disabled field is drawn in the disabled colours, whatever its text colour.
#include <QLineEdit>
#include <optional>

class TNumericEdit : public QLineEdit
{
    Q_OBJECT
  public:
    explicit TNumericEdit(QWidget *parent = nullptr);

    int Decimals() const { return m_decimals; }
    void SetDecimals(int decimals);
    bool Trim() const { return m_trim; }
    void SetTrim(bool trim) { m_trim = trim; }

    bool BoundsEnabled() const { return m_boundsEnabled; }
    void SetBoundsEnabled(bool on) { m_boundsEnabled = on; }
    long double LowerBound() const { return m_lower; }
    long double UpperBound() const { return m_upper; }
    void SetBounds(long double lower, long double upper);
    void SetLowerBound(long double lower) { m_lower = lower; }
    void SetUpperBound(long double upper) { m_upper = upper; }

    // Skipped by the Tab key (still focusable with the mouse or in code).
    void SetNoTab(bool noTab);
    // Read-only fields are drawn in the button-face colour.
    void SetReadOnly(bool readOnly);
    // Text colour (red for the result fields).
    void SetTextColor(const QColor &color);
    // Marks an input whose value is not the one in force (typed, not applied):
    // drawn on a pale amber ground with the tool tip "Not applied".
    void SetNotApplied(bool notApplied);
    bool NotApplied() const { return m_notApplied; }

    // The value of the shown text; throws EConvertError.
    long double Value() const;
    // Shows the value with the field's decimals.
    void SetValue(long double value);

    // Formats like the field: fixed notation with the decimals, the given
    // decimal separator, trailing zeroes (and a bare separator) dropped when trim.
    static QString FormatValue(long double value, int decimals, bool trim, QChar separator);
    // Converts a shown text; nullopt when it is not a number.
    static std::optional<long double> ParseValue(const QString &text, QChar separator);
    // The decimal separator of the user's locale.
    static QChar DecimalSeparator();

  signals:
    // A key was pressed in the field (the window's handlers act on Enter).
    void KeyDown(int key);
    // The operator left the field and its text converted.
    void Exited();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    void CheckOnExit();
    void ReturnFocus();
    void UpdatePalette();

    int m_decimals = 2;
    bool m_trim = false;
    bool m_boundsEnabled = false;
    long double m_lower = 0;
    long double m_upper = 0;
    QColor m_textColor;
    bool m_notApplied = false;
    // Set between a focus-in and the next focus-out, so that a field the focus
    // only passed through (moved back before it arrived) runs no exit check.
    bool m_entered = false;
};
