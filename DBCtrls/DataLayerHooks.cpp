#include "DBCtrls/DataLayerHooks.h"

#include "platform/forms/Application.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace {
int& CurrentScreenCursor()
{
    static int cursor = crDefault;
    return cursor;
}
}  // namespace

int ScreenCursor()
{
    return CurrentScreenCursor();
}

void SetScreenCursor(int cursor)
{
    CurrentScreenCursor() = cursor;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const bool wait = cursor == crHourGlass || cursor == crSQLWait;
    if (!wait) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        return;
    }
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

QString TUIScreenApplication::GetTitle()
{
    TApplication* app = Application();
    return app ? app->Title() : QString();
}

void TUIScreenApplication::ProcessMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TUIScreenApplication::SetTitle(const QString& title)
{
    if (TApplication* app = Application())
        app->SetTitle(title);
}

TDBScreenCursor TUIScreenApplication::GetCursor()
{
    switch (ScreenCursor()) {
    case crDefault:
        return TDBScreenCursor::dcrDefault;
    case crHourGlass:
        return TDBScreenCursor::dcrHourGlass;
    case crSQLWait:
        return TDBScreenCursor::dcrSQLWait;
    default:
        return TDBScreenCursor::dcrOther;
    }
}

void TUIScreenApplication::SetCursor(TDBScreenCursor cursor)
{
    switch (cursor) {
    case TDBScreenCursor::dcrDefault:
        SetScreenCursor(crDefault);
        break;
    case TDBScreenCursor::dcrHourGlass:
        SetScreenCursor(crHourGlass);
        break;
    case TDBScreenCursor::dcrSQLWait:
        SetScreenCursor(crSQLWait);
        break;
    case TDBScreenCursor::dcrOther:
        break;
    }
}

void DBCtrlsInitialization()
{
    auto hooks = std::make_shared<TUIScreenApplication>();
    DBScreen() = hooks;
    DBApplication() = hooks;
    SetDBErrorReporter([](const std::exception& e) {
        if (TApplication* app = Application())
            app->ShowException(e);
    });
}

void DBCtrlsFinalization()
{
    DBScreen().reset();
    DBApplication().reset();
    SetDBErrorReporter({});
}
