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

// A payload gathered from pieces instead of copied into one buffer: each
// plane is either viewed where its owner keeps it (which must outlive the
// payload) or held here. Names and offsets follow the rules above, so the
// bytes written are those a SweepPackPayload of the same planes holds.
struct GatheredRadarPayload {
  pack::ArrayIndex arrays;
  std::vector<std::span<const std::byte>> pieces;  // in payload order
  std::vector<std::vector<float>> owned_f32;
  std::vector<std::vector<std::uint8_t>> owned_u8;
  std::uint64_t bytes = 0;    // the payload's length so far
  std::uint64_t counter = 0;  // arrays added so far
};

// Appends a viewed plane of `dtype` and `shape` and returns its name.
std::string add_radar_piece(GatheredRadarPayload& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                            std::span<const std::byte> bytes);
// The same for planes the payload keeps ("<f4" and "|u1").
std::string add_owned_radar_f32(GatheredRadarPayload& payload, std::vector<std::uint64_t> shape,
                                std::vector<float> values);
std::string add_owned_radar_u8(GatheredRadarPayload& payload, std::vector<std::uint64_t> shape,
                               std::vector<std::uint8_t> values);

// Opens the next plane at the end of the payload: records its entry
// ({dtype, shape, offset = the payload's length, bytes}) under the next name
// and returns the name. The caller then appends exactly `bytes` bytes to
// payload.builder.payload before anything else is opened.
std::string open_radar_plane(SweepPackPayload& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                             std::uint64_t bytes);

}  // namespace sk_nexrad
