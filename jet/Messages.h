// Texts of the engine that callers show verbatim, each once.
#pragma once

namespace jet::msg {

inline constexpr const char* kBadPassword = "Not a valid password.";
inline constexpr const char* kRowConflict =
    "Row cannot be located for updating. Some values may have been changed since it was last read.";
// Filled with "table.column".
inline constexpr const char* kRequiredBefore = "The field '";
inline constexpr const char* kRequiredAfter =
    "' cannot contain a Null value because the Required property for this field is set to True.  "
    "Enter a value in this field.";
inline constexpr const char* kDuplicateKey =
    "The changes you requested to the table were not successful because they would create duplicate values in "
    "the index, primary key, or relationship. Change the data in the field or fields that contain duplicate data, "
    "remove the index, or redefine the index to permit duplicate entries and try again.";
inline constexpr const char* kNullInIndex = "Index or primary key cannot contain a Null value.";
// A text or binary value longer than its column.
inline constexpr const char* kFieldTooSmall =
    "The field is too small to accept the amount of data you attempted to add. Try inserting or pasting less data.";
// A value given for an AutoNumber column (Jet numbers those itself).
inline constexpr const char* kFieldNotUpdatable = "Field cannot be updated.";

// Filled with "table.column".
inline constexpr const char* kZeroLengthBefore = "Field '";
inline constexpr const char* kZeroLengthAfter = "' cannot be a zero-length string.";
// Filled with the rule, then "table.column" (a column's rule) or "table" (the table's rule).
inline constexpr const char* kRuleBefore = "One or more values are prohibited by the validation rule '";
inline constexpr const char* kRuleMiddle = "' set for '";
inline constexpr const char* kRuleAfter = "'. Enter a value that the expression for this field can accept.";
// Filled with a table name.
inline constexpr const char* kParentRequiredBefore =
    "You cannot add or change a record because a related record is required in table '";
inline constexpr const char* kParentRequiredAfter = "'.";
inline constexpr const char* kChildrenExistBefore = "The record cannot be deleted or changed because table '";
inline constexpr const char* kChildrenExistAfter = "' includes related records.";
// A post found pages the global usage map marks free that the file holds otherwise (it used
// others and set those right); after the file's name.
inline constexpr const char* kPageMapsDisagree = "the database's page maps disagree; run mdbtool compact";

} // namespace jet::msg
