// Errors raised inside a control's event handler are shown by the default error display right
// there, instead of being thrown through Qt's event delivery (which is not written for exceptions
// and would leak its own bookkeeping). What the user sees is the same as for an error reaching the
// message loop. Without an application object (a test driving a widget directly) the error
// propagates to the caller.
#pragma once

#include "platform/forms/Application.h"

#include <exception>

// Runs f; returns whether it completed.
template <typename F>
bool ReportHandlerErrors(F&& f)
{
    try {
        f();
        return true;
    } catch (...) {
        TApplication* app = Application();
        if (!app)
            throw;
        app->HandleException(std::current_exception());
        return false;
    }
}
