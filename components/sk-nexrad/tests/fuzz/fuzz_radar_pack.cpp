// Fuzz target: the radar sweep pack reader and the array checks of verify.
// Any input must give a pack or a refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sk_nexrad/pack/radar_pack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const auto pack = sk_nexrad::read_radar_sweep_pack(bytes);
  if (pack) {
    for (const auto& [name, entry] : pack->meta.arrays) {
      (void)sk_nexrad::check_radar_array(name, entry, pack->payload.size());
      (void)sk_nexrad::radar_array_bytes(*pack, name);
    }
  }
  return 0;
}
