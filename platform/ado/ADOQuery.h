// TADOQuery: the record set of a command over a TADOConnection. It understands the command
// "Select * from <table>" (any case, the table name optionally in brackets) and refuses anything
// else. The cursor is static and client-side: opening reads the rows through the connection's
// provider (the Jet provider a first piece, the rest as the record set reads on; long values only
// when a field asks for them), every post writes at once with optimistic locking (a row changed by
// someone else since it was read is refused), and Refresh reads the rows anew. Only the opening's
// read turns the message pump.
#pragma once

#include "platform/db/DataSet.h"

#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

class TADOConnection;
class TProviderTable;

class TADOQuery : public TDataSet {
    Q_OBJECT
    Q_MOC_INCLUDE("platform/ado/ADOConnection.h")
    Q_PROPERTY(TADOConnection* Connection READ Connection WRITE SetConnection)
    Q_PROPERTY(QStringList SQL READ SQL WRITE SetSQL)
    Q_PROPERTY(TCursorType CursorType READ CursorType WRITE SetCursorType)
public:
    enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
    Q_ENUM(TCursorType)

    explicit TADOQuery(QObject* owner = nullptr);
    ~TADOQuery() override;

    TADOConnection* Connection() const { return connection_; }
    void SetConnection(TADOConnection* connection);
    QStringList SQL() const { return sql_; }
    void SetSQL(const QStringList& sql);
    // Every cursor type behaves as ctStatic (client-side cursors are static).
    TCursorType CursorType() const { return cursorType_; }
    void SetCursorType(TCursorType value) { cursorType_ = value; }

    // The table a command text selects from; raises EDatabaseError for any other command.
    static QString TableOfCommand(const QString& command, const QObject* component = nullptr);

protected:
    void InternalOpen(std::vector<TFieldDef>& defs) override;
    void InternalClose() override;
    int InternalRowCount() const override;
    void InternalReadTo(int row) override;
    bool InternalAllRead() const override;
    TStoredValue InternalValue(int row, int def) const override;
    QByteArray InternalFetchLong(int row, int def) const override;
    void InternalPost(int row, bool inserting, const std::map<int, TStoredValue>& changes) override;
    void InternalDelete(int row) override;
    int InternalRefresh(int currentRow) override;
    bool InternalCanModify() const override;
    void InternalCheckRoom(quint64 bytes, const QString& source) override;

private:
    QPointer<TADOConnection> connection_;
    QStringList sql_;
    TCursorType cursorType_ = ctKeyset;
    std::unique_ptr<TProviderTable> table_;
};
