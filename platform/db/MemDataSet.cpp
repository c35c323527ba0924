#include "platform/db/MemDataSet.h"

#include <algorithm>

TMemDataSet::TMemDataSet(QObject* owner) : TDataSet(owner) {}

TMemDataSet::~TMemDataSet()
{
    Close();
}

void TMemDataSet::AddColumn(const QString& name, TFieldType type, int size)
{
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    columns_.push_back(def);
}

void TMemDataSet::InternalOpen(std::vector<TFieldDef>& defs)
{
    defs = columns_;
    read_ = PieceRows > 0 ? std::min(size_t(PieceRows), rows_.size()) : rows_.size();
}

int TMemDataSet::InternalRowCount() const
{
    return static_cast<int>(PieceRows > 0 ? std::min(read_, rows_.size()) : rows_.size());
}

void TMemDataSet::InternalReadTo(int row)
{
    while (read_ < rows_.size() && (row < 0 || read_ <= size_t(row))) {
        read_ = std::min(read_ + size_t(std::max(PieceRows, 1)), rows_.size());
        ++PieceReads;
    }
}

static bool IsLong(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic;
}

TStoredValue TMemDataSet::InternalValue(int row, int def) const
{
    const QVariant& v = rows_.at(row).at(def);
    if (v.isNull())
        return {};
    if (IsLong(columns_.at(def).DataType))
        return TStoredValue::MakeDeferred();
    return TStoredValue::MakePlain(v);
}

QByteArray TMemDataSet::InternalFetchLong(int row, int def) const
{
    ++LongFetches;
    return rows_.at(row).at(def).toByteArray();
}

void TMemDataSet::InternalPost(int row, bool inserting, const std::map<int, TStoredValue>& changes)
{
    if (OnWrite)
        OnWrite();
    std::vector<QVariant> values = inserting ? std::vector<QVariant>(columns_.size()) : rows_.at(row);
    for (const auto& [def, value] : changes)
        values.at(def) = value.kind == TStoredValue::Null ? QVariant() : value.value;
    if (inserting) {
        rows_.insert(rows_.begin() + std::clamp<int>(row, 0, static_cast<int>(rows_.size())), std::move(values));
        ++read_;
    } else
        rows_.at(row) = std::move(values);
}

void TMemDataSet::InternalDelete(int row)
{
    if (OnWrite)
        OnWrite();
    rows_.erase(rows_.begin() + row);
    if (read_ > 0)
        --read_;
}

int TMemDataSet::InternalRefresh(int currentRow)
{
    read_ = PieceRows > 0 ? std::min(size_t(PieceRows), rows_.size()) : rows_.size();
    InternalReadTo(currentRow);
    return currentRow;
}
