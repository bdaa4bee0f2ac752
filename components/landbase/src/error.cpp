// The error value's caller-facing text and the fatal-inconsistency signal.
#include "landbase/error.hpp"

namespace landbase {

std::string LandbaseError::message() const {
  switch (kind) {
    case ErrorKind::Io:
      return "I/O failure: " + text;
    case ErrorKind::NotImplemented:
      return "landbase: " + text + " is declared in the port skeleton but not yet implemented by its lane";
    default:
      return text;
  }
}

void fatal(const std::string& description) { throw Fatal(description); }

}  // namespace landbase
