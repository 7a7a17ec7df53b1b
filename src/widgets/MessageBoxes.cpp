#include "MessageBoxes.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <deque>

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

// PLC requests being processed now (a request's Apply may wait in a nested
// event loop, where another source's events run; the TCP and serial slaves
// never nest one request in another, but a count costs nothing).
int requestDepth = 0;
// Boxes and actions held back while a request was being processed, in order.
std::deque<std::function<void()>> heldBack;
bool flushPosted = false;

void FlushHeldBack();

void PostFlush()
{
    if (flushPosted || heldBack.empty() || !QCoreApplication::instance())
        return;
    flushPosted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { FlushHeldBack(); }, Qt::QueuedConnection);
}

void FlushHeldBack()
{
    flushPosted = false;
    // Each box runs an event loop of its own, in which requests are served
    // again; whatever they hold back joins the queue behind it.
    while (requestDepth == 0 && !heldBack.empty()) {
        const std::function<void()> next = std::move(heldBack.front());
        heldBack.pop_front();
        next();
    }
    // Still inside a request (a box's loop began one): the scope's end posts again.
}

void HoldBack(std::function<void()> action)
{
    heldBack.push_back(std::move(action));
}

// What every caller of MessageBoxes() gets: the installed boxes, but held
// back while a PLC request is being processed.
class TRequestAwareBoxes final : public IMessageBoxes
{
  public:
    void Error(QWidget *parent, const QString &text) override
    {
        if (requestDepth == 0)
            return InstalledBoxes().Error(parent, text);
        HoldBack([p = QPointer<QWidget>(parent), text] { InstalledBoxes().Error(p, text); });
    }
    void Information(QWidget *parent, const QString &title, const QString &text) override
    {
        if (requestDepth == 0)
            return InstalledBoxes().Information(parent, title, text);
        HoldBack(
            [p = QPointer<QWidget>(parent), title, text] { InstalledBoxes().Information(p, title, text); });
    }
    bool Question(QWidget *parent, const QString &title, const QString &text) override
    {
        if (requestDepth == 0)
            return InstalledBoxes().Question(parent, title, text);
        qWarning("Question not asked while a PLC request is processed: %s", qPrintable(text));
        return false;
    }
    std::optional<QString> Input(QWidget *parent, const QString &title, const QString &prompt,
                                 const QString &initial) override
    {
        if (requestDepth == 0)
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

TPlcRequestScope::TPlcRequestScope()
{
    ++requestDepth;
}

TPlcRequestScope::~TPlcRequestScope()
{
    if (--requestDepth == 0)
        PostFlush();
}

bool TPlcRequestScope::Active()
{
    return requestDepth > 0;
}

void RunOutsidePlcRequest(std::function<void()> action)
{
    if (requestDepth == 0)
        return action();
    HoldBack(std::move(action));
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
