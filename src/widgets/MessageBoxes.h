#pragma once
// Every message, error, question and input box of the program goes through
// this one interface. The program installs the Qt dialogs; a test installs a
// recorder that keeps the texts and gives scripted answers, so no test ever
// blocks on a modal box.
#include "calc/GlobalUnit.h"
#include "calc/PlcRequestScope.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

class QWidget;

class IMessageBoxes
{
  public:
    virtual ~IMessageBoxes() = default;
    // An error box with one OK button.
    virtual void Error(QWidget *parent, const QString &text) = 0;
    // An information box with one OK button.
    virtual void Information(QWidget *parent, const QString &title, const QString &text) = 0;
    // A yes/no question; true for yes.
    virtual bool Question(QWidget *parent, const QString &title, const QString &text) = 0;
    // A one-line input box; empty when cancelled.
    virtual std::optional<QString> Input(QWidget *parent, const QString &title, const QString &prompt,
                                         const QString &initial) = 0;
};

// Boxes for a program that runs without an operator (benchmarks, tools):
// errors go to stderr, a question is answered no and an input box cancelled.
class TStderrMessageBoxes : public IMessageBoxes
{
  public:
    void Error(QWidget *parent, const QString &text) override;
    void Information(QWidget *, const QString &, const QString &) override {}
    bool Question(QWidget *, const QString &, const QString &) override { return false; }
    std::optional<QString> Input(QWidget *, const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
};

// The boxes in use. Never null: the Qt dialogs unless replaced.
IMessageBoxes &MessageBoxes();
// Replaces the boxes (tests); nullptr puts the Qt dialogs back. Not owned.
void SetMessageBoxes(IMessageBoxes *boxes);

// Shows the message of an exception that left an event handler, as the
// application's standard error box does.
void ShowHandlerError(QWidget *parent, const QString &message);

// Runs an event handler; an exception that leaves it is shown in the
// application's standard error box (held back until the reply has gone when
// the handler ran inside a PLC request, see calc/PlcRequestScope.h).
template <class F> void ShowErrorsOf(QWidget *parent, F &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        ShowHandlerError(parent, ExceptionText(e));
    }
}
