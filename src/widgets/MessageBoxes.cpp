#include "MessageBoxes.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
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
        if (!ok)
            return std::nullopt;
        return text;
    }
};

QtMessageBoxes qtBoxes;
IMessageBoxes *current = nullptr;

IMessageBoxes &InstalledBoxes()
{
    return current ? *current : qtBoxes;
}

// What every caller of MessageBoxes() gets: the installed boxes, but held
// back while a PLC request is being processed.
class TRequestAwareBoxes final : public IMessageBoxes
{
  public:
    void Error(QWidget *parent, const QString &text) override
    {
        if (!TPlcRequestScope::Active())
            return InstalledBoxes().Error(parent, text);
        RunOutsidePlcRequest([p = QPointer<QWidget>(parent), text] { InstalledBoxes().Error(p, text); });
    }
    void Information(QWidget *parent, const QString &title, const QString &text) override
    {
        if (!TPlcRequestScope::Active())
            return InstalledBoxes().Information(parent, title, text);
        RunOutsidePlcRequest(
            [p = QPointer<QWidget>(parent), title, text] { InstalledBoxes().Information(p, title, text); });
    }
    bool Question(QWidget *parent, const QString &title, const QString &text) override
    {
        if (!TPlcRequestScope::Active())
            return InstalledBoxes().Question(parent, title, text);
        qWarning("Question not asked while a PLC request is processed: %s", qPrintable(text));
        return false;
    }
    std::optional<QString> Input(QWidget *parent, const QString &title, const QString &prompt,
                                 const QString &initial) override
    {
        if (!TPlcRequestScope::Active())
            return InstalledBoxes().Input(parent, title, prompt, initial);
        qWarning("Input box not shown while a PLC request is processed: %s", qPrintable(prompt));
        return std::nullopt;
    }
};

TRequestAwareBoxes requestAwareBoxes;

} // namespace

IMessageBoxes &MessageBoxes()
{
    return requestAwareBoxes;
}

void SetMessageBoxes(IMessageBoxes *boxes)
{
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
