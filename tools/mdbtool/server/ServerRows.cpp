// A table of a PostgreSQL database as a RowSource: the connection and the table come from the ADO
// provider seam (platform/ado/Provider.h), which reads the rows in one snapshot and long values on
// demand; here its fields become Jet columns and its values Jet values, so the printing commands
// write them as they write a file's.
#include "tools/mdbtool/RowSource.h"

#include "platform/ado/ADOConsts.h"
#include "platform/ado/ConnectionString.h"
#include "platform/ado/Provider.h"
#include "platform/ado/pg/PgProvider.h"

#include <QVariant>

#include <cmath>
#include <stdexcept>

namespace mdbtool {
namespace {

jet::ColumnType jetType(TFieldType type) {
  using T = jet::ColumnType;
  switch (type) {
    case ftBoolean: return T::Boolean;
    case ftSmallint:
    case ftWord: return T::Int;
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: return T::Long;
    case ftFloat: return T::Double;
    case ftCurrency:
    case ftBCD: return T::Money;
    case ftFMTBcd: return T::Numeric;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return T::DateTime;
    case ftMemo:
    case ftFmtMemo: return T::Memo;
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
    case ftTypedBinary: return T::Ole;
    case ftGuid: return T::Guid;
    default: return T::Text;
  }
}

class ServerRows final : public RowSource {
public:
  ServerRows(std::unique_ptr<TProviderConnection> connection, std::unique_ptr<TProviderTable> table, std::string name)
      : connection_(std::move(connection)), table_(std::move(table)), name_(std::move(name)) {
    const std::vector<TFieldDef> defs = table_->FieldDefs();
    for (size_t i = 0; i < defs.size(); ++i) {
      jet::Column c;
      c.name = defs[i].Name.toStdString();
      c.type = jetType(defs[i].DataType);
      c.index = int(i);
      c.autoNumber = defs[i].DataType == ftAutoInc;
      c.required = defs[i].Required;
      c.length = uint16_t(std::min(defs[i].Size, 255) * 2);
      columns_.push_back(std::move(c));
    }
    const std::vector<int> key = PgKeyFields(*table_);
    key_ = key.size() == 1 ? key.front() : -1;
  }

  const std::string& name() const override { return name_; }
  const std::vector<jet::Column>& columns() const override { return columns_; }
  int singleKeyColumn() const override { return key_; }
  std::string text(const std::vector<uint8_t>& stored) const override { return std::string(stored.begin(), stored.end()); }

  void forEachRow(const std::function<bool(const jet::Row&)>& visit) override {
    jet::Row row;
    row.values.resize(columns_.size());
    for (int r = 0; r < table_->RowCount(); ++r) {
      row.id = {uint32_t(r), 0};  // the row's place in the snapshot, for readLongValue
      for (size_t c = 0; c < columns_.size(); ++c) row.values[c] = value(table_->Value(r, int(c)), columns_[c].type);
      if (!visit(row)) return;
    }
  }

  void readLongValue(jet::RowId row, int column, std::vector<uint8_t>& out) override {
    const QByteArray bytes = longValue(row, column);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  void readLongValue(jet::RowId row, int column, const std::function<void(const uint8_t*, size_t)>& sink) override {
    const QByteArray bytes = longValue(row, column);
    sink(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  }

private:
  static jet::Value value(const TStoredValue& v, jet::ColumnType type) {
    using T = jet::ColumnType;
    if (v.kind == TStoredValue::Null) return jet::Value::null();
    if (v.kind == TStoredValue::Deferred || type == T::Ole || type == T::Memo)
      return jet::Value::longRef(v.kind == TStoredValue::Plain ? uint32_t(v.value.toByteArray().size()) : 0);
    const QVariant& x = v.value;
    switch (type) {
      case T::Boolean: return jet::Value::fromBool(x.toBool());
      case T::Int:
      case T::Long: return jet::Value::fromInt(x.toLongLong());
      case T::Double: return jet::Value::fromDouble(x.toDouble());
      case T::Money: return jet::Value::fromCurrency(std::llround(x.toDouble() * 10000.0));
      case T::DateTime: return jet::Value::fromDateTime(x.toDouble());
      default: return jet::Value::fromText(x.toString().toStdString());
    }
  }

  QByteArray longValue(jet::RowId row, int column) {
    const TStoredValue v = table_->Value(int(row.page), column);
    if (v.kind == TStoredValue::Deferred) return table_->FetchLong(int(row.page), column);
    return v.kind == TStoredValue::Plain ? v.value.toByteArray() : QByteArray();
  }

  std::unique_ptr<TProviderConnection> connection_;
  std::unique_ptr<TProviderTable> table_;
  std::string name_;
  std::vector<jet::Column> columns_;
  int key_ = -1;
};

} // namespace

std::unique_ptr<RowSource> serverRows(const std::string& connection, const std::string& table) {
  TConnectionString cs;
  try {
    cs = TConnectionString::Parse(QString::fromStdString(connection));
  } catch (const std::exception&) {
    // Its own words may quote a piece of the string, the password's perhaps: none of it is shown.
    throw std::runtime_error("the connection string is not valid (an item without \"=\", or a quote not closed)");
  }
  const QString provider = cs.Value(QStringLiteral("Provider"));
  if (!provider.isEmpty() && provider.compare(QLatin1String(ADOConsts::JetProvider), Qt::CaseInsensitive) == 0)
    throw std::runtime_error("a Jet database is read by its file name, not by a connection string");
  std::unique_ptr<TProviderConnection> c =
      OpenProviderConnection(cs, QLatin1String(ADOConsts::OdbcProvider), false, nullptr);
  std::unique_ptr<TProviderTable> t = c->OpenTable(QString::fromStdString(table));
  t->Read({});
  const QString name = PgTableName(*t);  // as the server spells it, whatever case the command used
  return std::make_unique<ServerRows>(std::move(c), std::move(t), name.isEmpty() ? table : name.toStdString());
}

} // namespace mdbtool
