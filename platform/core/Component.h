// Components: objects with an owner (the QObject parent, which frees them) and a name (objectName).
// Non-visual components derive from TComponent; controls derive from QWidget and mix in
// TComponentHooks, so the form loader treats both alike. The class registry lets a form
// description create components by class name.
#pragma once

#include "platform/core/Events.h"

#include <QObject>
#include <QString>
#include <functional>

// What the form loader calls on every component it builds, whatever its Qt base.
class TComponentHooks {
public:
    virtual ~TComponentHooks() = default;
    // Called once after the whole description is read and references are resolved.
    virtual void Loaded() {}
    // Assigns the event named name (for example "OnDblClick"); false when there is no such event.
    virtual bool SetEvent(const QString& name, TNotifyEvent handler)
    {
        (void)name;
        (void)handler;
        return false;
    }
    // A form description may nest a component inside a non-visual one (a persistent field inside
    // its query). The loader offers the nested component here; true when this one adopted it.
    virtual bool AdoptChild(QObject* child)
    {
        (void)child;
        return false;
    }
    // True while the component is being built from a form description.
    bool IsLoading() const { return loading_; }
    void SetLoading(bool loading) { loading_ = loading; }

private:
    bool loading_ = false;
};

class TComponent : public QObject, public TComponentHooks {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
public:
    explicit TComponent(QObject* owner = nullptr) : QObject(owner) {}
    QObject* Owner() const { return parent(); }
    QString Name() const { return objectName(); }
    void SetName(const QString& name) { setObjectName(name); }
};

// The name a component is known by in messages: its objectName.
inline QString ComponentName(const QObject* component)
{
    return component ? component->objectName() : QString();
}

namespace ClassRegistry {
using Factory = std::function<QObject*(QObject* owner)>;
void Register(const QString& className, Factory factory);
// Creates an object of the named class owned by owner, or returns nullptr when it is unknown.
QObject* Create(const QString& className, QObject* owner);
bool IsRegistered(const QString& className);

// Registers T under its class name at start-up: static const bool r = ClassRegistry::Add<T>("T");
template <typename T>
bool Add(const QString& className)
{
    Register(className, [](QObject* owner) -> QObject* { return new T(owner); });
    return true;
}
}  // namespace ClassRegistry
