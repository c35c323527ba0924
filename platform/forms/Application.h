// The application object: title, message loop, main form, and the default error display that
// every exception reaching the loop goes to. Qt never sees an exception: notify() catches it.
#pragma once

#include "platform/core/Exception.h"

#include <QApplication>
#include <QString>
#include <functional>
#include <exception>

class TForm;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The program file's name without its extension, as the platform sets it at start.
    QString Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }
    // Full path of the running program file.
    static QString ExeName();

    // Creates the main form of class T (the first form created becomes the main form).
    template <typename T>
    T* CreateForm()
    {
        T* form = nullptr;
        try {
            form = new T(nullptr);
        } catch (...) {
            HandleException(std::current_exception());
            return nullptr;
        }
        if (!mainForm_)
            mainForm_ = form;
        return form;
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the message loop until it closes.
    int Run();
    // Handles the messages waiting in the queue, then returns.
    void ProcessMessages();

    // The default error display: a message box with the title as caption, an error icon and the
    // exception's text (with a full stop added by MessageWithFullStop).
    void ShowException(const std::exception& e);
    // Shows whatever was thrown (an Exception, a std::exception, or anything else).
    void HandleException(std::exception_ptr error);

    bool notify(QObject* receiver, QEvent* event) override;

    // The program's own wording of an error's text before the error display shows it (names the
    // program's users know in place of the components'); empty: the text as it is.
    std::function<QString(const QString& text)> ErrorWording;

    // Tests can watch what the error display would show instead of a modal box.
    using ErrorDisplayHook = std::function<void(const QString& caption, const QString& text)>;
    static ErrorDisplayHook SetErrorDisplayHook(ErrorDisplayHook hook);

private:
    QString title_;
    TForm* mainForm_ = nullptr;
};

// The global application object while one exists.
TApplication* Application();

// The text the error display shows: a full stop is added when the last character sorts after ".".
QString MessageWithFullStop(const QString& text);

// Runs f and sends any exception it throws to the default error display. For handlers called
// outside an event (timers, callbacks from the message loop's helpers).
template <typename F>
void CallHandlingExceptions(F&& f)
{
    try {
        f();
    } catch (...) {
        if (TApplication* app = Application())
            app->HandleException(std::current_exception());
    }
}
