#include "platform/db/Field.h"

#include "platform/core/Stream.h"
#include "platform/db/DBConsts.h"
#include "platform/db/DBError.h"
#include "platform/db/DBHooks.h"
#include "platform/db/DataSet.h"

#include <algorithm>

namespace {
QString Text(const char* s)
{
    return QString::fromLatin1(s);
}

// The write stream of a BLOB field: collects the bytes and hands them to the record set when it
// is closed. The field-changed notice then goes out; an error a link raises in it is reported
// and the write stands.
class TBlobWriteStream : public TStream {
public:
    TBlobWriteStream(TBlobField* field, QByteArray initial) : field_(field), data_(std::move(initial)) {}
    ~TBlobWriteStream() override
    {
        TDataSet* dataSet = field_ ? field_->DataSet() : nullptr;
        if (!dataSet)
            return;
        try {
            dataSet->SetFieldValue(field_, TStoredValue::MakePlain(data_.Data()), false);
        } catch (const std::exception& e) {
            ReportDBError(e);
            return;
        }
        try {
            TDataEventInfo info;
            info.Field = field_;
            dataSet->DataEvent(deFieldChange, info);
        } catch (const std::exception& e) {
            ReportDBError(e);
        } catch (...) {
        }
    }
    qint64 Read(void* buffer, qint64 count) override { return data_.Read(buffer, count); }
    qint64 Write(const void* buffer, qint64 count) override { return data_.Write(buffer, count); }
    qint64 Seek(qint64 offset, TSeekOrigin origin) override { return data_.Seek(offset, origin); }
    qint64 Size() override { return data_.Size(); }
    void SetSize(qint64 size) override { data_.SetSize(size); }

private:
    QPointer<TBlobField> field_;
    TMemoryStream data_;
};
}  // namespace

// ---------------------------------------------------------------- TField

TField::TField(QObject* owner) : TComponent(owner) {}

TField::~TField()
{
    if (dataSet_)
        dataSet_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_)
        return;
    if (dataSet_)
        dataSet_->RemoveField(this);
    if (dataSet)
        dataSet->AddField(this);
}

void TField::SetFieldName(const QString& name)
{
    if (dataSet_ && dataSet_->Active() && name != fieldName_)
        DatabaseError(Text(DBConsts::SDataSetOpen), dataSet_);
    fieldName_ = name;
}

TAlignment TField::Alignment() const
{
    switch (dataType_) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint: case ftFMTBcd:
        return taRightJustify;
    default:
        return taLeftJustify;
    }
}

bool TField::IsNull() const
{
    return !dataSet_ || dataSet_->FieldStoredValue(this).kind == TStoredValue::Null;
}

bool TField::CanModify() const
{
    if (readOnly_ || !dataSet_ || fieldNo_ < 0 || !dataSet_->CanModify())
        return false;
    const auto& defs = dataSet_->FieldDefs();
    return fieldNo_ < static_cast<int>(defs.size()) && !defs[fieldNo_].ReadOnly;
}

QVariant TField::Value() const
{
    if (!dataSet_)
        return {};
    const TStoredValue v = dataSet_->FieldStoredValue(this);
    switch (v.kind) {
    case TStoredValue::Null:
        return {};
    case TStoredValue::Plain:
        return v.value;
    case TStoredValue::Deferred:
        return dataSet_->FieldBlob(this);
    }
    return {};
}

QString TField::AsString() const
{
    const QVariant v = Value();
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

void TField::CheckCanWrite()
{
    if (!dataSet_)
        DatabaseError(Text(DBConsts::SDataSetClosed), this);
    dataSet_->CheckActive();
    if (!IsEditState(dataSet_->State()))
        DatabaseError(Text(DBConsts::SNotEditing), dataSet_);
    if (!CanModify())
        DatabaseError(Text(DBConsts::SFieldReadOnly).arg(DisplayName()), this);
}

void TField::SetValue(const QVariant& value)
{
    CheckCanWrite();
    dataSet_->SetFieldValue(this, value.isNull() ? TStoredValue::MakeNull() : TStoredValue::MakePlain(value));
}

void TField::Clear()
{
    SetValue(QVariant());
}

void TField::FocusControl()
{
    if (!dataSet_)
        return;
    TField* slot = this;
    TDataEventInfo info;
    info.FocusSlot = &slot;
    dataSet_->DataEvent(deFocusControl, info);
}

// ---------------------------------------------------------------- TBlobField

TBlobField::TBlobField(QObject* owner) : TField(owner)
{
    SetDataType(ftBlob);
}

bool TBlobField::Modified() const
{
    return DataSet() && DataSet()->FieldChangedInEdit(this);
}

bool TBlobField::IsNull() const
{
    if (Modified())
        return AsBytes().isEmpty();
    return TField::IsNull();
}

QByteArray TBlobField::AsBytes() const
{
    return DataSet() ? DataSet()->FieldBlob(this) : QByteArray();
}

void TBlobField::SetAsBytes(const QByteArray& bytes)
{
    CheckCanWrite();
    DataSet()->SetFieldValue(this, TStoredValue::MakePlain(bytes));
}

void TBlobField::SaveToStream(TStream& stream) const
{
    const QByteArray bytes = AsBytes();
    stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TBlobField::LoadFromStream(TStream& stream)
{
    // The whole source is read before the field's write stream exists: that stream hands its
    // bytes to the record set when it is closed, also when an error closes it, so a source that
    // fails part-way would otherwise store an empty or partial value.
    CheckCanWrite();
    TBlobWriteStream blob(this, stream.ReadRemaining());  // takes the bytes as read, no copy
}

void TBlobField::LoadFromBytes(const QByteArray& bytes)
{
    CheckCanWrite();
    TBlobWriteStream blob(this, bytes);
}

void TBlobField::LoadFromFile(const QString& fileName)
{
    // A file the database has no room for is refused by its size, before it is read.
    TFileStream file(fileName, TFileMode::fmOpenRead);
    CheckCanWrite();
    DataSet()->CheckRoomForValue(this, static_cast<quint64>(std::max<qint64>(file.Size(), 0)), fileName);
    LoadFromStream(file);
}

void TBlobField::SaveToFile(const QString& fileName) const
{
    TFileStream file(fileName, TFileMode::fmCreate);
    const_cast<TBlobField*>(this)->SaveToStream(file);
}

void TBlobField::AssignFromWriter(const std::function<void(TStream&)>& write)
{
    // Build the bytes first, so a failing writer leaves the field as it was.
    TMemoryStream bytes;
    write(bytes);
    SetAsBytes(bytes.Data());
}

std::unique_ptr<TStream> TBlobField::CreateBlobStream(TBlobStreamMode mode)
{
    if (mode == TBlobStreamMode::bmRead)
        return std::make_unique<TMemoryStream>(AsBytes());
    CheckCanWrite();
    return std::make_unique<TBlobWriteStream>(this, mode == TBlobStreamMode::bmReadWrite ? AsBytes() : QByteArray());
}

void TBlobField::Clear()
{
    CheckCanWrite();
    DataSet()->SetFieldValue(this, TStoredValue::MakeNull());
}

// ---------------------------------------------------------------- lookup

TField* GetFieldProperty(TDataSet* dataSet, const QObject* control, const QString& fieldName)
{
    TField* field = dataSet ? dataSet->FindField(fieldName) : nullptr;
    if (!field)
        DatabaseError(Text(DBConsts::SFieldNotFound).arg(fieldName), control ? control : dataSet);
    return field;
}
