// mdbtool: a small command-line program over the Jet engine (see docs/man/mdbtool.1).
//
// Each command is one row of kVerbs: its operands, what it does, the options it takes and the
// function that runs it; a new command is a new row. Options may stand anywhere before "--";
// everything after "--" is an operand.
//
// Conventions, the same for every command: results on standard output, everything else (failures,
// warnings, progress) on standard error. Exit status 0 done; 1 a failure at run time (the file, a
// name or a value in it, a write that failed, standard output included, though a reader that
// closed the pipe ends it by SIGPIPE, quietly); 2 the command line is wrong (unknown command or
// option, an option the command does not take, the wrong number of operands, a ROW that is not a
// row number, an argument not of the form COLUMN=VALUE). A wrong command line is reported in one
// line naming the operands the command takes and a hint to --help; `mdbtool COMMAND --help`
// prints that command's usage.
#include "jet/create/CreateJet3.h"
#include "jet/Database.h"
#include "jet/format/Pager.h"
#include "jet/format/Properties.h"
#include "jet/format/TableDef.h"
#include "jet/rules/WriteRules.h"
#include "tools/mdbtool/Compact.h"
#include "tools/mdbtool/Import.h"
#include "tools/mdbtool/Password.h"
#include "tools/mdbtool/QuerySql.h"
#include "tools/mdbtool/RowFormats.h"
#include "tools/mdbtool/RowSource.h"
#include "tools/mdbtool/server/Upsize.h"
#include "tools/mdbtool/SqlDialect.h"
#include "tools/mdbtool/SystemTables.h"
#include "tools/mdbtool/Usage.h"
#include "tools/mdbtool/ValueCommands.h"
#include "tools/mdbtool/ValueText.h"
#include "tools/mdbtool/WriteCommands.h"
#ifdef PICBASE_MDBTOOL_HANDOFF
#include "tools/mdbtool/handoff/HandOff.h"
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifndef PICBASE_VERSION
#define PICBASE_VERSION "unknown"
#endif

using mdbtool::UsageError;

// Options, as the bits of Verb::options that say which a command takes.
enum Option : unsigned {
  kPassword = 1u << 0,
  kFormat = 1u << 1,
  kHeader = 1u << 2,
  kRaw = 1u << 3,
  kByRow = 1u << 4,
  kUnwrap = 1u << 5,
  kReplace = 1u << 6,
  kSql = 1u << 7,
  kSystem = 1u << 8,
  kDelimiter = 1u << 9,
  kQuote = 1u << 10,
  kNameColumn = 1u << 11,
  kSalvage = 1u << 12,
};

struct OptionName {
  const char* name;  // "--format" (takes "=VALUE") or "--raw"
  Option bit;
  bool takesValue;
};

constexpr OptionName kOptionNames[] = {
    {"--password", kPassword, true}, {"--password-file", kPassword, true},
    {"--format", kFormat, true}, {"--header", kHeader, false},
    {"--raw", kRaw, false},          {"--by-row", kByRow, false}, {"--unwrap", kUnwrap, false},
    {"--replace", kReplace, false},
    {"--sql", kSql, true},           {"--system", kSystem, false}, {"--delimiter", kDelimiter, true},
    {"--quote", kQuote, true},       {"--name-column", kNameColumn, true}, {"--salvage", kSalvage, false},
};

struct Invocation {
  std::vector<std::string> args;  // the command and its operands
  unsigned given = 0;             // the options given (Option bits)
  jet::Database::Options options;
  std::string format;             // --format's value
  std::string sql;                // --sql's value
  std::string passwordFrom;       // "given with --password" or "given with --password-file"
  mdbtool::ImportOptions import;  // --delimiter's, --quote's and --name-column's values
  bool help = false, version = false;

  bool has(Option o) const { return given & o; }
  const std::string& file() const { return args[1]; }
};

struct Verb {
  const char* name;
  const char* synopsis;  // operands and options, as the usage line shows them
  const char* help;      // what it does and its own options; lines indented by four
  size_t operands;       // after the command, at least
  size_t optional;       // how many of them may be left out at the end
  bool more;             // further operands may follow (COLUMN=VALUE ...)
  unsigned options;      // the options it takes
  size_t rowOperand;     // the operand (1 = FILE) that is a row number; 0 none
  int (*run)(Invocation&);
};

// ---- the commands ----

size_t rowNumber(const std::string& s) {
  size_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
    throw UsageError("ROW must be a row number (0, 1, ...): " + s);
  return v;
}

std::unique_ptr<jet::Database> openFile(const Invocation& inv) { return jet::Database::open(inv.file(), inv.options); }

int cmdTables(Invocation& inv) {
  auto db = openFile(inv);
  mdbtool::NoticesToStderr notices(*db);
  for (const auto& n : mdbtool::Tables(*db, inv.has(kSystem)).names()) std::cout << n << '\n';
  return 0;
}

// Characters a Text column holds: its stored length is in bytes, two per character in Jet 4.
int textCharacters(const jet::Table& t, const jet::Column& c) {
  return c.length / (t.definition().format->textUcs2 ? 2 : 1);
}

mdbtool::SqlDialect sqlDialect(const Invocation& inv) {
  mdbtool::SqlDialect d = mdbtool::SqlDialect::Access;
  if (inv.has(kSql) && !mdbtool::parseSqlDialect(inv.sql, d))
    throw UsageError("--sql must be postgres, sqlite, mysql or access");
  return d;
}

void showSchema(jet::Database& db, jet::Table& t);

int cmdSchema(Invocation& inv) {
  const mdbtool::SqlDialect d = sqlDialect(inv);
  if (inv.has(kSql) && inv.has(kSystem)) throw UsageError("--system applies to schema without --sql");
  auto db = openFile(inv);
  mdbtool::NoticesToStderr notices(*db);
  std::vector<std::string> tables;
  if (inv.args.size() > 2) tables.push_back(inv.args[2]);
  if (inv.has(kSql)) {
    mdbtool::writeSqlSchema(*db, tables, d, std::cout);
    return 0;
  }
  mdbtool::Tables all(*db, inv.has(kSystem));
  if (tables.empty()) tables = all.names();
  for (const auto& name : tables) showSchema(*db, all.table(name));
  return 0;
}

// The value of property `name` of `column` ("" the object itself) in `sets`; "" when not set.
std::string propertyOf(const std::vector<jet::PropertySet>& sets, const std::string& column, const std::string& name) {
  for (const auto& s : sets)
    if (s.column == column)
      for (const auto& p : s.properties)
        if (p.name == name) return p.value;
  return "";
}

void showSchema(jet::Database& db, jet::Table& t) {
  std::vector<jet::PropertySet> props;
  for (auto& o : jet::readObjectProperties(db.pager()))
    if (o.type == 1 && o.name == t.name()) props = std::move(o.sets);
  const jet::TableDef& def = t.definition();
  const jet::TableRules rules = jet::readTableRules(db.pager(), def.page);
  std::cout << "table " << t.name();
  if (const std::string d = propertyOf(props, "", "Description"); !d.empty())
    std::cout << "\tdescription: " << mdbtool::escape(d);
  std::cout << '\n';
  for (const auto& c : t.columns()) {
    std::cout << "  " << c.name << '\t' << jet::columnTypeName(c.type);
    if (c.type == jet::ColumnType::Text) std::cout << '(' << textCharacters(t, c) << ')';
    if (c.type == jet::ColumnType::Numeric) std::cout << '(' << int(c.precision) << ',' << int(c.scale) << ')';
    if (c.autoNumber) std::cout << "\tAutoNumber";
    const jet::ColumnRules* r = rules.column(c.name);
    if (c.required || (r && r->required)) std::cout << "\tRequired";
    if (const std::string d = propertyOf(props, c.name, "Description"); !d.empty())
      std::cout << "\tdescription: " << mdbtool::escape(d);
    std::cout << '\n';
  }
  for (const auto& ix : def.logicalIndexes) {
    std::cout << "  index " << ix.name << (ix.type == 1 ? " (primary key)" : ix.type == 2 ? " (foreign key)" : "");
    const auto& phys = def.physicalIndexes[ix.physical];
    if (phys.flags & 0x01) std::cout << " unique";
    std::cout << ':';
    for (const auto& k : phys.keys)
      for (const auto& c : def.columns)
        if (c.number == k.columnNumber) std::cout << ' ' << c.column.name;
    std::cout << '\n';
  }
}

// Every property Access keeps, object by object: "OBJECT" or "TABLE.COLUMN", then one line a
// property, "  NAME<tab>VALUE". With OBJECT, that object's (and its columns') only.
int cmdProps(Invocation& inv) {
  auto db = openFile(inv);
  const std::string want = inv.args.size() > 2 ? inv.args[2] : "";
  auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  bool found = false;
  for (const auto& o : jet::readObjectProperties(db->pager())) {
    for (const auto& set : o.sets) {
      const std::string name = set.column.empty() ? o.name : o.name + "." + set.column;
      if (!want.empty() && !same(want, o.name) && !same(want, name)) continue;
      found = true;
      if (set.properties.empty()) continue;
      std::cout << name << '\n';
      for (const auto& p : set.properties) std::cout << "  " << p.name << '\t' << mdbtool::escape(p.value) << '\n';
    }
  }
  if (!want.empty() && !found) throw jet::Error(jet::Error::Kind::NotFound, "no object \"" + want + "\" with properties");
  return 0;
}

int cmdCount(Invocation& inv) {
  auto db = openFile(inv);
  mdbtool::NoticesToStderr notices(*db);
  size_t n = 0;
  mdbtool::Tables tables(*db, inv.has(kSystem));
  jet::Table& t = tables.table(inv.args[2]);
  t.forEachRow([&](const jet::Row&) {
    ++n;
    return true;
  });
  std::cout << n << '\n';
  mdbtool::reportLeftOut(t);
  return 0;
}

int cmdVersion(Invocation& inv) {
  auto db = openFile(inv);
  mdbtool::NoticesToStderr notices(*db);
  const jet::Header& h = db->pager().header();
  const jet::FileFormat& f = db->pager().format();
  std::cout << "format: " << f.name << (f.ace ? "" : f.isJet3() ? " (Access 97)" : " (Access 2000-2003)") << '\n';
  std::cout << "code page: " << h.codePage << '\n';
  const uint32_t language = h.sortOrder & 0xFFFF, sortVersion = f.isJet3() ? 0 : h.sortOrder >> 24;
  std::cout << "sort order: ";
  if (language == 0 || language == 0x409)
    std::cout << (f.isJet3() ? "General" : sortVersion == 0 ? "General (legacy)" : "General") << ' ';
  std::cout << "(language " << language;
  if (!f.isJet3()) std::cout << ", version " << sortVersion;
  std::cout << ")\n";
  return 0;
}

int cmdRows(Invocation& inv) {
  const bool sql = inv.format == "sql-insert";
  mdbtool::RowFormat format = mdbtool::RowFormat::Tsv;
  if (inv.has(kFormat) && !sql && !mdbtool::parseRowFormat(inv.format, format))
    throw UsageError("--format must be tsv, csv, json or sql-insert");
  if (inv.has(kHeader) && (sql || format == mdbtool::RowFormat::Json))
    throw UsageError("--header applies to --format=tsv and csv");
  if (inv.has(kSql) && !sql) throw UsageError("--sql applies to --format=sql-insert");
  const mdbtool::SqlDialect d = sqlDialect(inv);
  mdbtool::OpenedRows t = mdbtool::openRows(inv.file(), inv.args[2], inv.options, inv.has(kSystem));
  if (sql) mdbtool::writeSqlInserts(*t.rows, d, std::cout);
  else mdbtool::writeRows(*t.rows, format, std::cout, inv.has(kHeader));
  return 0;
}

int cmdGet(Invocation& inv) { return mdbtool::runGet(inv.args, rowNumber(inv.args[4]), inv.options, inv.has(kUnwrap)); }

int cmdExport(Invocation& inv) {
  return mdbtool::runExport(inv.args, inv.options, inv.has(kRaw), inv.has(kByRow));
}

int cmdCreate(Invocation& inv) {
  if (inv.has(kFormat) && inv.format != "jet4" && inv.format != "jet3")
    throw UsageError("--format must be jet4 or jet3");
  if (inv.format == "jet3") jet::createJet3Database(inv.file());
  else jet::Database::create(inv.file());
  return 0;
}

int cmdWrite(Invocation& inv) { return mdbtool::runWriteCommand(inv.args, inv.options); }

int cmdQueries(Invocation& inv) { return mdbtool::runQueries(inv.args, inv.options); }

int cmdCompact(Invocation& inv) { return mdbtool::runCompact(inv.args, inv.options, inv.has(kSalvage)); }

int cmdImport(Invocation& inv) { return mdbtool::runImport(inv.args, inv.options, inv.import); }

int cmdUpsize(Invocation& inv) { return mdbtool::runUpsize(inv.args, inv.options, inv.has(kReplace)); }

constexpr unsigned P = kPassword;

constexpr Verb kVerbs[] = {
    {"tables", "[--system] FILE",
     "    list the user tables\n"
     "    --system, -S  the system tables (MSysObjects, ...) too\n",
     1, 0, false, P | kSystem, 0, cmdTables},
    {"schema", "[--sql=postgres|sqlite|mysql|access] [--system] FILE [TABLE]",
     "    list the columns (type, Text size in characters, AutoNumber, Required) and indexes of a\n"
     "    table, or of every table\n"
     "    --sql=DIALECT  as CREATE TABLE and CREATE INDEX statements, then the foreign keys, for\n"
     "                   PostgreSQL, SQLite, MySQL or Access\n"
     "    --system, -S   system tables too (without --sql)\n",
     2, 1, false, P | kSql | kSystem, 0, cmdSchema},
    {"rows", "[--format=tsv|csv|json|sql-insert] [--sql=postgres|sqlite|mysql|access] [--header] [--system] FILE TABLE",
     "    print every row: tsv (the default) tab-separated, row number first, long binary values\n"
     "    as LENGTH:SHA256, null as NULL; csv with a line of column names first; json one object\n"
     "    per line; sql-insert one INSERT statement per row in the dialect --sql names (access\n"
     "    when not given: postgres, sqlite, mysql, access)\n"
     "    --header  tsv: a first line of column names (csv always has one)\n"
     "    --system, -S  TABLE may be a system table\n"
     "    FILE may be a PostgreSQL connection string (as for get and export)\n",
     2, 0, false, P | kFormat | kHeader | kSql | kSystem, 0, cmdRows},
    {"props", "FILE [OBJECT]",
     "    print the properties Access keeps (descriptions, formats, captions, validation rules and\n"
     "    texts, ...) of every object, or of OBJECT (a table, query or TABLE.COLUMN) and its\n"
     "    columns: the object's name, then NAME<tab>VALUE lines\n",
     2, 1, false, P, 0, cmdProps},
    {"queries", "FILE [NAME]",
     "    print each saved query's name (a line \"-- NAME\") and its SQL as Access shows it, or the\n"
     "    SQL of query NAME alone\n",
     2, 1, false, P, 0, cmdQueries},
    {"count", "[--system] FILE TABLE",
     "    print the number of rows of a table\n"
     "    --system, -S  TABLE may be a system table\n",
     2, 0, false, P | kSystem, 0, cmdCount},
    {"version", "FILE",
     "    print the file's format (Jet 3, Jet 4, or ACE12, ACE14, ACE16, ACE17 for Access 2007, 2010,\n"
     "    2016, 2019), code page and sort order\n",
     1, 0, false, P,
     0, cmdVersion},
    {"get", "[--unwrap] FILE TABLE COLUMN ROW [NAME]",
     "    write the bytes of one value to standard output; of an attachment column (ACE files), the\n"
     "    attachment NAME's file (the row's first attachment when NAME is not given)\n"
     "    --unwrap  take the picture or file out of an OLE object\n"
     "    FILE may be a PostgreSQL connection string: Driver={PostgreSQL Unicode};Server=HOST;\n"
     "    Port=5432;Database=DB;Uid=USER[;Pwd=PW] (without Pwd: ~/.pgpass)\n",
     5, 1, false, P | kUnwrap, 4, cmdGet},
    {"export", "[--raw] [--by-row] FILE TABLE COLUMN DIR",
     "    write every non-null value to DIR/KEY.EXT, named by the table's primary key when it has\n"
     "    one column, else by row number; pictures taken out of their OLE objects; an attachment\n"
     "    column's files (ACE) to DIR/KEY/FILENAME\n"
     "    --raw     write the stored bytes, OLE objects as they are\n"
     "    --by-row  name the files by row number (0, 1, ...)\n"
     "    FILE may be a PostgreSQL connection string (as for get)\n",
     4, 0, false, P | kRaw | kByRow, 0, cmdExport},
    {"create", "[--format=jet4|jet3] FILE",
     "    make a new database holding table1 (ID, ris): an Access 2000 file (jet4, the default) or\n"
     "    an Access 97 one (jet3)\n",
     1, 0, false, kFormat, 0, cmdCreate},
    {"insert", "FILE TABLE [COLUMN=VALUE ...]",
     "    add a row with these values (the others get their defaults); VALUE as the column's type\n"
     "    reads it: text, numbers, YYYY-MM-DD[ HH:MM[:SS]], true/false, GUIDs, hex for binary;\n"
     "    COLUMN=@PATH the contents of a file (@@ for a leading @); COLUMN= null.\n"
     "    insert FILE TABLE COLUMN < BYTES adds a row whose COLUMN holds standard input\n",
     2, 0, true, P, 0, cmdWrite},
    {"update", "FILE TABLE ROW COLUMN=VALUE ...", "    change these values of row ROW\n", 4, 0, true, P, 3, cmdWrite},
    {"put", "FILE TABLE COLUMN ROW < BYTES", "    store standard input in COLUMN of row ROW\n", 4, 0, false, P, 4,
     cmdWrite},
    {"delete", "FILE TABLE ROW", "    delete row ROW\n", 3, 0, false, P, 3, cmdWrite},
    {"import", "[--delimiter=C] [--quote=C] FILE TABLE CSV | [--name-column=COLUMN] FILE TABLE COLUMN DIR",
     "    add many rows in one post, all or none, indexes and rules kept:\n"
     "    CSV (- for standard input): a row per record; its first line names the columns, values\n"
     "    as insert reads them (as rows --format=csv writes them); an empty field is null, \"\"\n"
     "    empty text or bytes; AutoNumber columns are numbered by the table\n"
     "    DIR: a row per regular file, in name order, its bytes in COLUMN\n"
     "    --delimiter=C       the field separator (default \",\"; tab for a tab)\n"
     "    --quote=C           the quote character (default '\"')\n"
     "    --name-column=NAME  the Text column that gets each file's name\n",
     4, 1, false, P | kDelimiter | kQuote | kNameColumn, 0, cmdImport},
    {"check", "FILE",
     "    check row counts, indexes, usage maps and long values; print each finding, exit 1 when\n"
     "    there is one\n",
     1, 0, false, P, 0, cmdWrite},
    {"compact", "[--salvage] FILE [OUT]",
     "    write the database anew without its free pages (indexes rebuilt, row counts and usage\n"
     "    maps mended, each mend reported); in place, refused while another process has it open,\n"
     "    or into OUT, which must not exist; a file that cannot be read whole is refused\n"
     "    --salvage  (into OUT only) write every row that can be read, print what is left out\n"
     "               (exit 1 when anything is)\n",
     2, 1, false, P | kSalvage, 0, cmdCompact},
    {"upsize", "[--replace] FILE CONNECTION [TABLE ...]",
     "    copy the tables (default: all user tables) into PostgreSQL: types, keys, indexes,\n"
     "    relationships as foreign keys, rows by binary COPY; then compare row counts and the\n"
     "    SHA-256 of every long value. CONNECTION: Driver={PostgreSQL Unicode};Server=HOST;\n"
     "    Port=5432;Database=DB;Uid=USER[;Pwd=PW] (without Pwd: ~/.pgpass). Exit 1 when the copy\n"
     "    differs\n"
     "    --replace  drop tables of the same names on the server first (else they are refused)\n",
     2, 0, true, P | kReplace, 0, cmdUpsize},
};

constexpr const char* kCommonOptions =
    "options of every command that opens a file:\n"
    "  --password-file=FILE  the database password: the first line of FILE; without it (or\n"
    "                  --password=PW), the environment's MDBTOOL_PASSWORD, else asked for on a\n"
    "                  terminal when the database has one\n"
    "  --password=PW   the database password (any user can read it in the process list)\n";

const Verb* findVerb(const std::string& name) {
  for (const Verb& v : kVerbs)
    if (name == v.name) return &v;
  return nullptr;
}

std::string verbUsage(const Verb& v) {
  std::string s = std::string("mdbtool ") + v.name + " " + v.synopsis + "\n" + v.help;
  return s;
}

std::string fullUsage() {
  std::string s = "usage: mdbtool COMMAND [OPTIONS] FILE [ARGS]\n"
                  "       mdbtool COMMAND --help | --help | --version\n\ncommands:\n";
  for (const Verb& v : kVerbs) s += "  " + verbUsage(v);
  s += std::string("\n") + kCommonOptions +
       "  -h, --help      show this help (after a command: that command's usage)\n"
       "  --version       show the version\n"
       "Exit status: 0 done, 1 a failure, 2 a wrong command line.\n";
  return s;
}

Invocation parseArguments(const std::vector<std::string>& argv) {
  Invocation inv;
  bool operandsOnly = false;
  for (const std::string& a : argv) {
    if (operandsOnly || a.size() < 2 || a[0] != '-') {
      inv.args.push_back(a);
      continue;
    }
    if (a == "--") {
      operandsOnly = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      inv.help = true;
      continue;
    }
    if (a == "--version") {
      inv.version = true;
      continue;
    }
    if (a == "-S") {
      inv.given |= kSystem;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const OptionName* o = nullptr;
    for (const OptionName& k : kOptionNames)
      if (name == k.name) o = &k;
    if (!o) throw UsageError("unknown option \"" + a + "\"");
    if (o->takesValue != (eq != std::string::npos))
      throw UsageError(o->takesValue ? "option " + name + " needs a value (" + name + "=...)"
                                     : "option " + name + " takes no value");
    inv.given |= o->bit;
    if (o->bit == kPassword) {
      inv.options.password = name == "--password" ? a.substr(eq + 1) : mdbtool::passwordFromFile(a.substr(eq + 1));
      inv.passwordFrom = "given with " + name;
    }
    if (o->bit == kFormat) inv.format = a.substr(eq + 1);
    if (o->bit == kSql) inv.sql = a.substr(eq + 1);
    if (o->bit == kDelimiter) inv.import.delimiter = mdbtool::importCharacter(name, a.substr(eq + 1));
    if (o->bit == kQuote) inv.import.quote = mdbtool::importCharacter(name, a.substr(eq + 1));
    if (o->bit == kNameColumn) inv.import.nameColumn = a.substr(eq + 1);
  }
  return inv;
}

// The operands of a synopsis, its options left out: "FILE [TABLE]".
std::string operandsOf(const char* synopsis) {
  std::string out, word;
  std::istringstream words(synopsis);
  while (words >> word) {
    if (word.rfind("[-", 0) == 0) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Checks the command line against the command's row of kVerbs.
void checkAgainst(const Verb& v, const Invocation& inv) {
  for (const OptionName& o : kOptionNames)
    if (inv.has(o.bit) && !(v.options & o.bit))
      throw UsageError(std::string(v.name) + " takes no option " + o.name);
  const size_t got = inv.args.size() - 1;
  if (got < v.operands - v.optional || (got > v.operands && !v.more))
    throw UsageError(std::string(v.name) + " takes " + operandsOf(v.synopsis));
  if (v.rowOperand) rowNumber(inv.args[v.rowOperand]);
}

const Verb* current = nullptr;  // the command being run, for the hint after a usage error
// Its FILE and where its password came from, once the command line is read, for messages.
std::string givenFile;
std::string passwordFrom;  // "given with --password", ...; empty when none was given

int run(const std::vector<std::string>& argv) {
  for (const std::string& a : argv)
    if (a.empty() || a[0] != '-') {
      current = findVerb(a);
      break;
    }
  Invocation inv = parseArguments(argv);
  if (inv.args.size() > 1) givenFile = inv.args[1];
  passwordFrom = inv.passwordFrom;
  current = inv.args.empty() ? nullptr : findVerb(inv.args[0]);
  if (inv.help) {
    if (!inv.args.empty() && !current) throw UsageError("unknown command \"" + inv.args[0] + "\"");
    if (current) std::cout << "usage: " << verbUsage(*current) << (current->options & kPassword ? kCommonOptions : "");
    else std::cout << fullUsage();
    return 0;
  }
  if (inv.version) {
    std::cout << "mdbtool (picbase) " PICBASE_VERSION "\n";
    return 0;
  }
  if (inv.args.empty()) throw UsageError("no command given");
  if (!current) throw UsageError("unknown command \"" + inv.args[0] + "\"");
  checkAgainst(*current, inv);
  // A database that asks for a password none gave: the environment's, else the terminal's, once.
  for (;;) {
    try {
      return current->run(inv);
    } catch (const jet::Error& e) {
      if (e.kind() != jet::Error::Kind::BadPassword || !passwordFrom.empty()) throw;
      const char* env = std::getenv(mdbtool::kPasswordVariable);
      std::optional<std::string> asked = env && *env ? std::optional<std::string>(env) : mdbtool::askPassword(inv.file());
      if (!asked) throw;
      inv.options.password = *asked;
      passwordFrom = env && *env ? std::string("in ") + mdbtool::kPasswordVariable : "typed";
    }
  }
}

// A refused password, said with the file's name and how to give one.
std::string passwordMessage(const jet::Error& e) {
  const std::string file = givenFile.empty() ? "the database" : givenFile;
  if (!passwordFrom.empty()) return file + ": " + e.what() + " The password " + passwordFrom + " is not the database's.";
  return file + ": " + e.what() + " The database has a password: give it with --password=PASSWORD.";
}

} // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Writes to a closed pipe fail with EPIPE rather than end the process at once, so that a server
  // connection's socket does not kill it; standard output's reader going away then ends it by
  // SIGPIPE as other pipeline tools end (see mdbtool::checkWritten).
  std::signal(SIGPIPE, SIG_IGN);
#ifdef PICBASE_MDBTOOL_HANDOFF
  mdbtool::keepArguments(argv);
#endif
  try {
    const int status = run(std::vector<std::string>(argv + 1, argv + argc));
    mdbtool::flushChecked(std::cout);
    return std::max(status, mdbtool::leftOutStatus());
  } catch (const UsageError& e) {
    std::cerr << "mdbtool: " << e.what() << '\n'
              << "Try 'mdbtool " << (current ? std::string(current->name) + " " : "") << "--help'.\n";
    return 2;
  } catch (const jet::Error& e) {
    std::cerr << "mdbtool: " << (e.kind() == jet::Error::Kind::BadPassword ? passwordMessage(e) : e.what()) << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "mdbtool: " << e.what() << '\n';
    return 1;
  }
}
