// TDataSet: a record set with a current record, begin/end-of-file flags and the edit states.
//
// The base class keeps the cursor position, the state machine, the edit buffer of the current
// record and the list of data sources it notifies; a derived class supplies the rows (a snapshot
// taken at opening) and writes posted records (InternalOpen, InternalValue, InternalPost, ...).
//
// States ("state -> state [operation] : notices, in order"):
//   inactive -> browse   [Open]    : deUpdateState                  (positioned on the first record)
//   browse   -> inactive [Close]   : deUpdateState                  (an unposted edit is discarded)
//   browse   -> edit     [Edit]    : (check browse mode) deUpdateState, deRecordChange
//                                    (an empty record set inserts instead)
//   browse   -> insert   [Insert]  : (check browse mode) deUpdateState, deDataSetChange
//   edit/insert -> browse [Post]   : deUpdateRecord, deCheckBrowseMode, (write), deUpdateState,
//                                    deDataSetChange     (a failed write stays in edit/insert)
//   edit/insert -> browse [Cancel] : deCheckBrowseMode, deUpdateState, deDataSetChange
//   any open -> browse   [Delete]  : deCheckBrowseMode, (write), deUpdateState, deDataSetChange
//                                    (in insert state Delete cancels the new record)
//   browse   -> browse   [First, Last]   : deDataSetChange
//   browse   -> browse   [Next, Prior]   : deDataSetScroll (when the record or a flag changed)
//   browse   -> browse   [Refresh]       : deDataSetChange
// Moves and Refresh first check browse mode: deCheckBrowseMode, then in edit/insert state
// UpdateRecord (deUpdateRecord) and Post when the record was modified, Cancel otherwise.
// A field write sends deFieldChange with the field.
// While controls are disabled nothing is sent, except deDisabledStateChange when the record set
// opens or closes; EnableControls then sends deUpdateState (if the state changed) and
// deDataSetChange (if open).
//
// Rows may be read a piece at a time (InternalReadTo): opening reads the first piece, a move past
// the rows read reads on as far as it goes, Last reads every row, and while the application is
// idle the rest is read in slices of a few milliseconds (never inside a modal loop, an opening's
// turn or any operation). RecordCount counts the rows read so far: it is the table's count once
// every row has been read.
//
// No operation runs inside another: the message pump turns only while a record set opens, and
// while it turns every operation a user can start (open, moves, insert, edit, post, cancel,
// delete, refresh) is refused with "Cannot perform this operation while a dataset is opening".
#pragma once

#include "platform/core/Component.h"
#include "platform/db/FieldDef.h"

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <map>
#include <optional>
#include <vector>

class QTimer;
class TField;
class TBlobField;
class TDataSource;

class TDataSet : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
public:
    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    // ---- state and position ----
    TDataSetState State() const { return state_; }
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const;
    // The records read so far (see above).
    int RecordCount() const;
    // 1-based number of the current record; 0 when there is none (or a new record).
    int RecNo() const;
    bool Modified() const { return modified_; }
    virtual bool CanModify() const;

    // ---- navigation and editing ----
    void First();
    void Prior() { MoveBy(-1); }
    void Next() { MoveBy(1); }
    void Last();
    // Moves by distance records; returns how far it moved.
    int MoveBy(int distance);
    void Insert();
    void Append() { Insert(); }
    void Delete();
    void Edit();
    void Post();
    void Cancel();
    void Refresh();
    // deCheckBrowseMode; then in edit or insert state: UpdateRecord, and Post when modified,
    // Cancel otherwise.
    void CheckBrowseMode();
    // Asks the data links to write pending changes (deUpdateRecord); needs edit or insert state.
    void UpdateRecord();
    // Raises "Cannot perform this operation on a closed dataset" (prefixed by the name) when closed.
    void CheckActive() const;
    // Raises "Cannot perform this operation while a dataset is opening" (prefixed by the name)
    // while the message pump turns inside an opening: a handler run in that turn must not start
    // a data operation of its own.
    void CheckNotNested() const;

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // ---- fields ----
    const QList<TField*>& Fields() const { return fields_; }
    const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
    TField* FindField(const QString& name) const;
    // Raises "Field '%s' not found" prefixed by this record set's name.
    TField* FieldByName(const QString& name) const;
    // Adds a persistent field (the field joins this record set); only while closed.
    void AddField(TField* field);
    void RemoveField(TField* field);
    // A form description nests persistent fields inside their record set.
    bool AdoptChild(QObject* child) override;

    // Sends a notice to the data sources (respecting disabled controls).
    void DataEvent(TDataEvent event, const TDataEventInfo& info = {});

    // ---- for fields ----
    TStoredValue FieldStoredValue(const TField* field) const;
    QByteArray FieldBlob(const TField* field) const;
    bool FieldChangedInEdit(const TField* field) const;
    // Stores value into the edit buffer and sends deFieldChange; notify=false defers the notice.
    void SetFieldValue(TField* field, const TStoredValue& value, bool notify = true);
    // Raises the record set's error when a value of `bytes` bytes from `source` (a file name)
    // could not be stored in field: called before such a value is read whole.
    void CheckRoomForValue(const TField* field, quint64 bytes, const QString& source);

    // The data sources attached to this record set (maintained by TDataSource).
    void AttachDataSource(TDataSource* source);
    void DetachDataSource(TDataSource* source);

protected:
    // ---- what a derived record set supplies ----
    // Open the rows: fill defs (every column) and take the snapshot. Errors propagate; the
    // record set stays closed.
    virtual void InternalOpen(std::vector<TFieldDef>& defs) = 0;
    virtual void InternalClose() = 0;
    // The rows read so far.
    virtual int InternalRowCount() const = 0;
    // Reads on until the row at `row` is read or every row is (row < 0: every row). Rows already
    // read keep their positions.
    virtual void InternalReadTo(int row) { (void)row; }
    virtual bool InternalAllRead() const { return true; }
    virtual TStoredValue InternalValue(int row, int def) const = 0;
    // Whole value of a Deferred long value.
    virtual QByteArray InternalFetchLong(int row, int def) const = 0;
    // Writes a posted record: the changed columns of row (inserting: a new record to be placed at
    // position row). Errors propagate and leave the record set in its edit state.
    virtual void InternalPost(int row, bool inserting, const std::map<int, TStoredValue>& changes) = 0;
    virtual void InternalDelete(int row) = 0;
    // Re-reads the rows; returns the new position of the record that was at currentRow.
    virtual int InternalRefresh(int currentRow) = 0;
    // Whether the rows can be changed at all (read-only connection, ...).
    virtual bool InternalCanModify() const { return true; }
    // Refuses (raises) a value of `bytes` bytes that the storage cannot take.
    virtual void InternalCheckRoom(quint64 bytes, const QString& source)
    {
        (void)bytes, (void)source;
    }

    // Closes without virtual calls into a derived class that is being destroyed: derived
    // destructors call Close() themselves.
    void SetState(TDataSetState state);

private:
    void BindFields();
    void UnbindFields();
    void ClearEdit();
    // `stored`: long values (def index -> bytes) the current record was just posted with, kept as
    // its fetched values so showing it again does not read them back.
    void ResyncAfterChange(std::map<int, QByteArray> stored = {});
    void CheckCanModify() const;
    int CurrentRowForRead() const;  // -1 in insert state or when empty
    // Reads on as far as row (when not read yet); whether the row exists.
    bool HaveRow(int row);
    // Reads the rows not read yet while the application is idle (a slice a turn of the event loop).
    void StartReadingOn();
    void ReadOnWhileIdle();

    TDataSetState state_ = dsInactive;
    int row_ = 0;              // current row (when not empty)
    bool bof_ = true, eof_ = true;
    bool modified_ = false;
    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    bool disabledActive_ = false;   // open/closed as last told while controls are disabled
    QList<TField*> fields_;
    QList<TField*> defaultFields_;    // made at opening when there is no persistent field; owned
    std::vector<TFieldDef> fieldDefs_;
    std::map<int, TStoredValue> edits_;  // def index -> value written in the current edit
    // The current row's fetched long values (only the current record's are kept).
    mutable int cacheRow_ = -1;
    mutable std::map<int, QByteArray> blobCache_;
    QList<TDataSource*> dataSources_;
    bool opening_ = false;
    QTimer* readOn_ = nullptr;  // the idle-time reader, while rows are left to read
};
