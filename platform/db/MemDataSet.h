// TMemDataSet: a record set over rows kept in memory. Tests of the controls and links use it in
// place of a database; it can also count long-value fetches and refuse writes on demand.
#pragma once

#include "platform/db/DataSet.h"

#include <functional>

class TMemDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TMemDataSet(QObject* owner = nullptr);
    ~TMemDataSet() override;

    // The columns and rows (a row holds one value per column; a null QVariant is null). Set them
    // while closed; Refresh re-reads them, so a test may change Rows() between.
    std::vector<TFieldDef>& Columns() { return columns_; }
    std::vector<std::vector<QVariant>>& Rows() { return rows_; }
    void AddColumn(const QString& name, TFieldType type, int size = 0);

    // Called before each write (post or delete); may throw to refuse it.
    std::function<void()> OnWrite;
    bool ReadOnlyData = false;
    mutable int LongFetches = 0;  // how many long values were fetched
    // When above 0, the rows are read this many at a time, as a large table's are: opening reads
    // the first piece, the record set reads on (PieceReads counts the pieces read after it).
    int PieceRows = 0;
    int PieceReads = 0;

protected:
    void InternalOpen(std::vector<TFieldDef>& defs) override;
    void InternalClose() override {}
    int InternalRowCount() const override;
    void InternalReadTo(int row) override;
    bool InternalAllRead() const override { return InternalRowCount() == static_cast<int>(rows_.size()); }
    TStoredValue InternalValue(int row, int def) const override;
    QByteArray InternalFetchLong(int row, int def) const override;
    void InternalPost(int row, bool inserting, const std::map<int, TStoredValue>& changes) override;
    void InternalDelete(int row) override;
    int InternalRefresh(int currentRow) override;
    bool InternalCanModify() const override { return !ReadOnlyData; }

private:
    std::vector<TFieldDef> columns_;
    std::vector<std::vector<QVariant>> rows_;
    size_t read_ = 0;  // rows read, when read in pieces
};
