#include "DBCtrls/Register.h"

#include "DBCtrls/DBNavigator.h"
#include "platform/core/Component.h"

void RegisterDBCtrlsClasses()
{
    ClassRegistry::AddWidget<TDBNavigator>(QStringLiteral("TDBNavigator"));
}
