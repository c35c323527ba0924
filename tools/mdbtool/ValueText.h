// How mdbtool writes values as text: one line per row, so text is escaped (\t \n \r \\).
#pragma once

#include "jet/Value.h"

#include <string>
#include <vector>

namespace mdbtool {

std::string escape(const std::string& text);
void appendEscaped(std::string& out, const std::string& text);  // escape(text) added to out
// A value that is not a long value (LongRef is written by the caller).
std::string valueText(const jet::Value& v);
// The value `text` stands for in column `c`, as typed on a command line: text as it is; whole
// numbers for Byte, Integer and Long (range-checked); decimal numbers for Single, Double and
// Currency (at most 4 decimals); dates as YYYY-MM-DD with an optional time HH:MM[:SS] after a
// space or T; booleans as true/false, yes/no, on/off, 1/0/-1; GUIDs with or without braces;
// Binary and OLE as hex digits; Numeric as a decimal number. Throws std::invalid_argument naming
// the column and what it needs.
jet::Value parseValue(const jet::Column& c, const std::string& text);

// File name extension for a picture, from its first bytes: bmp, gif, jpg, wmf, else bin.
const char* pictureExtension(const std::vector<uint8_t>& bytes);

} // namespace mdbtool
