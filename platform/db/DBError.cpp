/*
 * Throws EDatabaseError, putting the component's object name first when it has one.
 */
#include "platform/db/DBError.h"

#include <QObject>

void DatabaseError(const QString& message, const QObject* component)
{
    if (component && !component->objectName().isEmpty())
        throw EDatabaseError(component->objectName() + QStringLiteral(": ") + message);
    throw EDatabaseError(message);
}
