#include "tools/mdbtool/server/Upsize.h"

#include "jet/format/Catalog.h"
#include "jet/Database.h"
#include "jet/format/Format.h"
#include "jet/rules/Relations.h"
#include "jet/format/TableDef.h"
#include "jet/rules/WriteRules.h"
#include "platform/ado/ConnectionString.h"
#include "platform/ado/pg/PgProvider.h"
#include "platform/ado/pg/PgValues.h"
#include "tools/mdbtool/RowSource.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <iostream>
#include <unistd.h>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>

namespace mdbtool {
namespace {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultCloser>;

class Server {
public:
  explicit Server(const std::string& connection) {
    const TConnectionString cs = TConnectionString::Parse(QString::fromStdString(connection));
    const auto kw = PgConnectKeywords(cs);
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : kw) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
      if (k == "password") password_ = QString::fromStdString(v);
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_.reset(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
      fail(conn_ ? PQerrorMessage(conn_.get()) : "out of memory");
  }

  [[noreturn]] void fail(const char* text) const {
    throw std::runtime_error(MaskSecret(QString::fromUtf8(text).trimmed(), password_).toStdString());
  }

  // Runs a statement with text parameters; returns its result.
  Result exec(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<const char*> v;
    for (const auto& p : params) v.push_back(p.c_str());
    Result r(PQexecParams(conn_.get(), sql.c_str(), int(v.size()), nullptr, v.data(), nullptr, nullptr, 0));
    if (!r) fail(PQerrorMessage(conn_.get()));
    const auto s = PQresultStatus(r.get());
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fail(PQresultErrorMessage(r.get()));
    return r;
  }

  std::string quote(const std::string& name) {
    char* q = PQescapeIdentifier(conn_.get(), name.data(), name.size());
    if (!q) fail(PQerrorMessage(conn_.get()));
    std::string s(q);
    PQfreemem(q);
    return s;
  }

  void startCopy(const std::string& sql) {
    Result r(PQexec(conn_.get(), sql.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) fail(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_.get()));
  }
  void putCopy(const std::string& data) {
    if (!data.empty() && PQputCopyData(conn_.get(), data.data(), int(data.size())) != 1) fail(PQerrorMessage(conn_.get()));
  }
  void endCopy() {
    if (PQputCopyEnd(conn_.get(), nullptr) != 1) fail(PQerrorMessage(conn_.get()));
    Result r(PQgetResult(conn_.get()));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) fail(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_.get()));
    while (Result more{PQgetResult(conn_.get())}) {
    }
  }

private:
  Conn conn_;
  QString password_;
};

// Text lengths are stored in bytes: two per character in Jet 4, one in Jet 3.
std::string pgType(const jet::Column& c, bool jet3) {
  using jet::ColumnType;
  switch (c.type) {
  case ColumnType::Boolean: return "boolean";
  case ColumnType::Byte:
  case ColumnType::Int: return "smallint";
  case ColumnType::Long: return "integer";
  case ColumnType::Money: return "numeric(19,4)";
  case ColumnType::Float: return "real";
  case ColumnType::Double: return "double precision";
  case ColumnType::DateTime: return "timestamp";
  case ColumnType::Binary:
  case ColumnType::Ole: return "bytea";
  case ColumnType::Text: return "varchar(" + std::to_string(std::max(1, jet3 ? int(c.length) : c.length / 2)) + ")";
  case ColumnType::Memo: return "text";
  case ColumnType::Guid: return "uuid";
  case ColumnType::Numeric: return "numeric(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
  }
  return "bytea";
}

template <typename T>
void putBig(std::string& out, T v) {
  char b[sizeof(T)];
  qToBigEndian(v, b);
  out.append(b, sizeof(T));
}

// A decimal string ("-12.3400") in numeric's binary form.
std::string numericBinary(const std::string& text) {
  std::string s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  const size_t dot = s.find('.');
  std::string whole = s.substr(0, dot), frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  for (char ch : whole + frac)
    if (ch < '0' || ch > '9') throw std::runtime_error("not a decimal number: " + text);
  const int dscale = int(frac.size());
  whole.insert(0, (4 - whole.size() % 4) % 4, '0');
  frac.append((4 - frac.size() % 4) % 4, '0');
  std::vector<int16_t> digits;
  for (size_t i = 0; i < whole.size(); i += 4) digits.push_back(int16_t(std::stoi(whole.substr(i, 4))));
  int weight = int(whole.size() / 4) - 1;
  for (size_t i = 0; i < frac.size(); i += 4) digits.push_back(int16_t(std::stoi(frac.substr(i, 4))));
  while (!digits.empty() && digits.front() == 0) {
    digits.erase(digits.begin());
    --weight;
  }
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  if (digits.empty()) weight = 0;
  std::string out;
  putBig<int16_t>(out, int16_t(digits.size()));
  putBig<int16_t>(out, int16_t(weight));
  putBig<uint16_t>(out, digits.empty() || !negative ? 0 : 0x4000);
  putBig<int16_t>(out, int16_t(dscale));
  for (int16_t d : digits) putBig<int16_t>(out, d);
  return out;
}

std::string uuidBinary(const std::string& text) {
  std::string hex;
  for (char ch : text)
    if (std::isxdigit(static_cast<unsigned char>(ch))) hex += ch;
  if (hex.size() != 32) throw std::runtime_error("not a GUID: " + text);
  const QByteArray b = QByteArray::fromHex(QByteArray::fromStdString(hex));
  return b.toStdString();
}

std::string sha(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// One value in COPY's binary form (length first; -1 for null). Long values also get their hash.
void putValue(std::string& out, jet::Table& t, const jet::Row& row, int c, std::vector<std::string>* hashes) {
  const jet::Column& col = t.columns()[size_t(c)];
  const jet::Value& v = row.values[size_t(c)];
  using K = jet::Value::Kind;
  if (v.kind == K::Null) {
    putBig<int32_t>(out, -1);
    return;
  }
  std::string bytes;
  using jet::ColumnType;
  if (v.kind == K::LongRef) {
    std::vector<uint8_t> stored = t.readLongValue(row.id, c);
    bytes = col.type == ColumnType::Memo ? t.text(stored) : std::string(stored.begin(), stored.end());
  } else {
    switch (col.type) {
    case ColumnType::Boolean: bytes.assign(1, v.b ? 1 : 0); break;
    case ColumnType::Byte:
    case ColumnType::Int: putBig<int16_t>(bytes, int16_t(v.i)); break;
    case ColumnType::Long: putBig<int32_t>(bytes, int32_t(v.i)); break;
    case ColumnType::Money: {
      const int64_t a = v.i < 0 ? -v.i : v.i;
      std::string frac = std::to_string(a % 10000);
      frac.insert(0, 4 - frac.size(), '0');
      bytes = numericBinary((v.i < 0 ? "-" : "") + std::to_string(a / 10000) + "." + frac);
      break;
    }
    case ColumnType::Float: putBig<float>(bytes, float(v.d)); break;
    case ColumnType::Double: putBig<double>(bytes, v.d); break;
    case ColumnType::DateTime: putBig<int64_t>(bytes, OleDateToPgMicros(v.d)); break;
    case ColumnType::Binary:
    case ColumnType::Ole: bytes.assign(v.bytes.begin(), v.bytes.end()); break;
    case ColumnType::Text:
    case ColumnType::Memo: bytes = v.text; break;
    case ColumnType::Guid: bytes = uuidBinary(v.text); break;
    case ColumnType::Numeric: bytes = numericBinary(v.text); break;
    }
  }
  if (hashes) hashes->push_back(sha(bytes));
  putBig<int32_t>(out, int32_t(bytes.size()));
  out += bytes;
}

// A name for an index, unique across the schema and within PostgreSQL's 63 bytes.
std::string indexName(const std::string& table, const std::string& index) {
  std::string name = table + "_" + index;
  if (name.size() > 63) name = name.substr(0, 54) + "_" + sha(name).substr(0, 8);
  return name;
}

class Progress {
public:
  Progress(std::ostream& log, bool on, std::string label, uint64_t total)
      : log_(log), on_(on), label_(std::move(label)), total_(std::max<uint64_t>(total, 1)) {}
  void step(uint64_t done) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(std::min(done, total_));
  }
  void finish() {
    if (!on_) return;
    draw(total_);
    log_ << '\n';
  }

private:
  void draw(uint64_t done) {
    const int width = 30, filled = int(done * width / total_);
    log_ << '\r' << label_.substr(0, 30) << " [" << std::string(size_t(filled), '#') << std::string(size_t(width - filled), ' ')
         << "] " << (done * 100 / total_) << "%" << std::flush;
  }
  std::ostream& log_;
  bool on_;
  std::string label_;
  uint64_t total_;
  std::chrono::steady_clock::time_point last_{};
};

struct Copied {
  std::string name, quoted;
  uint64_t rows = 0;
  std::map<int, std::vector<std::string>> hashes;  // long-value column -> SHA-256 of each value
};

}  // namespace

bool upsize(jet::Database& db, const UpsizeOptions& options, std::ostream& out, std::ostream& log) {
  std::vector<std::string> names = options.tables.empty() ? db.tableNames() : options.tables;
  std::vector<jet::Table*> tables;
  for (const auto& n : names) tables.push_back(&db.table(n));  // NotFound for an unknown table

  Server pg(options.connection);
  // A table of the same name is refused before anything is written, unless it is to be replaced.
  for (jet::Table* t : tables) {
    Result r = pg.exec("SELECT 1 FROM pg_class c WHERE c.relname = $1 AND pg_table_is_visible(c.oid)", {t->name()});
    if (PQntuples(r.get()) > 0 && !options.replace)
      throw std::runtime_error("table \"" + t->name() + "\" already exists on the server (--replace drops it first)");
  }
  pg.exec("BEGIN");
  std::vector<Copied> copied;
  for (jet::Table* t : tables) {
    Copied c;
    c.name = t->name();
    c.quoted = pg.quote(c.name);
    if (options.replace) pg.exec("DROP TABLE IF EXISTS " + c.quoted + " CASCADE");
    std::string create = "CREATE TABLE " + c.quoted + " (";
    const auto& cols = t->columns();
    const jet::TableRules rules = jet::readTableRules(db.pager(), t->definition().page);
    for (size_t i = 0; i < cols.size(); ++i) {
      const jet::Column& col = cols[i];
      if (i) create += ", ";
      create += pg.quote(col.name) + " " + pgType(col, t->definition().format == &jet::kJet3);
      if (col.autoNumber && col.type == jet::ColumnType::Long) create += " GENERATED BY DEFAULT AS IDENTITY";
      if (col.autoNumber && col.type == jet::ColumnType::Guid) create += " DEFAULT gen_random_uuid()";
      const jet::ColumnRules* rule = rules.column(col.name);
      if (col.required || col.autoNumber || (rule && rule->required)) create += " NOT NULL";
    }
    pg.exec(create + ")");

    // The rows, by binary COPY, in pieces of about a megabyte.
    std::string buf("PGCOPY\n\xff\r\n\0", 11);
    putBig<int32_t>(buf, 0);
    putBig<int32_t>(buf, 0);
    pg.startCopy("COPY " + c.quoted + " FROM STDIN (FORMAT binary)");
    Progress bar(log, options.progress, c.name, t->definition().rowCount);
    t->forEachRow([&](const jet::Row& row) {
      putBig<int16_t>(buf, int16_t(cols.size()));
      for (size_t i = 0; i < cols.size(); ++i)
        putValue(buf, *t, row, int(i), cols[i].isLongValue() ? &c.hashes[int(i)] : nullptr);
      if (buf.size() > (1u << 20)) {
        pg.putCopy(buf);
        buf.clear();
      }
      bar.step(++c.rows);
      return true;
    });
    reportLeftOut(*t);
    putBig<int16_t>(buf, -1);
    pg.putCopy(buf);
    pg.endCopy();
    bar.finish();

    // AutoNumber continues after the highest value.
    for (const jet::Column& col : cols) {
      if (!col.autoNumber || col.type != jet::ColumnType::Long) continue;
      const std::string q = pg.quote(col.name);
      Result m = pg.exec("SELECT coalesce(max(" + q + "), 0) + 1 FROM " + c.quoted);
      const long long next = std::max(1LL, std::atoll(PQgetvalue(m.get(), 0, 0)));
      pg.exec("ALTER TABLE " + c.quoted + " ALTER COLUMN " + q + " RESTART WITH " + std::to_string(next));
    }

    // Keys and indexes, after the rows (faster than keeping them up while loading).
    const jet::TableDef& def = t->definition();
    std::set<std::string> made;
    for (const auto& ix : def.logicalIndexes) {
      const auto& phys = def.physicalIndexes.at(ix.physical);
      std::string keys;
      for (const auto& k : phys.keys)
        for (const auto& cd : def.columns)
          if (cd.number == k.columnNumber)
            keys += (keys.empty() ? "" : ", ") + pg.quote(cd.column.name) + (k.order == 1 ? "" : " DESC");
      if (keys.empty()) continue;
      const bool unique = phys.flags & 0x01;
      const std::string signature = std::to_string(ix.type == 1) + std::to_string(unique) + keys;
      if (!made.insert(signature).second) continue;  // the same key twice (a relationship's index)
      if (ix.type == 1)
        pg.exec("ALTER TABLE " + c.quoted + " ADD CONSTRAINT " + pg.quote(indexName(c.name, ix.name)) + " PRIMARY KEY (" + keys + ")");
      else
        pg.exec(std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + pg.quote(indexName(c.name, ix.name)) + " ON " +
                c.quoted + " (" + keys + ")");
    }
    copied.push_back(std::move(c));
  }

  // Relationships between the copied tables become foreign keys; one the server cannot make
  // (no unique key on the parent side) is reported and left out.
  std::map<std::string, std::string> byLower;
  for (const auto& c : copied) {
    std::string l = c.name;
    std::transform(l.begin(), l.end(), l.begin(), ::tolower);
    byLower[l] = c.quoted;
  }
  auto quotedOf = [&](std::string n) -> std::string {
    std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    auto it = byLower.find(n);
    return it == byLower.end() ? std::string() : it->second;
  };
  for (const jet::Relationship& rel : jet::readRelationships(db.pager(), jet::readCatalog(db.pager()))) {
    const std::string child = quotedOf(rel.child), parent = quotedOf(rel.parent);
    if (!rel.enforced() || child.empty() || parent.empty()) continue;
    std::string cc, pc;
    for (size_t i = 0; i < rel.childColumns.size(); ++i) {
      cc += (i ? ", " : "") + pg.quote(rel.childColumns[i]);
      pc += (i ? ", " : "") + pg.quote(rel.parentColumns[i]);
    }
    const std::string onDelete = (rel.flags & jet::Relationship::kCascadeDeletes) ? "CASCADE"
                                 : (rel.flags & jet::Relationship::kCascadeNull)  ? "SET NULL"
                                                                                   : "NO ACTION";
    const std::string onUpdate = (rel.flags & jet::Relationship::kCascadeUpdates) ? "CASCADE" : "NO ACTION";
    pg.exec("SAVEPOINT fk");
    try {
      pg.exec("ALTER TABLE " + child + " ADD CONSTRAINT " + pg.quote(indexName(rel.child, rel.name)) + " FOREIGN KEY (" + cc +
              ") REFERENCES " + parent + " (" + pc + ") ON UPDATE " + onUpdate + " ON DELETE " + onDelete);
      pg.exec("RELEASE SAVEPOINT fk");
    } catch (const std::runtime_error& e) {
      pg.exec("ROLLBACK TO SAVEPOINT fk");
      log << "mdbtool: warning: relationship " << rel.name << " not made a foreign key: " << e.what() << '\n';
    }
  }
  pg.exec("COMMIT");

  // The check: row counts, and the hashes of the long values as a whole (the server's row order
  // need not be the file's).
  bool allGood = true;
  for (const Copied& c : copied) {
    jet::Table& t = db.table(c.name);
    Result n = pg.exec("SELECT count(*) FROM " + c.quoted);
    const uint64_t rows = std::strtoull(PQgetvalue(n.get(), 0, 0), nullptr, 10);
    bool good = rows == c.rows;
    size_t longValues = 0;
    for (const auto& [col, source] : c.hashes) {
      const std::string q = pg.quote(t.columns()[size_t(col)].name);
      const std::string bytes = t.columns()[size_t(col)].type == jet::ColumnType::Memo ? "convert_to(" + q + ", 'UTF8')" : q;
      Result h = pg.exec("SELECT encode(sha256(" + bytes + "), 'hex') FROM " + c.quoted + " WHERE " + q + " IS NOT NULL");
      std::vector<std::string> server;
      for (int i = 0; i < PQntuples(h.get()); ++i) server.emplace_back(PQgetvalue(h.get(), i, 0));
      std::vector<std::string> mine = source;
      std::sort(mine.begin(), mine.end());
      std::sort(server.begin(), server.end());
      good = good && mine == server;
      longValues += mine.size();
    }
    out << c.name << ": " << rows << " rows, " << longValues << " long values: " << (good ? "verified" : "DIFFERENT FROM THE SOURCE")
        << '\n';
    allGood = allGood && good;
  }
  out << (allGood ? "every table copied and verified\n" : "the copy differs from the source\n");
  return allGood;
}

int runUpsize(const std::vector<std::string>& args, const jet::OpenOptions& options, bool replace) {
  jet::OpenOptions readOnly = options;
  readOnly.writable = false;
  auto db = jet::Database::open(args.at(1), readOnly);
  UpsizeOptions o;
  o.connection = args.at(2);
  o.tables.assign(args.begin() + 3, args.end());
  o.replace = replace;
  o.progress = isatty(STDERR_FILENO) != 0;
  return upsize(*db, o, std::cout, std::cerr) ? 0 : 1;
}

}  // namespace mdbtool
