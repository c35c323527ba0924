#include "platform/core/Actions.h"

bool TBasicAction::ExecuteOn(TBasicAction* action, QObject* target)
{
    if (!action || !target || !action->HandlesTarget(target))
        return false;
    action->ExecuteTarget(target);
    return true;
}

bool TBasicAction::UpdateOn(TBasicAction* action, QObject* target)
{
    if (!action || !target || !action->HandlesTarget(target))
        return false;
    action->UpdateTarget(target);
    return true;
}

bool TBasicAction::Execute(TActionTarget* target)
{
    if (OnExecute) {
        OnExecute(this);
        return true;
    }
    return target && target->ExecuteAction(this);
}

bool TBasicAction::Update(TActionTarget* target)
{
    if (OnUpdate) {
        OnUpdate(this);
        return true;
    }
    return target && target->UpdateAction(this);
}
