// The one exception type of the Jet engine, and the one path by which a damaged file is reported.
// Every failure the engine raises is a jet::Error with a Kind that callers may switch on; texts that
// users see verbatim are named constants in Messages.h.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jet {

class Error : public std::runtime_error {
public:
  enum class Kind {
    Io,           // the operating system refused a read, write, open or lock
    Corrupt,      // the file breaks a rule of the format (page and failed check in the text)
    NotSupported, // a format or feature this engine does not handle (Jet 3, ACE, ...)
    BadPassword,  // the database password was missing or wrong
    NotFound,     // no such table / column / row
    ReadOnly,     // a write on a database opened for reading
    Locked,       // another process holds the lock we need
    Conflict,     // the row changed or vanished since it was read
    Constraint,   // a value breaks a column rule (Required, ...)
    Argument      // the caller passed something meaningless
  };

  Error(Kind kind, std::string message, uint32_t page = 0xFFFFFFFFu)
      : std::runtime_error(std::move(message)), kind_(kind), page_(page) {}
  Kind kind() const noexcept { return kind_; }

  // For Corrupt errors: the page whose check failed (0xFFFFFFFF when not tied to a page).
  uint32_t page() const noexcept { return page_; }

private:
  Kind kind_;
  uint32_t page_;
};

inline constexpr uint32_t kNoPage = 0xFFFFFFFFu;

// Builds the Corrupt error for `check` failing on `page`. Never throw a Corrupt error any other
// way: a breakpoint here catches every damaged-file report the engine makes.
Error corruptError(uint32_t page, std::string_view check);
[[noreturn]] void corrupt(uint32_t page, std::string_view check);

// Prefixes the message of a Corrupt or NotSupported error with the file it concerns (other kinds
// carry exact texts or name their file already), keeping kind and page.
Error withFile(const Error& e, const std::string& path);

} // namespace jet
