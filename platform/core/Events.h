// Events are method references: an operation bound to its object, taking the sender first.
// An empty reference is skipped, so every event is raised through Fire().
#pragma once

#include <QObject>
#include <functional>

using TNotifyEvent = std::function<void(QObject* Sender)>;

template <typename F, typename... Args>
inline void Fire(const F& event, Args&&... args)
{
    if (event)
        event(std::forward<Args>(args)...);
}

// Binds a member function to its object, the way a method reference is formed.
template <typename T, typename R, typename... Args>
std::function<R(Args...)> MethodRef(T* object, R (T::*method)(Args...))
{
    return [object, method](Args... args) -> R { return (object->*method)(std::forward<Args>(args)...); };
}
