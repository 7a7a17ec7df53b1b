#pragma once
// Nothing that waits for someone at the screen may run while a PLC request
// is being processed: a modal box would hold the request, and every PLC
// behind it, until someone clicks OK. The PLC link holds a TPlcRequestScope
// for the whole processing of each request (nested event loops inside it,
// such as the waits of Apply, included). Actions that must wait (boxes,
// operator dialogs) go through RunOutsidePlcRequest: while any scope is held
// they are kept, in order, and run from the event loop once no request is
// being processed, so after the reply has gone.
//
// User-interface thread only.
#include <functional>

class TPlcRequestScope
{
  public:
    TPlcRequestScope();
    ~TPlcRequestScope();
    TPlcRequestScope(const TPlcRequestScope &) = delete;
    TPlcRequestScope &operator=(const TPlcRequestScope &) = delete;
    // Whether a PLC request is being processed now.
    static bool Active();
};

// Runs the action now, or, while a PLC request is being processed, from the
// event loop once none is (with the other actions kept meanwhile, in order).
void RunOutsidePlcRequest(std::function<void()> action);
