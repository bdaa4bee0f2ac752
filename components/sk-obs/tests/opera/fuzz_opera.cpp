// libFuzzer target: any bytes as an OPERA composite frame (whole and cropped
// to a box) and as the body of a coverage document. Nothing may crash, hang
// or read outside its buffer; every refusal carries a message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sk_obs/opera/coverage.hpp"
#include "sk_obs/opera/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  (void)sk_obs::opera::read_odim_frame(bytes, std::nullopt);
  (void)sk_obs::opera::read_odim_frame(bytes, sk_obs::opera::LonLatBox{5.0, 45.0, 15.0, 55.0}, 0.0);
  (void)sk_obs::opera::read_coverage_document(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
