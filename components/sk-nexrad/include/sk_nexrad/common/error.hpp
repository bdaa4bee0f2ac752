// The one error value of sk_nexrad: a kind and the exact text a caller
// prints. Refusals of the tool's own checks are of the invalid-data kind and
// carry the bare sentence; JSON reading failures keep the reader's text,
// system failures the system's and network failures the HTTPS client's.
#pragma once

#include <cstdint>
#include <string>

namespace sk_nexrad {

enum class ErrorKind : std::uint8_t {
  InvalidData,  // the input is not what it must be (every refusal of our own)
  Json,         // the pack metadata did not read; the JSON reader's text
  Io,           // a file could not be read or stored; the system's text
  Network,      // a request or a listing failed; the HTTPS client's or the listing's text
};

struct NexradError {
  ErrorKind kind = ErrorKind::InvalidData;
  std::string text;
  [[nodiscard]] const std::string& message() const noexcept { return text; }
};

// An error of the invalid-data kind whose text is exactly `message`.
inline NexradError invalid_data_error(std::string message) {
  return NexradError{ErrorKind::InvalidData, std::move(message)};
}

}  // namespace sk_nexrad
