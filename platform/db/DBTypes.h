// Plain types shared by the record set, its fields, data sources and data links.
#pragma once

#include <QString>
#include <cstdint>

class TField;

// Data types of fields, in the framework's fixed order (the order matters: ranges such as
// "ftBytes to ftTimeStamp" are taken over it).
enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};

// The name of a data type as the type-mismatch error shows it ("Blob", "Memo", "Integer", ...).
QString FieldTypeName(TFieldType type);

// States of a record set.
//
//   dsInactive -> dsBrowse   [Open]
//   dsBrowse   -> dsInactive [Close]          (an edit in progress is discarded)
//   dsBrowse   -> dsEdit     [Edit]           (an empty record set goes to dsInsert instead)
//   dsBrowse   -> dsInsert   [Insert]
//   dsEdit/dsInsert -> dsBrowse [Post, Cancel, Delete, or a move after the check of browse mode]
//   dsBrowse   -> dsSetKey   [SetKey]         (kept for data links' sake; no key search here)
enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey };

// True for the states in which the current record's fields may be written.
inline bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert || s == dsSetKey; }

// Notices a record set sends to its data sources, which pass them to their data links.
enum TDataEvent : uint8_t {
    deFieldChange,         // one field of the current record changed (Info.Field)
    deRecordChange,        // the current record's values changed as a whole (entering edit)
    deDataSetChange,       // the records shown changed (open position, first, last, post, cancel,
                           // delete, insert, refresh, enabling controls again)
    deDataSetScroll,       // the current record moved by Info.Distance (next, prior)
    deLayoutChange,        // the field list changed
    deUpdateRecord,        // links must write their pending changes into the fields now
    deUpdateState,         // the record set's state changed (sent only to data sources; they pass
                           // it on to links when their own state changes)
    deCheckBrowseMode,     // the record set is about to leave the current record or edit state
    deFocusControl,        // focus the control of Info.FocusSlot's field; the link that does it
                           // empties the slot
    deDisabledStateChange  // while controls are disabled, the record set opened or closed
                           // (Info.Flag: it is open now)
};

// What accompanies a notice; only the member named for the event is meaningful.
struct TDataEventInfo {
    TField* Field = nullptr;       // deFieldChange
    TField** FocusSlot = nullptr;  // deFocusControl
    bool Flag = false;             // deDisabledStateChange
    int Distance = 0;              // deDataSetScroll
};

// Text alignment of a field's value (used to decide mirroring in right-to-left layouts).
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
