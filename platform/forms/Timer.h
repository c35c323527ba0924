// TTimer: a non-visual component that raises OnTimer every Interval milliseconds while it is
// enabled and has a handler. Ticks arrive as events of the thread's message loop.
#pragma once

#include "platform/core/Component.h"

class TTimer : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)
public:
    explicit TTimer(QObject* owner = nullptr);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    // Milliseconds between ticks; changing it restarts the count.
    int Interval() const { return interval_; }
    void SetInterval(int ms);
    // True while ticks are being scheduled (enabled, a positive interval and a handler).
    bool Running() const { return timerId_ != 0; }

    // Raises OnTimer as an elapsed interval does. Errors of the handler propagate.
    void Tick();

    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);
    bool SetEvent(const QString& name, TNotifyEvent handler) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void UpdateTimer();

    TNotifyEvent onTimer_;
    bool enabled_ = true;
    int interval_ = 1000;
    int timerId_ = 0;
};
