#include "platform/ado/ADOConnection.h"

#include "platform/ado/ADOConsts.h"
#include "platform/ado/ADOQuery.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/DBConsts.h"

#include "jet/Database.h"

namespace {
QString Text(const char* s)
{
    return QString::fromLatin1(s);
}
}  // namespace

TADOConnection::TADOConnection(QObject* owner) : TComponent(owner) {}

TADOConnection::~TADOConnection()
{
    Close();
}

void TADOConnection::SetConnectionString(const QString& value)
{
    if (Connected() && value != connectionString_)
        DatabaseError(Text(DBConsts::SDataSetOpen), this);
    connectionString_ = value;
}

void TADOConnection::SetConnected(bool value)
{
    if (value)
        Open();
    else
        Close();
}

void TADOConnection::Open()
{
    if (Connected())
        return;
    const TConnectionString cs = TConnectionString::Parse(connectionString_);
    const QString provider = cs.Has(QStringLiteral("Provider")) ? cs.Value(QStringLiteral("Provider")) : provider_;
    if (provider.compare(Text(ADOConsts::JetProvider), Qt::CaseInsensitive) != 0)
        DatabaseError(Text(ADOConsts::SProviderNotFound).arg(provider), this);
    const QString user = cs.Value(QStringLiteral("User ID"));
    if (!user.isEmpty() && user.compare(QStringLiteral("Admin"), Qt::CaseInsensitive) != 0)
        throw EOleException(Text(ADOConsts::SWorkgroupMissing));
    const QString path = cs.Value(QStringLiteral("Data Source"));
    if (path.isEmpty())
        DatabaseError(Text(ADOConsts::SNoDataSource), this);

    jet::OpenOptions options;
    options.password = cs.Value(QStringLiteral("Jet OLEDB:Database Password")).toStdString();
    options.writable = mode_ != cmRead;
    const std::string file = path.toStdString();
    try {
        try {
            database_ = jet::Database::open(file, options);
        } catch (const jet::Error& e) {
            // A file we may read but not write (read-only file or folder) still opens for browsing.
            if (!options.writable || (e.kind() != jet::Error::Kind::Io && e.kind() != jet::Error::Kind::ReadOnly))
                throw;
            options.writable = false;
            database_ = jet::Database::open(file, options);
        }
    } catch (const jet::Error& e) {
        database_.reset();
        throw EOleException(QString::fromStdString(e.what()));
    }
    writable_ = options.writable;
}

void TADOConnection::Close()
{
    if (!Connected())
        return;
    for (TADOQuery* query : QList<TADOQuery*>(dataSets_))
        query->Close();
    database_.reset();
    writable_ = false;
}
