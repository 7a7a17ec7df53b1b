/*
 * Routes the program's modal boxes through one replaceable object: callers ask MessageBoxes() for
 * it and get the Qt boxes unless SetMessageBoxes has put another in their place. ShowHandlerError
 * takes the same route, so a replacement receives those errors too.
 */
#include "MessageBoxes.h"

#include <QInputDialog>
#include <QMessageBox>
#include <cstdio>

namespace {

class QtMessageBoxes final : public IMessageBoxes
{
  public:
    void Error(QWidget *parent, const QString &text) override
    {
        QMessageBox::critical(parent, QStringLiteral("Error"), text, QMessageBox::Ok);
    }
    void Information(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }
    bool Question(QWidget *parent, const QString &title, const QString &text) override
    {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    std::optional<QString> Input(QWidget *parent, const QString &title, const QString &prompt,
                                 const QString &initial) override
    {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
        // Cancel gives nullopt while OK on an empty field gives an empty string, so callers can
        // tell the two apart.
        if (!ok)
            return std::nullopt;
        return text;
    }
};

QtMessageBoxes qtBoxes;
IMessageBoxes *current = nullptr;

} // namespace

IMessageBoxes &MessageBoxes()
{
    return current ? *current : qtBoxes;
}

void SetMessageBoxes(IMessageBoxes *boxes)
{
    // Only the pointer is kept: the object must outlive its use here, and nullptr brings the Qt
    // boxes back.
    current = boxes;
}

void ShowHandlerError(QWidget *parent, const QString &message)
{
    MessageBoxes().Error(parent, message);
}

void TStderrMessageBoxes::Error(QWidget *, const QString &text)
{
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
}
