#include "platform/forms/Application.h"

#include "platform/forms/Dialogs.h"
#include "platform/forms/Form.h"

#include <QFileInfo>
#include <QMessageBox>

namespace {
TApplication* g_application = nullptr;
TApplication::ErrorDisplayHook g_errorHook;
}  // namespace

TApplication* Application()
{
    return g_application;
}

QString MessageWithFullStop(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    g_application = this;
    title_ = QFileInfo(ExeName()).completeBaseName();
    if (title_.isEmpty())
        title_ = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).completeBaseName();
    setApplicationName(title_);
    setApplicationVersion(QStringLiteral(PICBASE_VERSION));
    setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication()
{
    // The main form and everything it owns go before the application object.
    delete mainForm_;
    mainForm_ = nullptr;
    if (g_application == this)
        g_application = nullptr;
}

QString TApplication::ExeName()
{
    return QCoreApplication::applicationFilePath();
}

int TApplication::Run()
{
    if (!mainForm_)
        return 0;
    connect(mainForm_, &TForm::Closed, this, &QCoreApplication::quit);
    try {
        mainForm_->Show();
    } catch (...) {
        HandleException(std::current_exception());
    }
    return exec();
}

void TApplication::ProcessMessages()
{
    processEvents(QEventLoop::AllEvents);
}

TApplication::ErrorDisplayHook TApplication::SetErrorDisplayHook(ErrorDisplayHook hook)
{
    return std::exchange(g_errorHook, std::move(hook));
}

void TApplication::ShowException(const std::exception& e)
{
    QString text;
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        text = ours->Message();
    else
        text = QString::fromUtf8(e.what());
    if (ErrorWording)
        text = ErrorWording(text);
    text = MessageWithFullStop(text);
    if (g_errorHook) {
        g_errorHook(title_, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, activeWindow());
    box.exec();
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception(QStringLiteral("Unknown error")));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return true;
    }
}
