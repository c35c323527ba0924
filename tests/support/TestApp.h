// The one application object of a widget test binary, made on first use (tests run offscreen).
#pragma once

#include "platform/forms/Application.h"

inline TApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "picbase_tests";
    static char* argv[] = {name, nullptr};
    static TApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return new TApplication(argc, argv);
    }();
    return app;
}

// Records what the default error display shows while it lives.
class ErrorDisplayRecorder {
public:
    ErrorDisplayRecorder()
    {
        previous_ = TApplication::SetErrorDisplayHook(
            [this](const QString& caption, const QString& text) { shown.push_back({caption, text}); });
    }
    ~ErrorDisplayRecorder() { TApplication::SetErrorDisplayHook(previous_); }
    struct Shown {
        QString caption;
        QString text;
    };
    std::vector<Shown> shown;

private:
    TApplication::ErrorDisplayHook previous_;
};
