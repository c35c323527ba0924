/*
 * Keeps one Qt timer in step with the enabled flag, the interval and the handler. Each setter that
 * changes one of them ends in UpdateTimer, which drops the running timer and starts a new one only
 * if all three allow it.
 */
#include "platform/forms/Timer.h"

#include "platform/forms/EventErrors.h"

#include <QTimerEvent>

TTimer::TTimer(QObject* owner) : TComponent(owner) {}

TTimer::~TTimer()
{
    if (timerId_)
        killTimer(timerId_);
}

void TTimer::SetEnabled(bool on)
{
    if (enabled_ == on)
        return;
    enabled_ = on;
    UpdateTimer();
}

void TTimer::SetInterval(int ms)
{
    if (interval_ == ms)
        return;
    interval_ = ms;
    UpdateTimer();
}

bool TTimer::SetEvent(const QString& name, TNotifyEvent handler)
{
    if (name != QLatin1String("OnTimer"))
        return false;
    SetOnTimer(std::move(handler));
    return true;
}

void TTimer::SetOnTimer(TNotifyEvent handler)
{
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer()
{
    if (timerId_) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    if (enabled_ && interval_ > 0 && onTimer_)
        timerId_ = startTimer(interval_, Qt::PreciseTimer);
}

void TTimer::Tick()
{
    Fire(onTimer_, this);
}

void TTimer::timerEvent(QTimerEvent* event)
{
    // Ids other than our own belong to the base class.
    if (event->timerId() != timerId_) {
        TComponent::timerEvent(event);
        return;
    }
    // Tick lets handler errors propagate, so the event loop's call is wrapped here.
    ReportHandlerErrors([this] { Tick(); });
}
