// Payload building.
#include "sk_nexrad/pack/payload.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace sk_nexrad {

static_assert(std::endian::native == std::endian::little, "planes are copied as stored: little-endian hosts only");

std::string radar_array_name(std::uint64_t ordinal) { return fmt::format("a{:05d}", ordinal); }

PlaneSlot append_radar_plane(SweepPackPayload& payload, std::string_view dtype, std::vector<std::uint64_t> shape,
                             std::size_t element_bytes, std::uint64_t count) {
  const std::uint64_t offset = payload.bytes.size();
  const std::uint64_t length = count * element_bytes;
  payload.bytes.resize(offset + length);
  std::string name = radar_array_name(payload.counter++);
  payload.arrays.insert_or_assign(name, ArrayEntry{std::string(dtype), std::move(shape), offset, length});
  return PlaneSlot{std::move(name), std::span<std::byte>(payload.bytes).subspan(offset, length)};
}

std::string push_radar_f32_array(SweepPackPayload& payload, std::span<const float> values,
                                 std::vector<std::uint64_t> shape) {
  PlaneSlot slot = append_radar_plane(payload, kDtypeF32, std::move(shape), 4, values.size());
  if (!values.empty()) std::memcpy(slot.bytes.data(), values.data(), values.size() * 4);
  return std::move(slot.name);
}

std::string push_radar_u8_array(SweepPackPayload& payload, std::span<const std::uint8_t> values,
                                std::vector<std::uint64_t> shape) {
  PlaneSlot slot = append_radar_plane(payload, kDtypeU8, std::move(shape), 1, values.size());
  if (!values.empty()) std::memcpy(slot.bytes.data(), values.data(), values.size());
  return std::move(slot.name);
}

}  // namespace sk_nexrad
