// Fuzz target: PNG decoding to RGBA and to unscaled grey samples, with the
// default ceiling and a small one. A decoded image holds exactly its pixels,
// and re-encoding it decodes to the same pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/png.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> png(data, size);
  for (const std::uint64_t ceiling : {image::kDefaultDecodeCeiling, std::uint64_t{4096}}) {
    if (auto rgba = image::decode_png_rgba(png, ceiling)) {
      check(rgba->pixels.size() == std::uint64_t{rgba->width} * rgba->height * 4);
      check(rgba->pixels.size() <= ceiling);
      if (ceiling != image::kDefaultDecodeCeiling) {
        auto again = image::encode_png_rgba(rgba->pixels, rgba->width, rgba->height, image::PngCompression::Fast);
        check(again.has_value());
        auto back = image::decode_png_rgba(*again);
        check(back.has_value() && back->pixels == rgba->pixels);
      }
    }
    if (auto gray = image::decode_png_gray16(png, ceiling)) {
      check(gray->samples.size() == std::uint64_t{gray->width} * gray->height);
    }
  }
  return 0;
}
