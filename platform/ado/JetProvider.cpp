#include "platform/ado/JetProvider.h"

#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOConsts.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/DBError.h"

#include "jet/Database.h"
#include "jet/format/Pager.h"

#include <algorithm>
#include <cstring>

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
    // The engine rounds a Double to Currency's ten-thousandths (1.13 stays 1.13) and refuses one
    // past its range.
    case ColumnType::Money: return jet::Value::fromDouble(x.toDouble());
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

class JetTable final : public TProviderTable {
public:
    explicit JetTable(jet::Table& table) : table_(table) {}

    std::vector<TFieldDef> FieldDefs() const override
    {
        std::vector<TFieldDef> defs;
        for (const jet::Column& c : table_.columns()) {
            TFieldDef def;
            def.Name = QString::fromStdString(c.name);
            def.DataType = FieldTypeOf(c);
            def.Size = c.type == jet::ColumnType::Text ? c.length / 2 : c.length;
            def.Required = c.required;
            def.ReadOnly = c.autoNumber;
            defs.push_back(def);
        }
        return defs;
    }

    void Read(const std::function<void()>& turn) override
    {
        // A snapshot of the table as of one moment: the engine reads it in pieces with the file's
        // lock let go in between (and starts over when the file changed meanwhile), so nothing
        // done here ever keeps a post waiting.
        rows_ = Engine([&] { return table_.snapshot(turn); });
    }

    int RowCount() const override { return static_cast<int>(rows_.size()); }

    TStoredValue Value(int row, int def) const override { return FromJet(rows_.value(size_t(row), def)); }

    QByteArray FetchLong(int row, int def) override
    {
        const jet::RowId id = rows_.id(size_t(row));
        if (table_.columns().at(def).type == jet::ColumnType::Memo)
            return QByteArray::fromStdString(table_.text(Engine([&] { return table_.readLongValue(id, def); })));
        // Read straight into the value the field keeps (a picture is not held twice while it is
        // read), room made at once for the length the row gives as far as the file can back it.
        QByteArray bytes;
        const jet::Pager& pager = table_.database().pager();
        const uint64_t length = rows_.value(size_t(row), def).longLength;
        if (length <= uint64_t(pager.pageCount()) * pager.format().pageSize)
            bytes.reserve(static_cast<qsizetype>(length));
        Engine([&] {
            table_.readLongValue(id, def, [&](const uint8_t* p, size_t n) {
                bytes.append(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
            });
        });
        return bytes;
    }

    void Insert(int at, const std::map<int, TStoredValue>& values) override
    {
        const int streamed = StreamedColumn(values);
        jet::Row added = Engine([&] {
            if (streamed < 0)
                return table_.insert(Values(values));
            return table_.insert(Values(values, streamed), streamed, Source(values.at(streamed)));
        });
        at = std::clamp(at, 0, static_cast<int>(rows_.size()));
        rows_.insert(size_t(at), added);
    }

    void Update(int row, const std::map<int, TStoredValue>& changes) override
    {
        if (changes.empty())
            return;  // nothing changed: nothing to write
        const int streamed = StreamedColumn(changes);
        rows_.replace(size_t(row), Engine([&] {
            if (streamed < 0)
                return table_.update(rows_.row(size_t(row)), Values(changes));
            return table_.update(rows_.row(size_t(row)), Values(changes, streamed), streamed, Source(changes.at(streamed)));
        }));
    }

    void Remove(int row) override
    {
        Engine([&] { table_.remove(rows_.row(size_t(row))); });
        rows_.erase(size_t(row));
    }

    int Reread(int currentRow) override
    {
        const bool had = currentRow >= 0 && currentRow < static_cast<int>(rows_.size());
        const jet::RowId current = had ? rows_.id(size_t(currentRow)) : jet::RowId{};
        Read({});
        if (had) {
            for (size_t i = 0; i < rows_.size(); ++i) {
                if (rows_.id(i) == current)
                    return static_cast<int>(i);
            }
        }
        return std::clamp(currentRow, 0, std::max(0, static_cast<int>(rows_.size()) - 1));
    }

    void CheckRoom(quint64 bytes, const QString& source) override
    {
        // every long value shares the file's room, whichever column it is for
        try {
            table_.checkRoomFor(bytes);
        } catch (const jet::Error& e) {
            throw EOleException(QStringLiteral("%1 (%2 bytes) cannot be stored: %3")
                                    .arg(source)
                                    .arg(bytes)
                                    .arg(QString::fromStdString(e.what())));
        }
    }

private:
    // The values of `changes` as the engine takes them, but for column `streamed`.
    std::vector<std::pair<int, jet::Value>> Values(const std::map<int, TStoredValue>& changes, int streamed = -1) const
    {
        std::vector<std::pair<int, jet::Value>> values;
        for (const auto& [def, value] : changes)
            if (def != streamed)
                values.emplace_back(def, ToJet(value, table_.columns().at(def)));
        return values;
    }

    // An OLE Object value that the engine reads in pieces straight from the field's bytes (the
    // picture is not copied once more for the post); -1 when there is none.
    int StreamedColumn(const std::map<int, TStoredValue>& changes) const
    {
        for (const auto& [def, value] : changes)
            if (value.kind != TStoredValue::Null && table_.columns().at(def).type == jet::ColumnType::Ole &&
                value.value.typeId() == QMetaType::QByteArray)
                return def;
        return -1;
    }

    static jet::Table::LongSource Source(const TStoredValue& value)
    {
        return [bytes = value.value.toByteArray(), at = qsizetype(0)](uint8_t* into, size_t max) mutable {
            const size_t k = std::min(max, static_cast<size_t>(bytes.size() - at));
            if (k)
                std::memcpy(into, bytes.constData() + at, k);
            at += static_cast<qsizetype>(k);
            return k;
        };
    }

    jet::Table& table_;
    jet::Snapshot rows_;  // kept compactly: a few dozen bytes a row
};

class JetConnection final : public TProviderConnection {
public:
    JetConnection(std::unique_ptr<jet::Database> db, bool writable) : db_(std::move(db)), writable_(writable) {}

    std::unique_ptr<TProviderTable> OpenTable(const QString& name) override
    {
        jet::Table& table = Engine([&]() -> jet::Table& { return db_->table(name.toStdString()); });
        return std::make_unique<JetTable>(table);
    }

    bool Writable() const override { return writable_; }

    QStringList TakeNotices() override
    {
        QStringList fresh;
        const std::vector<std::string>& all = db_->notices();
        for (; told_ < all.size(); ++told_)
            fresh << QString::fromStdString(all[told_]);
        return fresh;
    }

private:
    std::unique_ptr<jet::Database> db_;
    bool writable_;
    size_t told_ = 0;
};
}  // namespace

std::unique_ptr<TProviderConnection> OpenJetConnection(const TConnectionString& cs, bool forWriting,
                                                       const QObject* component)
{
    const QString user = cs.Value(QStringLiteral("User ID"));
    if (!user.isEmpty() && user.compare(QStringLiteral("Admin"), Qt::CaseInsensitive) != 0)
        throw EOleException(Text(ADOConsts::SWorkgroupMissing));
    const QString path = cs.Value(QStringLiteral("Data Source"));
    if (path.isEmpty())
        DatabaseError(Text(ADOConsts::SNoDataSource), component);

    jet::OpenOptions options;
    options.password = cs.Value(QStringLiteral("Jet OLEDB:Database Password")).toStdString();
    options.writable = forWriting;
    const std::string file = path.toStdString();
    std::unique_ptr<jet::Database> db;
    try {
        try {
            db = jet::Database::open(file, options);
        } catch (const jet::Error& e) {
            // A file we may read but not write (read-only file or folder) still opens for browsing.
            if (!options.writable || (e.kind() != jet::Error::Kind::Io && e.kind() != jet::Error::Kind::ReadOnly))
                throw;
            options.writable = false;
            db = jet::Database::open(file, options);
        }
    } catch (const jet::Error& e) {
        throw EOleException(QString::fromStdString(e.what()));
    }
    return std::make_unique<JetConnection>(std::move(db), options.writable);
}
