// The error of every JSON read: a description and the place where reading
// stopped (line from 1, byte column; column 0 when nothing on the line was
// read). Line 0 means "no position" (reads from an existing json::Value).
#pragma once

#include <cstdint>
#include <string>

namespace json {

// Every JSON read fails the same way: the bytes are not the document asked
// for; the description says how.
enum class ErrorKind : std::uint8_t { Invalid };

struct Error {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  ErrorKind kind = ErrorKind::Invalid;

  // description + " at line L column C" (just the description when line is 0).
  [[nodiscard]] std::string message() const;
};

}  // namespace json
