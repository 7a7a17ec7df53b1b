#include "PlcRequestScope.h"

#include <QCoreApplication>
#include <deque>

namespace {

// PLC requests being processed now (a request's Apply may wait in a nested
// event loop, where another source's events run; the TCP and serial slaves
// never nest one request in another, but a count costs nothing).
int requestDepth = 0;
// Actions held back while a request was being processed, in order.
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

} // namespace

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
    heldBack.push_back(std::move(action));
}
