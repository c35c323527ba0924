// Data link files (.udl): a connection string kept in a file. The file is UTF-16LE with a byte
// order mark, as the data link editor writes it:
//   [oledb]
//   ; Everything after this line is an OLE DB initstring
//   Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=...;Database=...
// A file written by hand in UTF-8 (with or without its mark) is read too. Section lines ("[...]"),
// comment lines (";") and empty lines are skipped; the first other line is the string.
#pragma once

#include <QByteArray>
#include <QString>

// The connection string of the data link file's bytes. Raises EDatabaseError "Data link file '%1'
// is not valid: ..." (name in the text) for bytes that hold no string or are not text.
QString ParseDataLinkFile(const QByteArray& bytes, const QString& name);
// Reads and parses the file at path; errors as above, and for a file that cannot be read.
QString ReadDataLinkFile(const QString& path);

// The connection string of the program's database: the one of "db2.udl" in the program's folder
// (which ends with its delimiter) when that file exists, else the one for "db2.mdb" there
// (BuildJetConnectionString), or for "db2.accdb" there when it exists and db2.mdb does not.
// Errors: those of ReadDataLinkFile.
QString ProgramConnectionString(const QString& programFolder);
