// How mdbtool writes values as text: one line per row, so text is escaped (\t \n \r \\).
#pragma once

#include "jet/Value.h"

#include <string>

namespace mdbtool {

std::string escape(const std::string& text);
// A value that is not a long value (LongRef is written by the caller).
std::string valueText(const jet::Value& v);
// File name extension for a picture, from its first bytes: bmp, gif, jpg, wmf, else bin.
const char* pictureExtension(const std::vector<uint8_t>& bytes);

} // namespace mdbtool
