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

} // namespace jet::msg
