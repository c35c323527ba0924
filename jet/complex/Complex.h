// Complex columns of ACE files (Access 2007 and later): attachments, multi-value lists and version
// history. A complex column's cell holds an id; its values are the rows of a hidden "flat" table
// (f_<GUID>_<column>) whose foreign-key column holds that id. MSysComplexColumns ties the column
// (its ComplexID, at +11 of its column block) to the flat table (FlatTableID) and to a template
// table MSysComplexType_* (ComplexTypeObjectID) whose columns say what kind of values they are:
//   attachment       FileURL Memo, FileName Text, FileType Text, FileData OLE, FileTimeStamp
//                    DateTime, FileFlags Long
//   multi-value      one column of a simple type (the values)
//   version history  a Memo (the text as it was) and a DateTime (when); the table's Memo column of
//                    the same name is the append-only column whose history it keeps
// The flat table has those columns and two more: an AutoNumber (the value's own id) and a Long
// (the foreign key to the cell's id).
//
// An attachment's FileData as stored:
//   OFFSET  SIZE  MEANING
//   0       4     0 stored as is, 1 deflated (a zlib stream follows)
//   4       4     length of the content below, inflated
//   8       ...   content: 4 B header length h (counting these 4 bytes), h-4 bytes of header (a
//                 flag and the file's extension in UTF-16, ended by 0), then the file's bytes
#pragma once

#include "jet/Database.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jet {

enum class ComplexKind { Attachment, MultiValue, VersionHistory, Other };

struct Attachment {
  std::string name, type, url;  // file name, type (its extension), URL (usually empty)
  Value timeStamp;              // DateTime or Null
  int64_t flags = 0;
  RowId row;                    // its row in the flat table (for the data)
};

struct Version {
  std::string text;   // the Memo's text as it was
  Value modified;     // DateTime: when
};

// One complex column of one table, read through its database (which must outlive it). Errors:
// Corrupt when the hidden tables are missing or broken, NotFound for an attachment name not there.
class ComplexColumn {
public:
  // The complex column `column` (an index into table.columns(), of type Complex).
  ComplexColumn(Database& db, Table& table, int column);
  ~ComplexColumn();

  ComplexKind kind() const { return kind_; }
  const std::string& flatTableName() const { return flatName_; }
  // The value column's definition (multi-value: its type; version history: the versioned column's name).
  const Column& valueColumn() const;

  // The values of the cell holding id `id` (a Value of kind Int from the row; null: none), in
  // the order Access keeps them.
  std::vector<Attachment> attachments(const Value& id);
  std::vector<Value> values(const Value& id);            // multi-value
  std::vector<Version> versions(const Value& id);        // version history, newest first
  // An attachment's file bytes (inflated where Access deflated them). Corrupt when the stored
  // bytes do not hold what their header says.
  std::vector<uint8_t> attachmentData(const Attachment& a);

private:
  struct Flat;
  void load();
  // The flat table's rows (their place and values) of cell `id`; Argument when the column is not of kind `kind`.
  std::vector<std::pair<RowId, std::vector<Value>>> rowsOf(ComplexKind kind, const char* holds, const Value& id);

  Database& db_;
  ComplexKind kind_ = ComplexKind::Other;
  std::string flatName_;
  std::unique_ptr<Flat> flat_;
};

// The file's bytes inside an attachment's stored FileData (see above). Corrupt when they do not
// hold what their header says; exported for the tests and the fuzzer.
std::vector<uint8_t> decodeAttachmentData(const std::vector<uint8_t>& stored);

// Whether a table (by name) is one of the hidden tables of complex columns (f_<GUID>_<column>).
bool isComplexFlatTable(const std::string& name);

} // namespace jet
