/*
 * Runs the state machine, cursor and edit buffer of a record set, leaving storage to the Internal
 * methods of derived classes. User operations first refuse to run inside an opening's message
 * turn, then settle a pending edit through CheckBrowseMode, change the position or the data, and
 * finally notify the data sources through DataEvent. Rows may be read lazily: HaveRow fetches them
 * on demand, and a timer fetches the rest while the application is idle. The cached binary values
 * belong to one row, so moving or changing records drops them.
 */
#include "platform/db/DataSet.h"

#include "platform/db/DBConsts.h"
#include "platform/db/DBHooks.h"
#include "platform/db/DBError.h"
#include "platform/db/DataSource.h"
#include "platform/db/Field.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cassert>
#include <climits>

namespace {
QString Text(const char* s)
{
    return QString::fromLatin1(s);
}

// How long one idle-time slice reads, and how soon a slice put off (a modal loop or an opening
// runs) is tried again.
constexpr int kReadSliceMs = 8;
constexpr int kPutOffMs = 50;
}  // namespace

TDataSet::TDataSet(QObject* owner) : TComponent(owner) {}

TDataSet::~TDataSet()
{
    // A derived record set closes itself in its destructor; if it did not, leave without calling
    // into it, but still tell the data sources.
    if (state_ != dsInactive) {
        // Controls may still be disabled; resetting the count lets the notice below through.
        edits_.clear();
        state_ = dsInactive;
        disableCount_ = 0;
        DataEvent(deUpdateState);
    }
    // Iterates over a copy, as releasing a source can change dataSources_.
    for (TDataSource* source : QList<TDataSource*>(dataSources_))
        source->SetDataSet(nullptr);
    // Fields can outlive the record set, so their back pointers are cleared before the default
    // fields, which it owns, are deleted.
    for (TField* field : fields_) {
        field->dataSet_ = nullptr;
        field->fieldNo_ = -1;
    }
    qDeleteAll(defaultFields_);
}

// ---------------------------------------------------------------- opening and closing

void TDataSet::SetActive(bool value)
{
    // opening_ also stops a second open or a close that arrives while the first opening is still
    // in progress.
    if (value == Active() || opening_)
        return;
    if (value) {
        CheckNotNested();
        opening_ = true;
        try {
            std::vector<TFieldDef> defs;
            InternalOpen(defs);
            fieldDefs_ = std::move(defs);
            // When binding fails, the opened storage is closed again and the state is still
            // dsInactive, so the caller can retry. The outer handler then clears opening_.
            try {
                BindFields();
            } catch (...) {
                UnbindFields();
                fieldDefs_.clear();
                InternalClose();
                throw;
            }
        } catch (...) {
            opening_ = false;
            throw;
        }
        opening_ = false;
        row_ = 0;
        bof_ = true;
        // An empty result starts with both flags set; otherwise only bof_ is set.
        eof_ = !HaveRow(0);
        ClearEdit();
        blobCache_.clear();
        cacheRow_ = -1;
        SetState(dsBrowse);
        StartReadingOn();
    } else {
        if (readOn_)
            readOn_->stop();
        ClearEdit();
        // Data sources hear of the closing before the storage is closed and the fields are
        // unbound.
        SetState(dsInactive);
        blobCache_.clear();
        cacheRow_ = -1;
        InternalClose();
        UnbindFields();
        fieldDefs_.clear();
        row_ = 0;
        bof_ = eof_ = true;
    }
}

void TDataSet::SetState(TDataSetState state)
{
    if (state == state_)
        return;
    state_ = state;
    // Each change of state starts with an unmodified record; asking for the current state returns
    // earlier and keeps the flag.
    modified_ = false;
    DataEvent(deUpdateState);
}

// ---------------------------------------------------------------- position

bool TDataSet::IsEmpty() const
{
    return !Active() || InternalRowCount() == 0;
}

int TDataSet::RecordCount() const
{
    return Active() ? InternalRowCount() : 0;
}

int TDataSet::RecNo() const
{
    // Numbers start at 1, so row_ 4 is record 5; 0 means a new record or none.
    return (state_ == dsInsert || IsEmpty()) ? 0 : row_ + 1;
}

int TDataSet::CurrentRowForRead() const
{
    // A record being inserted has no stored row yet, so -1 keeps readers from taking the values of
    // the row beneath it.
    if (state_ == dsInsert || IsEmpty())
        return -1;
    return row_;
}

bool TDataSet::HaveRow(int row)
{
    // Reads further only when the row lies beyond those fetched and more may exist. The count is
    // then compared again, since the data may end before that row.
    if (row >= InternalRowCount() && !InternalAllRead())
        InternalReadTo(row);
    return row < InternalRowCount();
}

void TDataSet::StartReadingOn()
{
    // The timer needs a running application object; without one, rows are fetched only when a move
    // asks for them.
    if (InternalAllRead() || !QCoreApplication::instance())
        return;
    if (!readOn_) {
        readOn_ = new QTimer(this);
        connect(readOn_, &QTimer::timeout, this, &TDataSet::ReadOnWhileIdle);
    }
    readOn_->start(0);
}

void TDataSet::ReadOnWhileIdle()
{
    if (!Active() || InternalAllRead()) {
        readOn_->stop();
        return;
    }
    // Only from the application's own loop between two events: a modal loop or an opening's turn
    // runs inside some operation, which must not find its rows read on under it.
    QThread* thread = QThread::currentThread();
    // An event loop level above 1 means a nested loop. The timer keeps running at the longer
    // interval and tries again later.
    if (opening_ || MessagePumpRunning() || thread->loopLevel() > 1) {
        readOn_->setInterval(kPutOffMs);
        return;
    }
    readOn_->setInterval(0);
    try {
        QElapsedTimer slice;
        slice.start();
        // The present row count is the index of the first row not yet fetched, so each pass asks
        // for one more. The time is checked after a pass, so a slice makes at least one.
        do
            InternalReadTo(InternalRowCount());
        while (!InternalAllRead() && slice.elapsed() < kReadSliceMs);
    } catch (...) {
        // Left to the move that needs those rows, which reports what went wrong.
        readOn_->stop();
        return;
    }
    if (InternalAllRead())
        readOn_->stop();
}

bool TDataSet::CanModify() const
{
    return Active() && InternalCanModify();
}

void TDataSet::CheckActive() const
{
    if (!Active())
        DatabaseError(Text(DBConsts::SDataSetClosed), this);
}

void TDataSet::CheckNotNested() const
{
    if (MessagePumpRunning())
        DatabaseError(Text(DBConsts::SDataSetBusy), this);
}

void TDataSet::CheckCanModify() const
{
    if (!CanModify())
        DatabaseError(Text(DBConsts::SDataSetReadOnly), this);
}

void TDataSet::ClearEdit()
{
    edits_.clear();
    modified_ = false;
}

void TDataSet::ResyncAfterChange(std::map<int, QByteArray> stored)
{
    blobCache_.clear();
    cacheRow_ = -1;
    // This must come before the count is taken. With 50 rows fetched and the last one deleted,
    // row_ is 49 while only 49 rows remain, so row 49 is fetched if there is one.
    HaveRow(std::max(row_, 0));  // a row deleted at the end of those read: the next one moves up
    const int n = InternalRowCount();
    if (n == 0) {
        row_ = 0;
        bof_ = eof_ = true;
    } else {
        // If nothing moved up, the cursor falls back to the new last row: row_ 49 with 49 rows
        // becomes 48.
        row_ = std::clamp(row_, 0, n - 1);
        bof_ = eof_ = false;
        for (auto& [def, bytes] : stored) {
            // Only values that the storage would have to load later are worth caching; others are
            // at hand in the row.
            if (InternalValue(row_, def).kind != TStoredValue::Deferred)
                continue;
            blobCache_.emplace(def, std::move(bytes));
            cacheRow_ = row_;
        }
    }
    DataEvent(deDataSetChange);
}

void TDataSet::First()
{
    CheckNotNested();
    // Settles a pending edit before row_ changes, because posting uses row_ as its target.
    CheckBrowseMode();
    row_ = 0;
    bof_ = true;
    eof_ = !HaveRow(0);
    blobCache_.clear();
    cacheRow_ = -1;
    DataEvent(deDataSetChange);
}

void TDataSet::Last()
{
    CheckNotNested();
    CheckBrowseMode();
    // The last row is known only when everything has been read.
    if (!InternalAllRead())
        InternalReadTo(-1);
    const int n = InternalRowCount();
    row_ = n > 0 ? n - 1 : 0;
    eof_ = true;
    bof_ = n == 0;
    blobCache_.clear();
    cacheRow_ = -1;
    DataEvent(deDataSetChange);
}

int TDataSet::MoveBy(int distance)
{
    CheckNotNested();
    CheckBrowseMode();
    if (distance == 0)
        return 0;
    // The sum is formed in 64 bits and capped, so a huge distance cannot overflow the row index.
    if (distance > 0)
        HaveRow(static_cast<int>(std::min<long long>(static_cast<long long>(row_) + distance, INT_MAX - 1)));
    const int n = InternalRowCount();
    const int old = row_;
    const bool oldBof = bof_, oldEof = eof_;
    if (n == 0) {
        bof_ = eof_ = true;
    } else if (distance > 0) {
        const long long target = static_cast<long long>(row_) + distance;
        // From row_ 3 with 8 rows, a distance of 10 aims at 13: eof_ is set, row_ becomes 7 and 4
        // is returned.
        eof_ = target >= n;
        bof_ = false;
        row_ = eof_ ? n - 1 : static_cast<int>(target);
    } else {
        const long long target = static_cast<long long>(row_) + distance;
        // Reaching row 0 exactly does not set bof_; only trying to go before it does. From row_ 2,
        // a distance of -5 sets the flag and returns -2.
        bof_ = target < 0;
        eof_ = false;
        row_ = bof_ ? 0 : static_cast<int>(target);
    }
    const int moved = row_ - old;
    // A move that is stopped at an end still sends the notice if a flag changed, with Distance 0.
    if (moved != 0 || bof_ != oldBof || eof_ != oldEof) {
        blobCache_.clear();
        cacheRow_ = -1;
        TDataEventInfo info;
        info.Distance = moved;
        DataEvent(deDataSetScroll, info);
    }
    return moved;
}

// ---------------------------------------------------------------- editing

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        // Links write their pending input into the fields first, and this can set modified_.
        // Testing the flag earlier could cancel an edit the user has just typed.
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::UpdateRecord()
{
    if (!IsEditState(state_))
        DatabaseError(Text(DBConsts::SNotEditing), this);
    DataEvent(deUpdateRecord);
}

void TDataSet::Insert()
{
    CheckNotNested();
    CheckBrowseMode();
    // Checked after the pending edit is settled, so a refusal leaves the record set in browse
    // mode.
    CheckCanModify();
    ClearEdit();
    if (InternalRowCount() == 0)
        row_ = 0;
    blobCache_.clear();
    cacheRow_ = -1;
    // The begin/end-of-file flags keep what the last move set: the new record stands in place of
    // the current one until it is posted or cancelled.
    SetState(dsInsert);
    DataEvent(deDataSetChange);
}

void TDataSet::Edit()
{
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    CheckNotNested();
    CheckActive();
    // With no record to change, editing becomes inserting.
    if (InternalRowCount() == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    ClearEdit();
    SetState(dsEdit);
    DataEvent(deRecordChange);
}

void TDataSet::Post()
{
    // Links deliver their pending values before the edits are handed to storage.
    CheckNotNested();
    UpdateRecord();
    if (state_ == dsSetKey) {
        SetState(dsBrowse);
        return;
    }
    DataEvent(deCheckBrowseMode);
    const bool inserting = state_ == dsInsert;
    InternalPost(row_, inserting, edits_);  // an error leaves the edit as it is
    // The posted record is the current one (an updated record stays where it was, a new one takes
    // the place it was inserted at), holding the binary long values it was posted with byte for
    // byte: they need not be read back from storage to be shown.
    std::map<int, QByteArray> stored;
    // Collected before ClearEdit empties the buffer. Only plain byte arrays in ftBlob fields
    // qualify; memo and graphic values are not carried over.
    for (const auto& [def, value] : edits_)
        if (value.kind == TStoredValue::Plain && fieldDefs_.at(def).DataType == ftBlob &&
            value.value.typeId() == QMetaType::QByteArray)
            stored.emplace(def, value.value.toByteArray());
    ClearEdit();
    SetState(dsBrowse);
    ResyncAfterChange(std::move(stored));
}

void TDataSet::Cancel()
{
    // Leaving dsSetKey drops no edits and sends no notice beyond the change of state.
    if (state_ == dsSetKey) {
        SetState(dsBrowse);
        return;
    }
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    CheckNotNested();
    DataEvent(deCheckBrowseMode);
    ClearEdit();
    SetState(dsBrowse);
    ResyncAfterChange();
}

void TDataSet::Delete()
{
    CheckNotNested();
    CheckActive();
    // A new record is not stored yet, so deleting it only abandons it.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (InternalRowCount() == 0)
        DatabaseError(Text(DBConsts::SDataSetEmpty), this);
    CheckCanModify();
    DataEvent(deCheckBrowseMode);
    InternalDelete(row_);
    ClearEdit();
    SetState(dsBrowse);
    ResyncAfterChange();
}

void TDataSet::Refresh()
{
    CheckNotNested();
    CheckBrowseMode();
    // The storage returns the row to stand on afterwards, and ResyncAfterChange clamps it to the
    // rows there are.
    row_ = InternalRefresh(row_);
    ResyncAfterChange();
    // A refresh may leave rows unread, so idle reading is started again.
    StartReadingOn();
}

// ---------------------------------------------------------------- controls

void TDataSet::DisableControls()
{
    // Calls nest, and only the outermost one records the state that EnableControls compares with
    // later.
    if (disableCount_++ == 0) {
        disableState_ = state_;
        disabledActive_ = Active();
    }
}

void TDataSet::EnableControls()
{
    // After two disables the first enable only lowers the count and the second sends the notices;
    // a surplus call does nothing.
    if (disableCount_ == 0 || --disableCount_ > 0)
        return;
    if (disableState_ != state_)
        DataEvent(deUpdateState);
    // The catch-up notice is sent only if the record set was open before and is open now.
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event, const TDataEventInfo& info)
{
    if (disableCount_ > 0) {
        // While controls are disabled, only opening or closing gets through, as a notice of its
        // own. disabledActive_ remembers the last value sent, so moving from browse to edit stays
        // silent.
        if (event == deUpdateState && Active() != disabledActive_) {
            disabledActive_ = Active();
            TDataEventInfo flag;
            flag.Flag = disabledActive_;
            for (TDataSource* source : QList<TDataSource*>(dataSources_))
                source->DataEvent(deDisabledStateChange, flag);
        }
        return;
    }
    for (TDataSource* source : QList<TDataSource*>(dataSources_)) {
        // A handler may detach other sources during the loop, so each one in the copy is checked
        // against the live list before it is called.
        if (dataSources_.contains(source))
            source->DataEvent(event, info);
    }
}

void TDataSet::AttachDataSource(TDataSource* source)
{
    // A source is listed once, so it receives each notice once.
    if (!dataSources_.contains(source))
        dataSources_.append(source);
}

void TDataSet::DetachDataSource(TDataSource* source)
{
    dataSources_.removeAll(source);
}
