/*
 * Links class names to component types, so that form descriptions can refer to them by name.
 */
#include "platform/db/DBRegister.h"

#include "platform/db/DataSource.h"
#include "platform/db/Field.h"

void RegisterDBClasses()
{
    ClassRegistry::Add<TDataSource>(QStringLiteral("TDataSource"));
    ClassRegistry::Add<TField>(QStringLiteral("TField"));
    ClassRegistry::Add<TBlobField>(QStringLiteral("TBlobField"));
}
