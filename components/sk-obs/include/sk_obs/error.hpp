// The one error of the observation tools: a complete message text. Errors
// of the HTTPS client, the file system and the JSON reader have no type of
// their own here: their text is embedded in the message of the operation
// that met them.
#pragma once

#include <cstdint>
#include <string>

namespace sk_obs {

enum class ObsErrorKind : std::uint8_t {
  Usage,    // the command line
  Input,    // a value given or a file read that is refused
  Network,  // a request or a listing
  Storage,  // writing to the file system
};

struct ObsError {
  ObsErrorKind kind = ObsErrorKind::Input;
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

inline ObsError obs_error(ObsErrorKind kind, std::string text) { return ObsError{kind, std::move(text)}; }

}  // namespace sk_obs
