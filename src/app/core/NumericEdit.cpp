/*
 * A line edit for numbers that checks its text when the focus leaves it. focusInEvent arms the
 * check and focusOutEvent runs it through CheckOnExit, which does not emit Exited for text that
 * fails to parse. Value and SetValue convert between the text and a long double through ParseValue
 * and FormatValue, with the locale's decimal separator.
 */
#include "NumericEdit.h"

#include "MessageBoxes.h"
#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"

#include <QFocusEvent>
#include <QKeyEvent>

TNumericEdit::TNumericEdit(QWidget *parent) : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setMinimumWidth(69);
}

void TNumericEdit::SetDecimals(int decimals)
{
    m_decimals = qBound(0, decimals, 18);
}

void TNumericEdit::SetBounds(long double lower, long double upper)
{
    m_boundsEnabled = true;
    m_lower = lower;
    m_upper = upper;
}

void TNumericEdit::SetNoTab(bool noTab)
{
    // ClickFocus takes the field out of the Tab order but leaves it reachable with the mouse.
    setFocusPolicy(noTab ? Qt::ClickFocus : Qt::StrongFocus);
}

void TNumericEdit::SetReadOnly(bool readOnly)
{
    // The base setter is not virtual; called directly on a QLineEdit it would skip the palette
    // update.
    QLineEdit::setReadOnly(readOnly);
    UpdatePalette();
}

void TNumericEdit::SetTextColor(const QColor &color)
{
    m_textColor = color;
    UpdatePalette();
}

void TNumericEdit::UpdatePalette()
{
    // Starting from the parent's palette each time drops the read-only background once the field
    // is editable again.
    QPalette pal = parentWidget() ? parentWidget()->palette() : QPalette();
    if (isReadOnly())
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    if (m_textColor.isValid())
        pal.setColor(QPalette::Text, m_textColor);
    setPalette(pal);
}

QChar TNumericEdit::DecimalSeparator()
{
    return LocaleDecimalSeparator();
}

QString TNumericEdit::FormatValue(long double value, int decimals, bool trim, QChar separator)
{
    QString text = FloatToStrFixed(value, decimals, separator);
    // Without decimals the zeros belong to the number: 100 stays 100, while 2.500 becomes 2.5 and
    // 3.000 loses its separator too and becomes 3.
    if (trim && decimals > 0) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(separator))
            text.chop(1);
    }
    return text;
}

std::optional<long double> TNumericEdit::ParseValue(const QString &text, QChar separator)
{
    QString t = text.trimmed();
    // Half-typed numbers: a trailing sign, exponent letter or separator is ignored.
    while (!t.isEmpty()) {
        // One character goes per pass, so "12e-" loses the sign, then the letter, and reads as 12.
        const QChar last = t.back();
        if (last == QLatin1Char('+') || last == QLatin1Char('-') || last == QLatin1Char('e') ||
            last == QLatin1Char('E') || last == separator)
            t.chop(1);
        else
            break;
    }
    // An empty field or a lone "-" counts as zero, not as an error.
    if (t.isEmpty())
        return 0.0L;
    return TextToFloat(t, separator);
}

long double TNumericEdit::Value() const
{
    const auto v = ParseValue(text(), DecimalSeparator());
    if (!v)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text()));
    return *v;
}

void TNumericEdit::SetValue(long double value)
{
    setText(FormatValue(value, m_decimals, m_trim, DecimalSeparator()));
}

void TNumericEdit::keyPressEvent(QKeyEvent *event)
{
    // Emitted before the base class handles the key, so a slot still sees the text without it.
    emit KeyDown(event->key());
    QLineEdit::keyPressEvent(event);
}

void TNumericEdit::focusInEvent(QFocusEvent *event)
{
    m_entered = true;
    QLineEdit::focusInEvent(event);
}

void TNumericEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Switching to another application or opening a popup is not leaving the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (!m_entered)
        return;
    // Cleared before the check: CheckOnExit may call setFocus, whose focusInEvent sets the flag
    // again, and clearing it afterwards would leave the next exit unchecked.
    m_entered = false;
    CheckOnExit();
}

void TNumericEdit::CheckOnExit()
{
    const auto v = ParseValue(text(), DecimalSeparator());
    if (!v) {
        MessageBoxes().Error(this, QStringLiteral("'%1' is not a valid floating point value").arg(text()));
        setFocus(Qt::OtherFocusReason);
        return;
    }
    // The limits themselves are accepted values.
    if (m_boundsEnabled) {
        QString message;
        if (*v < m_lower)
            message = QStringLiteral("Your entered Value is below the acceptable limit of ") +
                      FormatValue(m_lower, m_decimals, false, DecimalSeparator());
        else if (*v > m_upper)
            message = QStringLiteral("Your entered Value is above the acceptable limit of ") +
                      FormatValue(m_upper, m_decimals, false, DecimalSeparator());
        if (!message.isEmpty()) {
            MessageBoxes().Error(this, message);
            setFocus(Qt::OtherFocusReason);
        }
    }
    emit Exited();
}
