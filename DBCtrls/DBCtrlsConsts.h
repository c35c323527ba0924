// The data-aware controls' English texts, each once.
#pragma once

namespace DBCtrlsConsts {
// Picture control: a picture class that a field cannot take.
inline constexpr const char* SAssignError = "Cannot assign a %1 to a %2";
// Navigator bar: default hints in button order, and the delete question.
inline constexpr const char* SFirstRecord = "First record";
inline constexpr const char* SPriorRecord = "Prior record";
inline constexpr const char* SNextRecord = "Next record";
inline constexpr const char* SLastRecord = "Last record";
inline constexpr const char* SInsertRecord = "Insert record";
inline constexpr const char* SDeleteRecord = "Delete record";
inline constexpr const char* SEditRecord = "Edit record";
inline constexpr const char* SPostEdit = "Post edit";
inline constexpr const char* SCancelEdit = "Cancel edit";
inline constexpr const char* SRefreshRecord = "Refresh data";
inline constexpr const char* SDeleteRecordQuestion = "Delete record?";
}  // namespace DBCtrlsConsts
