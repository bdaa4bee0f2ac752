// The payload of a radar sweep pack under construction: planes appended back
// to back (no padding, so a 4-byte value may sit at any offset), each named
// "a" + its ordinal in at least five digits (a00000, a00001, ..., a100000),
// so that name order is payload order up to a99999.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sk_nexrad/pack/records.hpp"

namespace sk_nexrad {

inline constexpr std::string_view kDtypeF32 = "<f4";
inline constexpr std::string_view kDtypeU8 = "|u1";

struct SweepPackPayload {
  pack::PayloadBuilder builder;  // the payload bytes and the arrays index
  std::uint64_t counter = 0;     // arrays added so far
};

// "a" + ordinal, zero-padded to at least five digits.
std::string radar_array_name(std::uint64_t ordinal);

// Appends little-endian f32 values as a "<f4" array of `shape` and returns
// its name. The shape is recorded as given (callers pass matching shapes).
std::string push_radar_f32_array(SweepPackPayload& payload, std::span<const float> values,
                                 std::vector<std::uint64_t> shape);
// The same for bytes, as a "|u1" array.
std::string push_radar_u8_array(SweepPackPayload& payload, std::span<const std::uint8_t> values,
                                std::vector<std::uint64_t> shape);

// A payload laid out as pieces that stay where they lie (rows of planes held
// elsewhere), in payload order, with the arrays index they make up.
struct PayloadPieces {
  pack::ArrayIndex arrays;
  std::vector<std::span<const std::byte>> pieces;
  std::uint64_t counter = 0;  // arrays opened so far
  std::uint64_t bytes = 0;    // the pieces' total
};

// Opens the next plane at the end of the payload: records its entry
// ({dtype, shape, offset = the payload's length, bytes}) under the next name
// and returns the name. The caller then appends exactly `bytes` bytes of
// pieces before anything else is opened.
std::string open_radar_plane(PayloadPieces& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                             std::uint64_t bytes);

// Appends a piece; one that continues the last piece in memory extends it.
void append_radar_piece(PayloadPieces& payload, std::span<const std::byte> piece);

}  // namespace sk_nexrad
