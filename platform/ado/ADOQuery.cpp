#include "platform/ado/ADOQuery.h"

#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOConsts.h"
#include "platform/db/DBError.h"
#include "platform/ado/Provider.h"
#include "platform/db/DBHooks.h"

#include <QRegularExpression>

namespace {
QString Text(const char* s)
{
    return QString::fromLatin1(s);
}
}  // namespace

TADOQuery::TADOQuery(QObject* owner) : TDataSet(owner) {}

TADOQuery::~TADOQuery()
{
    Close();
    SetConnection(nullptr);
}

void TADOQuery::SetConnection(TADOConnection* connection)
{
    if (connection == connection_)
        return;
    Close();
    if (connection_)
        connection_->dataSets_.removeAll(this);
    connection_ = connection;
    if (connection_)
        connection_->dataSets_.append(this);
}

void TADOQuery::SetSQL(const QStringList& sql)
{
    Close();
    sql_ = sql;
}

QString TADOQuery::TableOfCommand(const QString& command, const QObject* component)
{
    static const QRegularExpression select(
        QStringLiteral(R"(^\s*select\s+\*\s+from\s+(?:\[([^\]]+)\]|([A-Za-z_\x{80}-\x{FFFF}][\w\x{80}-\x{FFFF}]*))\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = select.match(command);
    if (!m.hasMatch())
        DatabaseError(Text(ADOConsts::SCommandNotSupported).arg(command.simplified()), component);
    return m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
}

void TADOQuery::InternalOpen(std::vector<TFieldDef>& defs)
{
    if (!connection_)
        DatabaseError(Text(ADOConsts::SMissingConnection), this);
    const QString tableName = TableOfCommand(sql_.join(QLatin1Char(' ')), this);
    connection_->Open();
    std::unique_ptr<TProviderTable> table = connection_->ProviderConnection()->OpenTable(tableName);
    // Opening a large table gives the message pump the turns the read offers (between pieces); a
    // refresh never does: the record set is open, and a handler run inside the read could move,
    // delete or refresh it under the read.
    table->Read([] { ProcessMessagesWhileOpening(); });
    defs = table->FieldDefs();
    table_ = std::move(table);
}

void TADOQuery::InternalClose()
{
    table_.reset();
}

int TADOQuery::InternalRowCount() const
{
    return table_ ? table_->RowCount() : 0;
}

void TADOQuery::InternalReadTo(int row)
{
    if (table_)
        table_->ReadTo(row);
}

bool TADOQuery::InternalAllRead() const
{
    return !table_ || table_->AllRead();
}

TStoredValue TADOQuery::InternalValue(int row, int def) const
{
    return table_->Value(row, def);
}

QByteArray TADOQuery::InternalFetchLong(int row, int def) const
{
    return table_->FetchLong(row, def);
}

void TADOQuery::InternalPost(int row, bool inserting, const std::map<int, TStoredValue>& changes)
{
    if (inserting)
        table_->Insert(row, changes);
    else
        table_->Update(row, changes);
}

void TADOQuery::InternalDelete(int row)
{
    table_->Remove(row);
}

int TADOQuery::InternalRefresh(int currentRow)
{
    return table_->Reread(currentRow);
}

void TADOQuery::InternalCheckRoom(quint64 bytes, const QString& source)
{
    if (table_)
        table_->CheckRoom(bytes, source);
}

bool TADOQuery::InternalCanModify() const
{
    return connection_ && connection_->Writable();
}
