// Fields: one column of a record set's current record. A field object is a component owned by its
// record set (a persistent field from a form description, or a default field made at opening);
// it holds no value itself and reads and writes through its record set's current record.
#pragma once

#include "platform/core/Component.h"
#include "platform/db/DBTypes.h"

#include <QByteArray>
#include <QPointer>
#include <QVariant>
#include <functional>
#include <memory>

class TDataSet;
class TStream;

class TField : public TComponent {
    Q_OBJECT
    Q_PROPERTY(QString FieldName READ FieldName WRITE SetFieldName)
    Q_PROPERTY(QString DisplayLabel READ DisplayLabel WRITE SetDisplayLabel)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Required READ Required WRITE SetRequired)
public:
    explicit TField(QObject* owner = nullptr);
    ~TField() override;

    // The record set this field belongs to (a persistent field joins its owner record set).
    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);

    QString FieldName() const { return fieldName_; }
    void SetFieldName(const QString& name);
    // The label a control shows for the field: DisplayLabel when set, otherwise FieldName.
    QString DisplayLabel() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const QString& label) { displayLabel_ = label; }
    QString DisplayName() const { return DisplayLabel(); }

    // The field's declared type. A default field takes its column's type; a persistent field's
    // class fixes it (TBlobField: ftBlob) and binding checks it against the column's.
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type) { dataType_ = type; }
    virtual TAlignment Alignment() const;

    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool Required() const { return required_; }
    void SetRequired(bool value) { required_ = value; }

    // Index of the bound column in the record set's field definitions; -1 while unbound.
    int FieldNo() const { return fieldNo_; }

    // The BLOB test: true for long binary and long text fields.
    virtual bool IsBlob() const { return false; }
    // The null test of the current record's value.
    virtual bool IsNull() const;
    // True when the field is not read-only and its record set is open and can be modified.
    bool CanModify() const;

    // The current record's value (a null QVariant when null; long values as QByteArray).
    QVariant Value() const;
    // Writes the value into the current record (the record set must be in edit or insert state);
    // sends the field-changed notice.
    void SetValue(const QVariant& value);
    QString AsString() const;
    void SetAsString(const QString& value) { SetValue(value); }
    // Sets the value to null.
    virtual void Clear();

    // Sets the focus on the control bound to this field (the focus-control notice).
    void FocusControl();

protected:
    // Checks that the field may be written now: record set in edit or insert state, field modifiable.
    void CheckCanWrite();

private:
    friend class TDataSet;
    TDataSet* dataSet_ = nullptr;  // cleared by the record set when it is freed
    QString fieldName_;
    QString displayLabel_;
    TFieldType dataType_ = ftUnknown;
    bool readOnly_ = false;
    bool required_ = false;
    int fieldNo_ = -1;
};

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// A long binary (or long text) field. Its value is fetched from storage only when asked for, and
// only the current record's value is kept.
class TBlobField : public TField {
    Q_OBJECT
public:
    explicit TBlobField(QObject* owner = nullptr);

    bool IsBlob() const override { return true; }
    // For a value changed in the current edit an empty value counts as null; otherwise the
    // stored null state counts.
    bool IsNull() const override;
    // True when the value was changed in the current edit.
    bool Modified() const;

    // The whole current value (empty for null).
    QByteArray AsBytes() const;
    // Replaces the whole value and sends the field-changed notice.
    void SetAsBytes(const QByteArray& bytes);
    qint64 BlobSize() const { return AsBytes().size(); }

    // Copies the whole value, first byte to last, into stream at its position.
    void SaveToStream(TStream& stream) const;
    // Replaces the value with the bytes from stream's position to its end.
    void LoadFromStream(TStream& stream);
    // Replaces the value with bytes already read, sharing them, as the loads above do.
    void LoadFromBytes(const QByteArray& bytes);
    // Replaces the value with the file's bytes; an unopenable file raises EFOpenError
    // "Cannot open file "%s". %s" and leaves the value unchanged.
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName) const;

    // Assigns an object that can write itself to a stream (a TBitmap writes a bitmap file):
    // write is called with the field's write stream, which is then closed.
    //   field->AssignFromWriter([&](TStream& s) { bitmap.SaveToStream(s); });
    void AssignFromWriter(const std::function<void(TStream&)>& write);

    // A stream over the value. A write stream starts empty (bmWrite) or with the value
    // (bmReadWrite); closing it (destroying it) stores the bytes into the current record and sends
    // the field-changed notice; an error a data link raises during that notice is reported
    // through ReportDBError and does not stop the write.
    std::unique_ptr<TStream> CreateBlobStream(TBlobStreamMode mode);

    void Clear() override;
};

// Field lookup for a control: like FieldByName, but the error names the control (its component
// name and ": ") instead of the record set. A null control names the record set.
TField* GetFieldProperty(TDataSet* dataSet, const QObject* control, const QString& fieldName);
