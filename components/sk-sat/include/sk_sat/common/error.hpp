// The one error of the satellite library: a kind and the complete message
// text the tool prints. Errors of the readers, the HTTPS client and the file
// system keep their own text inside it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace sk_sat {

enum class SatErrorKind : std::uint8_t {
  FileName,  // a granule file name or one of its time fields does not read
  Invalid,   // data or a value refused by the library's own checks
  Reader,    // the NetCDF access layer or the HDF5 reader failed
  Network,   // a request, a listing or a download failed
  Io,        // the file system failed
};

struct SatError {
  SatErrorKind kind = SatErrorKind::Invalid;
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

inline SatError sat_error(SatErrorKind kind, std::string text) { return SatError{kind, std::move(text)}; }

}  // namespace sk_sat
