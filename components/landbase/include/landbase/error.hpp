// The library's error value and the fatal-inconsistency signal.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>

namespace landbase {

enum class ErrorKind : std::uint8_t { InvalidInput, SourceData, Io, NotImplemented, Missing };

struct LandbaseError;

// The caller-facing text of an error: the text itself, "I/O failure: " +
// text for I/O failures, and the port-skeleton sentence for unimplemented
// names. Every export's last error is formed by it.
std::string landbase_error_fmt(const LandbaseError& e);

struct LandbaseError {
  ErrorKind kind = ErrorKind::InvalidInput;
  std::string text;

  // The error-record form of landbase_error_fmt.
  [[nodiscard]] std::string message() const { return landbase_error_fmt(*this); }
};

template <class T>
using Result = std::expected<T, LandbaseError>;

inline std::unexpected<LandbaseError> invalid(std::string text) {
  return std::unexpected(LandbaseError{ErrorKind::InvalidInput, std::move(text)});
}
inline std::unexpected<LandbaseError> source_data(std::string text) {
  return std::unexpected(LandbaseError{ErrorKind::SourceData, std::move(text)});
}
inline std::unexpected<LandbaseError> missing(std::string text) {
  return std::unexpected(LandbaseError{ErrorKind::Missing, std::move(text)});
}
inline std::unexpected<LandbaseError> io_failure(std::string text) {
  return std::unexpected(LandbaseError{ErrorKind::Io, std::move(text)});
}

// A broken internal invariant. It travels as an exception to the guard of
// the export that started the work, which reports it as a panic text.
struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fatal(const std::string& description);

}  // namespace landbase
