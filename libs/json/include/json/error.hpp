// The error of every JSON read: a description and the place where reading
// stopped (line from 1, byte column; column 0 when nothing on the line was
// read). Line 0 means "no position" (reads from an existing json::Value).
#pragma once

#include <cstdint>
#include <string>

namespace json {

struct Error {
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // description + " at line L column C" (just the description when line is 0).
  [[nodiscard]] std::string message() const;
};

}  // namespace json
