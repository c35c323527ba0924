// The database framework's English texts, each once. Formats use %1, %2, ... (QString::arg).
#pragma once

namespace DBConsts {
inline constexpr const char* SFieldNotFound = "Field '%1' not found";
// Raised by TDataSet::CheckActive.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
// Raised by TDataSet::CheckNotNested while the message pump has its turn during an opening.
inline constexpr const char* SDataSetBusy = "Cannot perform this operation while a dataset is opening";
// Raised when Delete finds no record to remove.
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
// Raised by TDataSet::CheckCanModify before an insert, edit or delete.
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
// Raised by TDataSet::UpdateRecord outside the editing states.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SFieldReadOnly = "Field '%1' cannot be modified";
// The placeholders are filled in order, so a rewording must keep their numbers.
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%1', expecting: %2 actual: %3";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%1'";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SMissingDataSet = "Missing DataSet property";
}  // namespace DBConsts
