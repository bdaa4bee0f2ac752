// The payload of a radar sweep pack under construction: planes appended back
// to back (no padding, so a 4-byte value may sit at any offset), each named
// "a" + its ordinal in at least five digits (a00000, a00001, ..., a100000),
// so that name order is payload order up to a99999.
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sk_nexrad/pack/records.hpp"

namespace sk_nexrad {

inline constexpr std::string_view kDtypeF32 = "<f4";
inline constexpr std::string_view kDtypeU8 = "|u1";

// A payload laid out as pieces that stay where they lie (planes and rows of
// planes held elsewhere, which must outlive the payload), in payload order,
// with the arrays index they make up.
struct SweepPackPayload {
  pack::ArrayIndex arrays;
  std::vector<std::span<const std::byte>> pieces;
  std::uint64_t counter = 0;  // arrays opened so far
  std::uint64_t bytes = 0;    // the pieces' total
};

// "a" + ordinal, zero-padded to at least five digits.
std::string radar_array_name(std::uint64_t ordinal);

// Appends `values` (viewed, not copied: they are stored little-endian as they
// lie) as a "<f4" array of `shape` and returns its name. The shape is
// recorded as given (callers pass matching shapes).
std::string push_f32_plane(SweepPackPayload& payload, std::span<const float> values, std::vector<std::uint64_t> shape);
// The same for bytes, as a "|u1" array.
std::string push_u8_plane(SweepPackPayload& payload, std::span<const std::uint8_t> values,
                          std::vector<std::uint64_t> shape);

// The planes of a pack made from ODIM moments, pushed as push_f32_plane and
// push_u8_plane push them: the next name of the one counter, the values
// appended at the end of the payload and the entry {"<f4" or "|u1", shape,
// offset, bytes} recorded under that name, which is returned.
std::string push_radar_f32_array(SweepPackPayload& payload, std::span<const float> values,
                                 std::vector<std::uint64_t> shape);
std::string push_radar_u8_array(SweepPackPayload& payload, std::span<const std::uint8_t> values,
                                std::vector<std::uint64_t> shape);

// Opens the next plane at the end of the payload: records its entry
// ({dtype, shape, offset = the payload's length, bytes}) under the next name
// and returns the name. The caller then appends exactly `bytes` bytes of
// pieces (rows gathered from elsewhere) before anything else is opened.
std::string open_radar_plane(SweepPackPayload& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                             std::uint64_t bytes);

// Appends a piece; one that continues the last piece in memory extends it.
void append_radar_piece(SweepPackPayload& payload, std::span<const std::byte> piece);

// The payload's bytes joined in one buffer.
std::vector<std::byte> join_radar_payload(const SweepPackPayload& payload);

// The SHA-256 of the payload's bytes in order, as 64 lower-case hexadecimal
// digits: the pack's content_sha256.
std::string radar_payload_sha256_hex(const SweepPackPayload& payload);

// The same digest taken on a thread of its own, begun once the payload is
// laid out, so that it runs beside the pack's writes; the pack writer waits
// for it after the last piece. The pieces must stay where they lie and
// unchanged until it is ready (the last copy of the future waits for it).
using PendingRadarDigest = std::shared_future<std::string>;
PendingRadarDigest start_radar_payload_sha256(const SweepPackPayload& payload);

}  // namespace sk_nexrad
