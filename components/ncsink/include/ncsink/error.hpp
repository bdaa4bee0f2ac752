// The one error value of the classic writer library.
#pragma once

#include <string>

namespace ncsink {

struct NcWriteError {
  // Listed in this order on purpose: callers may compare kinds.
  enum class Kind { Schema, Capacity, Usage, Io };
  Kind kind = Kind::Usage;
  std::string text;  // the detail, without the kind's prefix

  // "ncsink schema: ", "ncsink capacity: ", "ncsink usage: " or "ncsink io: "
  // followed by the detail.
  [[nodiscard]] std::string message() const;
};

inline NcWriteError schema_error(std::string m) { return {NcWriteError::Kind::Schema, std::move(m)}; }
inline NcWriteError capacity_error(std::string m) { return {NcWriteError::Kind::Capacity, std::move(m)}; }
inline NcWriteError usage_error(std::string m) { return {NcWriteError::Kind::Usage, std::move(m)}; }
inline NcWriteError io_error(std::string m) { return {NcWriteError::Kind::Io, std::move(m)}; }
// A path holding a NUL byte cannot be passed to the operating system.
inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";
// An operating-system failure: "<system message> (os error <code>)".
NcWriteError os_error(int code);

}  // namespace ncsink
