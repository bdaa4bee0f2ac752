// Payload building.
#include "sk_nexrad/pack/payload.hpp"

#include <bit>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"

namespace sk_nexrad {

// Builds a pack payload as an index of named arrays plus a list of views of the callers' memory,
// without copying the data. Pushing a plane first records its entry at the current end of the
// payload and then appends its bytes, and that order makes the offsets right. The pieces can then
// be joined into one buffer or hashed in place, on another thread if one can be started. The
// viewed memory must stay alive and unchanged until those uses are over.
static_assert(std::endian::native == std::endian::little, "planes are copied as stored: little-endian hosts only");

// Pads to at least five digits: 7 gives a00007, and 123456 gives a123456 uncut.
std::string radar_array_name(std::uint64_t ordinal) { return fmt::format("a{:05d}", ordinal); }

std::string open_radar_plane(SweepPackPayload& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                             std::uint64_t bytes) {
  std::string name = radar_array_name(payload.counter++);
  // The offset is the payload size so far, so exactly these bytes must be appended before another
  // plane is opened, or later offsets will be off.
  payload.arrays.insert_or_assign(name, ArrayEntry{std::string(dtype), std::move(shape), payload.bytes, bytes});
  return name;
}

void append_radar_piece(SweepPackPayload& payload, std::span<const std::byte> piece) {
  if (piece.empty()) return;
  payload.bytes += piece.size();
  if (!payload.pieces.empty()) {
    std::span<const std::byte>& last = payload.pieces.back();
    // A piece that starts where the last one ends in memory extends that view: 400 bytes followed
    // directly by 200 become one piece of 600. The byte order, and so the digest, stays the same.
    if (last.data() + last.size() == piece.data()) {
      last = std::span<const std::byte>(last.data(), last.size() + piece.size());
      return;
    }
  }
  payload.pieces.push_back(piece);
}

std::string push_f32_plane(SweepPackPayload& payload, std::span<const float> values, std::vector<std::uint64_t> shape) {
  std::string name = open_radar_plane(payload, kDtypeF32, std::move(shape), values.size_bytes());
  append_radar_piece(payload, std::as_bytes(values));
  return name;
}

std::string push_u8_plane(SweepPackPayload& payload, std::span<const std::uint8_t> values,
                          std::vector<std::uint64_t> shape) {
  std::string name = open_radar_plane(payload, kDtypeU8, std::move(shape), values.size_bytes());
  append_radar_piece(payload, std::as_bytes(values));
  return name;
}

std::string push_radar_f32_array(SweepPackPayload& payload, std::span<const float> values,
                                 std::vector<std::uint64_t> shape) {
  return push_f32_plane(payload, values, std::move(shape));
}

std::string push_radar_u8_array(SweepPackPayload& payload, std::span<const std::uint8_t> values,
                                std::vector<std::uint64_t> shape) {
  return push_u8_plane(payload, values, std::move(shape));
}

std::vector<std::byte> join_radar_payload(const SweepPackPayload& payload) {
  std::vector<std::byte> out;
  out.reserve(payload.bytes);
  for (const auto& piece : payload.pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

namespace {

std::string pieces_sha256_hex(std::span<const std::span<const std::byte>> pieces) {
  base::sha256::Hasher hasher;
  for (const auto& piece : pieces) hasher.update(piece);
  return hasher.finish_hex();
}

}  // namespace

std::string radar_payload_sha256_hex(const SweepPackPayload& payload) { return pieces_sha256_hex(payload.pieces); }

PendingRadarDigest start_radar_payload_sha256(const SweepPackPayload& payload) {
  try {
    // The task copies the list of views, not the bytes, so the payload object may change or go
    // away while the viewed memory may not.
    return std::async(std::launch::async, [pieces = payload.pieces] { return pieces_sha256_hex(pieces); }).share();
  } catch (const std::system_error&) {
    // No thread to be had: the digest is taken here instead.
    std::promise<std::string> here;
    // The value is set before the future is handed out, so a later get() returns without waiting.
    here.set_value(pieces_sha256_hex(payload.pieces));
    return here.get_future().share();
  }
}

}  // namespace sk_nexrad
