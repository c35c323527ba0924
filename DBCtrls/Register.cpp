#include "DBCtrls/Register.h"

#include "DBCtrls/DBImage.h"
#include "DBCtrls/DBNavigator.h"
#include "platform/core/Component.h"

void RegisterDBCtrlsClasses()
{
    ClassRegistry::AddWidget<TDBImage>(QStringLiteral("TDBImage"));
    ClassRegistry::AddWidget<TDBNavigator>(QStringLiteral("TDBNavigator"));
}
