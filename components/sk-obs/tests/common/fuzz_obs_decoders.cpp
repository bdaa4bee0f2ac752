// libFuzzer target: any bytes as an MRMS archive object (whole and cropped to
// a box) and as a Stage IV object. Nothing may crash, hang or read outside
// its buffer; every refusal carries a message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sk_obs/mrms/decode.hpp"
#include "sk_obs/stage4/select.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  (void)sk_obs::mrms::decode_mrms_object(bytes, std::nullopt, -35);
  (void)sk_obs::mrms::decode_mrms_object(bytes, sk_obs::mrms::BBox{-130, 20, -100, 45}, 0);
  (void)sk_obs::stage4::select_stage4_message(bytes, true);
  return 0;
}
