#include "platform/ado/JetProvider.h"

#include "platform/ado/ADOConnection.h"
#include "platform/ado/ADOConsts.h"
#include "platform/ado/ConnectionString.h"
#include "platform/db/DBError.h"

#include "jet/Database.h"
#include "jet/complex/Complex.h"
#include "jet/format/Pager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>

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
    case ColumnType::BigInt: return ftLargeint;
    case ColumnType::ExtDateTime: return ftWideString;
    case ColumnType::Complex: return ftInteger;  // attachment columns: see JetTable::FieldDefs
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
    case ColumnType::BigInt: return jet::Value::fromInt(x.toLongLong());
    case ColumnType::ExtDateTime: return jet::Value::fromText(x.toString().toStdString());
    case ColumnType::Complex: return jet::Value::null();  // ACE files are read only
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

// The positions of the rows read: each row's id in four bytes (page << 8 | row, as Jet's own row
// pointers hold it) while every row number fits a byte, in eight bytes once one does not.
class RowIds {
public:
    size_t size() const { return wide_ ? wideIds_.size() : ids_.size(); }
    jet::RowId at(size_t i) const
    {
        if (wide_)
            return wideIds_.at(i);
        const uint32_t v = ids_.at(i);
        return {v >> 8, static_cast<uint16_t>(v & 0xFF)};
    }
    void push_back(jet::RowId id)
    {
        if (!wide_ && !Fits(id))
            Widen();
        if (wide_)
            wideIds_.push_back(id);
        else
            ids_.push_back(id.page << 8 | id.row);
    }
    void insert(size_t at, jet::RowId id)
    {
        if (!wide_ && !Fits(id))
            Widen();
        if (wide_)
            wideIds_.insert(wideIds_.begin() + std::ptrdiff_t(at), id);
        else
            ids_.insert(ids_.begin() + std::ptrdiff_t(at), id.page << 8 | id.row);
    }
    void erase(size_t at)
    {
        if (wide_)
            wideIds_.erase(wideIds_.begin() + std::ptrdiff_t(at));
        else
            ids_.erase(ids_.begin() + std::ptrdiff_t(at));
    }
    void clear()
    {
        ids_ = {};
        wideIds_ = {};
        wide_ = false;
    }
    // The position of id at or after `from`; size() when it is not there.
    size_t find(jet::RowId id, size_t from = 0) const
    {
        for (size_t i = from; i < size(); ++i)
            if (at(i) == id)
                return i;
        return size();
    }

private:
    static bool Fits(jet::RowId id) { return id.row < 256 && id.page < (1u << 24); }
    void Widen()
    {
        for (size_t i = 0; i < ids_.size(); ++i)
            wideIds_.push_back(at(i));
        ids_ = {};
        wide_ = true;
    }

    std::deque<uint32_t> ids_;
    std::deque<jet::RowId> wideIds_;
    bool wide_ = false;
};

// Reading a table a piece at a time: the ids of the rows are read in pieces of pages (a first
// piece when the record set opens, more as it reads on), and the values of a window of rows around
// the one asked for are read by their ids when shown, each window replacing the last (a table of
// ten million rows is held in some forty megabytes: its ids). A long value kept in its row comes
// with the window; one on pages of its own is read when a field asks for it.
constexpr size_t kPiecePages = 32;        // a piece of ids read to go on a little
constexpr size_t kLongPiecePages = 1024;  // to go on far (Last): fewer turns of the read lock
constexpr int kFarRows = 4096;            // what "far" is
constexpr size_t kWindowRows = 256;
// A long value up to this length is read under one lock; a longer one lets posts in between
// pieces of it.
constexpr uint64_t kOneLockBytes = 16u << 20;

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
            def.ReadOnly = c.autoNumber || c.calculated;
            if (c.type == jet::ColumnType::Complex) {
                // An attachment column is a picture field: its value is the record's first
                // attachment that is a picture. Other complex columns show their id.
                def.ReadOnly = true;
                def.Required = false;
                if (Attachments(c.index))
                    def.DataType = ftBlob;
            }
            defs.push_back(def);
        }
        return defs;
    }

    void Read(const std::function<void()>& turn) override
    {
        // Only a first piece (the first row at least): what it takes does not grow with the table.
        // The read lock is held for one piece at a time, so nothing done here keeps a post waiting;
        // pieces holding no row (pages of deleted rows) give the message pump its turns.
        ids_.clear();
        window_.clear();
        windowStart_ = 0;
        postedAhead_.clear();
        next_ = 0;
        allRead_ = false;
        ReadPiece(kPiecePages);
        while (ids_.size() == 0 && !allRead_) {
            if (turn)
                turn();
            ReadPiece(kPiecePages);
        }
        // The message pump's turn of the opening, then the first rows' values as of the opening:
        // what a post on them is checked against.
        if (turn)
            turn();
        if (ids_.size() > 0)
            WindowIndex(0);
    }

    int RowCount() const override { return static_cast<int>(ids_.size()); }

    void ReadTo(int row) override
    {
        while (!allRead_ && (row < 0 || ids_.size() <= size_t(row))) {
            const bool far = row < 0 || row - static_cast<int>(ids_.size()) > kFarRows;
            ReadPiece(far ? kLongPiecePages : kPiecePages);
        }
    }

    bool AllRead() const override { return allRead_; }

    TStoredValue Value(int row, int def) const override
    {
        const jet::Value v = WindowRow(row, def);
        if (table_.columns().at(size_t(def)).type == jet::ColumnType::Complex && Attachments(def))
            return v.isNull() ? TStoredValue() : TStoredValue::MakeDeferred();
        return FromJet(v);
    }

    QByteArray FetchLong(int row, int def) override
    {
        if (jet::ComplexColumn* attachments = Attachments(def))
            return ToBytes(Engine([&] { return FirstPicture(*attachments, WindowRow(row, def)); }));
        const jet::Value kept = WindowRow(row, def);
        const bool memo = table_.columns().at(def).type == jet::ColumnType::Memo;
        if (kept.kind == jet::Value::Kind::LongRef && kept.longLength > 0 && kept.bytes.size() == kept.longLength)
            return memo ? QByteArray::fromStdString(table_.text(kept.bytes)) : ToBytes(kept.bytes);
        const jet::RowId id = ids_.at(size_t(row));
        if (memo)
            return QByteArray::fromStdString(table_.text(Engine([&] { return table_.readLongValue(id, def); })));
        // Read straight into the value the field keeps (a picture is not held twice while it is
        // read), room made at once for the length the row gives as far as the file can back it;
        // under one lock unless it is large.
        QByteArray bytes;
        jet::Database& db = table_.database();
        const uint64_t length = kept.longLength;
        if (length <= uint64_t(db.pager().pageCount()) * db.pager().format().pageSize)
            bytes.reserve(static_cast<qsizetype>(length));
        Engine([&] {
            std::optional<jet::Database::ReadGuard> oneLock;
            if (length <= kOneLockBytes)
                db.guarded([&] { oneLock.emplace(db); });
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
        const size_t to = size_t(std::clamp(at, 0, static_cast<int>(ids_.size())));
        ids_.insert(to, added.id);
        if (!allRead_)
            postedAhead_.insert(added.id);  // not to be read again where the read on meets it
        if (to >= windowStart_ && to <= windowStart_ + window_.size())
            window_.insert(to - windowStart_, added);
        else if (to < windowStart_)
            ++windowStart_;
    }

    void Update(int row, const std::map<int, TStoredValue>& changes) override
    {
        if (changes.empty())
            return;  // nothing changed: nothing to write
        const int streamed = StreamedColumn(changes);
        const size_t i = WindowIndex(row);
        window_.replace(i, Engine([&] {
            if (streamed < 0)
                return table_.update(window_.row(i), Values(changes));
            return table_.update(window_.row(i), Values(changes, streamed), streamed, Source(changes.at(streamed)));
        }));
    }

    void Remove(int row) override
    {
        const size_t i = WindowIndex(row);
        const jet::Row gone = window_.row(i);
        Engine([&] { table_.remove(gone); });
        window_.erase(i);
        ids_.erase(size_t(row));
        postedAhead_.erase(gone.id);
    }

    int Reread(int currentRow) override
    {
        const bool had = currentRow >= 0 && size_t(currentRow) < ids_.size();
        const jet::RowId current = had ? ids_.at(size_t(currentRow)) : jet::RowId{};
        Read({});
        if (had) {
            // read on as far as the row is (or to the end, when it is gone)
            for (size_t looked = 0;;) {
                const size_t at = ids_.find(current, looked);
                if (at < ids_.size())
                    return static_cast<int>(at);
                if (allRead_)
                    break;
                looked = ids_.size();
                ReadPiece(kPiecePages);
            }
        } else {
            ReadTo(currentRow);
        }
        return std::clamp(currentRow, 0, std::max(0, static_cast<int>(ids_.size()) - 1));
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

    void ReadPiece(size_t pages)
    {
        next_ = Engine([&] {
            return table_.readIds(next_, pages, [&](jet::RowId id) {
                if (postedAhead_.empty() || postedAhead_.erase(id) == 0)
                    ids_.push_back(id);
            });
        });
        if (next_ == 0) {
            allRead_ = true;
            postedAhead_.clear();
            TellLeftOut();
        }
    }

    // Rows the engine could not read are not among the ids; once the table is read to its end the
    // window tells how many, once, with the storage's other notices (the same count is not told again).
    void TellLeftOut()
    {
        size_t rows = 0, pages = 0;
        for (const jet::SkippedRow& s : table_.leftOut())
            ++(s.id.row == jet::SkippedRow::kWholePage ? pages : rows);
        if (rows || pages)
            table_.database().notice(table_.database().path() + ": " +
                                     (rows ? std::to_string(rows) + " record(s)" : std::string()) +
                                     (rows && pages ? " and " : "") +
                                     (pages ? "the records of " + std::to_string(pages) + " page(s)" : std::string()) +
                                     " of table " + table_.name() +
                                     " could not be read (the file is damaged) and are not shown");
    }

    // The position of `row` in the window, the window moved there first when it is elsewhere:
    // on from it when moving forward, up to it when moving back.
    size_t WindowIndex(int row) const
    {
        if (row < 0 || size_t(row) >= ids_.size())
            throw std::out_of_range("no row " + std::to_string(row) + " read");
        const size_t r = size_t(row);
        if (r >= windowStart_ && r < windowStart_ + window_.size())
            return r - windowStart_;
        const size_t start = r >= windowStart_ ? r : r + 1 - std::min(r + 1, kWindowRows);
        const size_t end = std::min(ids_.size(), start + kWindowRows);
        std::vector<jet::RowId> ids;
        ids.reserve(end - start);
        for (size_t i = start; i < end; ++i)
            ids.push_back(ids_.at(i));
        std::vector<jet::Row> rows = Engine([&] { return table_.readRows(ids); });
        window_.clear();
        windowStart_ = start;
        for (const jet::Row& read : rows)
            window_.push_back(read);
        return r - start;
    }

    jet::Value WindowRow(int row, int def) const { return window_.value(WindowIndex(row), def); }

    // The attachment column `def` (ACE files), or null when it is none.
    jet::ComplexColumn* Attachments(int def) const
    {
        if (table_.columns().at(size_t(def)).type != jet::ColumnType::Complex)
            return nullptr;
        auto& held = complex_[def];
        if (!held)
            held = Engine([&] { return std::make_unique<jet::ComplexColumn>(table_.database(), table_, def); });
        return held->kind() == jet::ComplexKind::Attachment ? held.get() : nullptr;
    }

    // The bytes of the first attachment of cell `id` whose type is a picture's (empty when none).
    static std::vector<uint8_t> FirstPicture(jet::ComplexColumn& attachments, const jet::Value& id)
    {
        static const char* const kPictureTypes[] = {"bmp", "dib", "jpg", "jpeg", "jpe", "jfif", "gif", "wmf", "emf", "png", "ico"};
        for (const jet::Attachment& a : attachments.attachments(id)) {
            std::string type = a.type.empty() ? a.name.substr(a.name.rfind('.') + 1) : a.type;
            std::transform(type.begin(), type.end(), type.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
            for (const char* picture : kPictureTypes)
                if (type == picture)
                    return attachments.attachmentData(a);
        }
        return {};
    }

    mutable std::map<int, std::unique_ptr<jet::ComplexColumn>> complex_;  // read when first asked for
    jet::Table& table_;
    RowIds ids_;                       // every row read so far, by position
    uint32_t next_ = 0;                // the page the read goes on from
    bool allRead_ = true;
    std::set<jet::RowId> postedAhead_;  // rows inserted here that the read on has not reached
    mutable jet::Snapshot window_;     // the rows windowStart_ on, as last read
    mutable size_t windowStart_ = 0;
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
