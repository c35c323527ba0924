// The seam between the ADO components and the storage behind them. A provider opens a connection
// from the connection string (TProviderConnection); the connection opens tables (TProviderTable):
// the rows of one table as read (all at once, or a piece at a time as the record set asks), their
// long values read on demand, and posts that write at once with an optimistic check (a row
// changed or deleted by someone else since it was read is refused with "Row cannot be located for
// updating. Some values may have been changed since it was last read."). TADOConnection and
// TADOQuery talk only to these.
//
// Providers: "Microsoft.Jet.OLEDB.4.0" (our Jet engine, JetProvider.cpp) and "MSDASQL" with a
// PostgreSQL driver (libpq, pg/PgProvider.cpp). Errors of the storage travel as EOleException
// with the storage's own text.
#pragma once

#include "platform/db/FieldDef.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QObject;
class TConnectionString;

class TProviderTable {
public:
    virtual ~TProviderTable() = default;

    // Every column, in the table's order.
    virtual std::vector<TFieldDef> FieldDefs() const = 0;
    // Reads the rows anew. turn, when set, gets turns of the message pump between pieces of the read.
    // A provider may read only a first piece of rows here (the first row, when there is one, at
    // least) and the rest when ReadTo asks: the record set then shows the first record at once.
    virtual void Read(const std::function<void()>& turn) = 0;
    // The rows read so far (the table's count once AllRead).
    virtual int RowCount() const = 0;
    // Reads on until the row at position `row` is read or every row is (row < 0: every row). Rows
    // read later are the table as it is when they are read; the rows read before stay where they
    // are. No message pump turns inside it.
    virtual void ReadTo(int row) { (void)row; }
    // Whether every row has been read.
    virtual bool AllRead() const { return true; }
    // A value of the rows read; long values may be Deferred until FetchLong. A provider may keep
    // only some rows' values and read the others again when asked (their optimistic check is then
    // against what was read again, which is what is shown).
    virtual TStoredValue Value(int row, int def) const = 0;
    // Whole value of a Deferred long value (a Memo as UTF-8 text bytes).
    virtual QByteArray FetchLong(int row, int def) = 0;
    // Writes a new row from `values` (others take their defaults) and places it at position `at`.
    virtual void Insert(int at, const std::map<int, TStoredValue>& values) = 0;
    // Writes the changes of row when it is still as it was read, refuses otherwise.
    virtual void Update(int row, const std::map<int, TStoredValue>& changes) = 0;
    // Deletes row when it is still as it was read, refuses otherwise.
    virtual void Remove(int row) = 0;
    // Reads the rows anew (as Read does, reading on as far as the row that was at currentRow);
    // returns its new position (or the nearest position when it is gone).
    virtual int Reread(int currentRow) = 0;
    // Refuses (raises) a value of `bytes` bytes that the storage cannot take.
    virtual void CheckRoom(quint64 bytes, const QString& source)
    {
        (void)bytes, (void)source;
    }
};

class TProviderConnection {
public:
    virtual ~TProviderConnection() = default;
    // Opens table `name` (as named in the command). Errors: EOleException with the storage's text.
    virtual std::unique_ptr<TProviderTable> OpenTable(const QString& name) = 0;
    // Whether rows can be written through this connection.
    virtual bool Writable() const = 0;
    // What the storage found and did on its own since the last call (a change another process left
    // unfinished undone, or read around), each told once.
    virtual QStringList TakeNotices() { return {}; }
};

// Opens a connection through the provider the string names (or defaultProvider when it names
// none). Errors: EDatabaseError for an unknown provider or a string lacking what the provider
// needs (prefixed with component's name), EOleException with the storage's text otherwise.
std::unique_ptr<TProviderConnection> OpenProviderConnection(const TConnectionString& cs,
                                                            const QString& defaultProvider,
                                                            bool forWriting, const QObject* component);
