#include "platform/ado/ADOQuery.h"

#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOConsts.h"
#include "platform/db/DBError.h"
#include "platform/db/DBHooks.h"

#include "jet/Database.h"

#include <QRegularExpression>
#include <algorithm>

namespace {
QString Text(const char* s)
{
    return QString::fromLatin1(s);
}

TFieldType FieldTypeOf(const jet::Column& c)
{
    using jet::ColumnType;
    switch (c.type) {
    case ColumnType::Boolean: return ftBoolean;
    case ColumnType::Byte: return ftWord;
    case ColumnType::Int: return ftSmallint;
    case ColumnType::Long: return c.autoNumber ? ftAutoInc : ftInteger;
    case ColumnType::Money: return ftBCD;
    case ColumnType::Float: return ftFloat;
    case ColumnType::Double: return ftFloat;
    case ColumnType::DateTime: return ftDateTime;
    case ColumnType::Binary: return c.fixed ? ftBytes : ftVarBytes;
    case ColumnType::Text: return ftWideString;
    case ColumnType::Ole: return ftBlob;
    case ColumnType::Memo: return ftMemo;
    case ColumnType::Guid: return ftGuid;
    case ColumnType::Numeric: return ftFMTBcd;
    }
    return ftUnknown;
}

QByteArray ToBytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

std::vector<uint8_t> FromBytes(const QByteArray& b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

TStoredValue FromJet(const jet::Value& v)
{
    using K = jet::Value::Kind;
    switch (v.kind) {
    case K::Null: return {};
    case K::Bool: return TStoredValue::MakePlain(v.b);
    case K::Int: return TStoredValue::MakePlain(static_cast<qlonglong>(v.i));
    case K::Double: return TStoredValue::MakePlain(v.d);
    case K::Currency: return TStoredValue::MakePlain(static_cast<double>(v.i) / 10000.0);
    case K::DateTime: return TStoredValue::MakePlain(v.d);
    case K::Text: return TStoredValue::MakePlain(QString::fromStdString(v.text));
    case K::Bytes: return TStoredValue::MakePlain(ToBytes(v.bytes));
    case K::LongRef:
        // A zero-length value is empty, not null; there is nothing to fetch.
        return v.longLength == 0 ? TStoredValue::MakePlain(QByteArray("", 0)) : TStoredValue::MakeDeferred();
    }
    return {};
}

jet::Value ToJet(const TStoredValue& v, const jet::Column& c)
{
    if (v.kind == TStoredValue::Null)
        return jet::Value::null();
    const QVariant& x = v.value;
    using jet::ColumnType;
    switch (c.type) {
    case ColumnType::Boolean: return jet::Value::fromBool(x.toBool());
    case ColumnType::Byte:
    case ColumnType::Int:
    case ColumnType::Long: return jet::Value::fromInt(x.toLongLong());
    case ColumnType::Money: return jet::Value::fromCurrency(static_cast<int64_t>(x.toDouble() * 10000.0));
    case ColumnType::Float:
    case ColumnType::Double: return jet::Value::fromDouble(x.toDouble());
    case ColumnType::DateTime: return jet::Value::fromDateTime(x.toDouble());
    case ColumnType::Ole:
    case ColumnType::Binary: return jet::Value::fromBytes(FromBytes(x.toByteArray()));
    case ColumnType::Memo:
        return jet::Value::fromText(x.typeId() == QMetaType::QByteArray ? x.toByteArray().toStdString()
                                                                         : x.toString().toStdString());
    case ColumnType::Text:
    case ColumnType::Guid:
    case ColumnType::Numeric: return jet::Value::fromText(x.toString().toStdString());
    }
    return jet::Value::null();
}

// Runs an engine call, turning its errors into the provider's error.
template <typename F>
decltype(auto) Engine(F&& f)
{
    try {
        return f();
    } catch (const jet::Error& e) {
        throw EOleException(QString::fromStdString(e.what()));
    }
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
    jet::Database* db = connection_->Database();
    table_ = &Engine([&]() -> jet::Table& { return db->table(tableName.toStdString()); });
    try {
        TakeSnapshot(true);
    } catch (...) {
        table_ = nullptr;
        throw;
    }
    for (const jet::Column& c : table_->columns()) {
        TFieldDef def;
        def.Name = QString::fromStdString(c.name);
        def.DataType = FieldTypeOf(c);
        def.Size = c.type == jet::ColumnType::Text ? c.length / 2 : c.length;
        def.Required = c.required;
        def.ReadOnly = c.autoNumber;
        defs.push_back(def);
    }
}

void TADOQuery::TakeSnapshot(bool opening)
{
    // A snapshot of the table as of one moment: the engine reads it in pieces with the file's lock
    // let go in between (and starts over when the file changed meanwhile), so nothing done here
    // ever keeps a post waiting. Opening a large table gives the message pump the turns the scan
    // offers (between pieces: every few hundred rows); a refresh never does: the
    // record set is open, and a handler run inside the scan could move, delete or refresh it
    // under the scan.
    std::function<void()> turn;
    if (opening)
        turn = [] { ProcessMessagesWhileOpening(); };
    rows_ = Engine([&] { return table_->scan(turn); });
}

void TADOQuery::InternalClose()
{
    rows_.clear();
    rows_.shrink_to_fit();
    table_ = nullptr;
}

int TADOQuery::InternalRowCount() const
{
    return static_cast<int>(rows_.size());
}

TStoredValue TADOQuery::InternalValue(int row, int def) const
{
    return FromJet(rows_.at(row).values.at(def));
}

QByteArray TADOQuery::InternalFetchLong(int row, int def) const
{
    std::vector<uint8_t> bytes = Engine([&] { return table_->readLongValue(rows_.at(row).id, def); });
    if (table_->columns().at(def).type == jet::ColumnType::Memo)
        return QByteArray::fromStdString(table_->text(bytes));
    return ToBytes(bytes);
}

void TADOQuery::InternalPost(int row, bool inserting, const std::map<int, TStoredValue>& changes)
{
    std::vector<std::pair<int, jet::Value>> values;
    for (const auto& [def, value] : changes)
        values.emplace_back(def, ToJet(value, table_->columns().at(def)));
    if (inserting) {
        jet::Row added = Engine([&] { return table_->insert(values); });
        const int at = std::clamp(row, 0, static_cast<int>(rows_.size()));
        rows_.insert(rows_.begin() + at, std::move(added));
        return;
    }
    if (values.empty())
        return;  // nothing changed: nothing to write
    rows_.at(row) = Engine([&] { return table_->update(rows_.at(row), values); });
}

void TADOQuery::InternalDelete(int row)
{
    Engine([&] { table_->remove(rows_.at(row)); });
    rows_.erase(rows_.begin() + row);
}

int TADOQuery::InternalRefresh(int currentRow)
{
    const bool had = currentRow >= 0 && currentRow < static_cast<int>(rows_.size());
    const jet::RowId current = had ? rows_[currentRow].id : jet::RowId{};
    TakeSnapshot(false);
    if (had) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].id == current)
                return static_cast<int>(i);
        }
    }
    return std::clamp(currentRow, 0, std::max(0, static_cast<int>(rows_.size()) - 1));
}

void TADOQuery::InternalCheckRoom(quint64 bytes, const QString& source)
{
    // every long value shares the file's room, whichever column it is for
    if (!table_)
        return;
    try {
        table_->checkRoomFor(bytes);
    } catch (const jet::Error& e) {
        throw EOleException(QStringLiteral("%1 (%2 bytes) cannot be stored: %3").arg(source).arg(bytes).arg(QString::fromStdString(e.what())));
    }
}

bool TADOQuery::InternalCanModify() const
{
    return connection_ && connection_->Writable();
}
