// Payload building.
#include "sk_nexrad/pack/payload.hpp"

#include <bit>

#include <fmt/format.h>

namespace sk_nexrad {

static_assert(std::endian::native == std::endian::little, "planes are copied as stored: little-endian hosts only");

std::string radar_array_name(std::uint64_t ordinal) { return fmt::format("a{:05d}", ordinal); }

std::string open_radar_plane(PayloadPieces& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                             std::uint64_t bytes) {
  std::string name = radar_array_name(payload.counter++);
  payload.arrays.insert_or_assign(name, ArrayEntry{std::string(dtype), std::move(shape), payload.bytes, bytes});
  return name;
}

void append_radar_piece(PayloadPieces& payload, std::span<const std::byte> piece) {
  if (piece.empty()) return;
  payload.bytes += piece.size();
  if (!payload.pieces.empty()) {
    std::span<const std::byte>& last = payload.pieces.back();
    if (last.data() + last.size() == piece.data()) {
      last = std::span<const std::byte>(last.data(), last.size() + piece.size());
      return;
    }
  }
  payload.pieces.push_back(piece);
}

std::string push_radar_f32_array(SweepPackPayload& payload, std::span<const float> values,
                                 std::vector<std::uint64_t> shape) {
  std::string name = radar_array_name(payload.counter++);
  pack::push_f32_array(payload.builder, name, values, std::move(shape));
  return name;
}

std::string push_radar_u8_array(SweepPackPayload& payload, std::span<const std::uint8_t> values,
                                std::vector<std::uint64_t> shape) {
  std::string name = radar_array_name(payload.counter++);
  pack::push_u8_array(payload.builder, name, values, std::move(shape));
  // The pack library names bytes "<u1"; radar packs name them "|u1".
  payload.builder.arrays.at(name).dtype = std::string(kDtypeU8);
  return name;
}

}  // namespace sk_nexrad
