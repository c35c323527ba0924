#include "jet/Database.h"
#include "jet/File.h"
#include "jet/Pager.h"
#include "jet/TableDef.h"

namespace jet {
Database::Database(std::unique_ptr<Pager> pager, std::string path, Options options)
    : pager_(std::move(pager)), path_(std::move(path)), options_(std::move(options)) {}
Database::~Database() = default;
std::unique_ptr<Database> Database::open(const std::string& path, const Options& options) {
  return open(openDiskFile(path, options.writable), path, options);
}
std::unique_ptr<Database> Database::open(std::unique_ptr<File>, const std::string&, const Options&) {
  throw Error(Error::Kind::NotSupported, "todo");
}
std::vector<std::string> Database::tableNames() const { return {}; }
Table& Database::table(std::string_view) { throw Error(Error::Kind::NotFound, "todo"); }
void Database::loadCatalog() {}
}
