#include "platform/ado/ADORegister.h"

#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOQuery.h"
#include "platform/db/DBRegister.h"

void RegisterADOClasses()
{
    RegisterDBClasses();
    ClassRegistry::Add<TADOConnection>(QStringLiteral("TADOConnection"));
    ClassRegistry::Add<TADOQuery>(QStringLiteral("TADOQuery"));
}
