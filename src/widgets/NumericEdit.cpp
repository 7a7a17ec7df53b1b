#include "NumericEdit.h"

#include "MessageBoxes.h"
#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QStackedWidget>

namespace {
// Set while a field brings its page back after a failed exit check: a field
// that got the focus only in passing on the page left behind runs no check.
bool g_returningFocus = false;
} // namespace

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
    setFocusPolicy(noTab ? Qt::ClickFocus : Qt::StrongFocus);
}

void TNumericEdit::SetReadOnly(bool readOnly)
{
    QLineEdit::setReadOnly(readOnly);
    UpdatePalette();
}

void TNumericEdit::SetTextColor(const QColor &color)
{
    m_textColor = color;
    UpdatePalette();
}

void TNumericEdit::SetNotApplied(bool notApplied)
{
    if (notApplied == m_notApplied)
        return;
    m_notApplied = notApplied;
    setToolTip(notApplied ? QStringLiteral("Not applied") : QString());
    UpdatePalette();
}

void TNumericEdit::UpdatePalette()
{
    QPalette pal = parentWidget() ? parentWidget()->palette() : QPalette();
    if (isReadOnly())
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    else if (m_notApplied)
        pal.setColor(QPalette::Base, QColor(0xFF, 0xEB, 0xB0));
    // The text colour holds while the field is enabled; disabled, it keeps the
    // disabled text colour so it does not read like a live value.
    if (m_textColor.isValid()) {
        pal.setColor(QPalette::Active, QPalette::Text, m_textColor);
        pal.setColor(QPalette::Inactive, QPalette::Text, m_textColor);
    }
    setPalette(pal);
}

QChar TNumericEdit::DecimalSeparator()
{
    return LocaleDecimalSeparator();
}

QString TNumericEdit::FormatValue(long double value, int decimals, bool trim, QChar separator)
{
    return FieldText(value, decimals, trim, separator);
}

std::optional<long double> TNumericEdit::ParseValue(const QString &text, QChar separator)
{
    return FieldValue(text, separator);
}

long double TNumericEdit::Value() const
{
    const auto v = ParseValue(text(), DecimalSeparator());
    if (!v)
        throw EConvertError(NotAFloatText(text()));
    return *v;
}

void TNumericEdit::SetValue(long double value)
{
    setText(FormatValue(value, m_decimals, m_trim, DecimalSeparator()));
}

void TNumericEdit::keyPressEvent(QKeyEvent *event)
{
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
    m_entered = false;
    // A field that had the focus only in passing while a page comes back was
    // not left by the operator.
    if (g_returningFocus)
        return;
    CheckOnExit();
}

void TNumericEdit::ReturnFocus()
{
    // Leaving by switching the page hides the field first. The focus is given
    // back only once the switch is over, with the field's page brought back:
    // a hidden field given the focus loses it again to the new page at once,
    // and that second leave would show the box a second time.
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
    QPointer<TNumericEdit> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self || self->isVisible() || !self->window()->isVisible())
                return;
            g_returningFocus = true;
            for (QWidget *page = self; page && !page->isWindow(); page = page->parentWidget())
                if (auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget()))
                    stack->setCurrentWidget(page);
            self->setFocus(Qt::OtherFocusReason);
            g_returningFocus = false;
        },
        Qt::QueuedConnection);
}

void TNumericEdit::CheckOnExit()
{
    const auto v = ParseValue(text(), DecimalSeparator());
    if (!v) {
        MessageBoxes().Error(this, NotAFloatText(text()));
        ReturnFocus();
        return;
    }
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
            ReturnFocus();
        }
    }
    emit Exited();
}
