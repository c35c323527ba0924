// Where mdbtool takes a database password from, besides --password=PW (which any user can read in
// the process list): --password-file=FILE (its first line), the environment's MDBTOOL_PASSWORD,
// or, when neither was given and a database asks for one, a prompt on the terminal.
#pragma once

#include <optional>
#include <string>

namespace mdbtool {

inline constexpr const char* kPasswordVariable = "MDBTOOL_PASSWORD";

// The first line of `path` (its line end dropped). Error (std::runtime_error) naming the file
// when it cannot be read; the password itself is never in a message.
std::string passwordFromFile(const std::string& path);

// Asks for the password of `file` on the terminal with echo off; nothing when standard input is
// not a terminal.
std::optional<std::string> askPassword(const std::string& file);

} // namespace mdbtool
