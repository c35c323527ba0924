#include "platform/core/Component.h"

#include <QHash>

namespace ClassRegistry {
namespace {
QHash<QString, Factory>& Table()
{
    static QHash<QString, Factory> table;
    return table;
}
}  // namespace

void Register(const QString& className, Factory factory)
{
    Table().insert(className, std::move(factory));
}

QObject* Create(const QString& className, QObject* owner)
{
    const auto it = Table().constFind(className);
    return it == Table().constEnd() ? nullptr : (*it)(owner);
}

bool IsRegistered(const QString& className)
{
    return Table().contains(className);
}
}  // namespace ClassRegistry
