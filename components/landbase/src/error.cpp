// The error value's caller-facing text and the fatal-inconsistency signal.
#include "landbase/error.hpp"

namespace landbase {

std::string landbase_error_fmt(const LandbaseError& e) {
  switch (e.kind) {
    case ErrorKind::Io:
      return "I/O failure: " + e.text;
    case ErrorKind::NotImplemented:
      return "landbase: " + e.text + " is declared in the port skeleton but not yet implemented by its lane";
    default:
      return e.text;
  }
}

void fatal(const std::string& description) { throw Fatal(description); }

}  // namespace landbase
