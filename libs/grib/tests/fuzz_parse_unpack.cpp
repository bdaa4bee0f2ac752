// libFuzzer target: parse any bytes as GRIB2 and GRIB1 and unpack whatever
// parses. Nothing may crash, hang or read outside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "packel/grib1.hpp"
#include "packel/unpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const packel::Bytes bytes(data, size);
  if (auto messages = packel::parse_grib2_messages(bytes)) {
    for (const auto& m : *messages) (void)packel::unpack_grib2_values(m);
  }
  // The GRIB1 scan warns on stderr about every refused message.
  static const bool quiet = std::freopen("/dev/null", "w", stderr) != nullptr;
  (void)quiet;
  if (auto messages = packel::parse_grib1_message(bytes, size)) {
    for (const auto& m : *messages) {
      // A bit map legitimately covers a grid of up to 100M points with a
      // few bytes, and its values are the grid's (800 MB of doubles, past
      // the fuzzing build's allocation limit). 2^24 points reach the same
      // code; larger grids go only through the checks of their sections.
      if (packel::grib1_point_count(m) <= (std::uint64_t{1} << 24)) (void)packel::unpack_grib1_values(m);
      (void)packel::grib1_grid_coordinates(m);
    }
  }
  return 0;
}
