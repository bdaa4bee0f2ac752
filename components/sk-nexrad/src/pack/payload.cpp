// Payload building.
#include "sk_nexrad/pack/payload.hpp"

#include <bit>

#include <fmt/format.h>

namespace sk_nexrad {

static_assert(std::endian::native == std::endian::little, "planes are copied as stored: little-endian hosts only");

std::string radar_array_name(std::uint64_t ordinal) { return fmt::format("a{:05d}", ordinal); }

std::string open_radar_plane(SweepPackPayload& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                             std::uint64_t bytes) {
  std::string name = radar_array_name(payload.counter++);
  const std::uint64_t offset = payload.builder.payload.size();
  payload.builder.arrays.insert_or_assign(name, ArrayEntry{std::string(dtype), std::move(shape), offset, bytes});
  return name;
}

std::string add_radar_piece(GatheredRadarPayload& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                            std::span<const std::byte> bytes) {
  std::string name = radar_array_name(payload.counter++);
  payload.arrays.insert_or_assign(name, ArrayEntry{std::string(dtype), std::move(shape), payload.bytes, bytes.size()});
  payload.pieces.push_back(bytes);
  payload.bytes += bytes.size();
  return name;
}

// A moved vector keeps its buffer, so a piece stays valid as the lists grow.
std::string add_owned_radar_f32(GatheredRadarPayload& payload, std::vector<std::uint64_t> shape,
                                std::vector<float> values) {
  payload.owned_f32.push_back(std::move(values));
  return add_radar_piece(payload, kDtypeF32, std::move(shape), std::as_bytes(std::span(payload.owned_f32.back())));
}

std::string add_owned_radar_u8(GatheredRadarPayload& payload, std::vector<std::uint64_t> shape,
                               std::vector<std::uint8_t> values) {
  payload.owned_u8.push_back(std::move(values));
  return add_radar_piece(payload, kDtypeU8, std::move(shape), std::as_bytes(std::span(payload.owned_u8.back())));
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
