// TBasicAction: a command that can be carried out on a target (a control, a data source). An
// action with its own OnExecute handler runs that; one without is offered to a target object
// (the focused control), which may pass it on to what it is bound to: a data-aware control
// passes it to its data source. TActionTarget is what such a control implements.
#pragma once

#include "platform/core/Component.h"

class TBasicAction;

// An object that can be asked to carry out or update an action. Both return true when handled.
class TActionTarget {
public:
    virtual ~TActionTarget() = default;
    virtual bool ExecuteAction(TBasicAction* action) = 0;
    virtual bool UpdateAction(TBasicAction* action) = 0;
};

class TBasicAction : public TComponent {
    Q_OBJECT
public:
    explicit TBasicAction(QObject* owner = nullptr) : TComponent(owner) {}

    // Whether the action can work on target. The base accepts nothing; derived actions say which
    // targets they serve (a record set action accepts a data source with a record set).
    virtual bool HandlesTarget(QObject* target) { (void)target; return false; }
    // Carries the action out on, or updates it for, a target HandlesTarget accepted.
    virtual void ExecuteTarget(QObject* target) { (void)target; }
    virtual void UpdateTarget(QObject* target) { (void)target; }

    // Runs OnExecute when set; otherwise offers the action to target (may be null). Returns
    // whether anything handled it.
    bool Execute(TActionTarget* target = nullptr);
    bool Update(TActionTarget* target = nullptr);

    TNotifyEvent OnExecute;
    TNotifyEvent OnUpdate;

    // The platform's own handling for a target: when the action accepts it, the action is carried
    // out on it (or updated for it). True when it was accepted.
    static bool ExecuteOn(TBasicAction* action, QObject* target);
    static bool UpdateOn(TBasicAction* action, QObject* target);
};
