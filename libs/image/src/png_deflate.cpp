// The sequential entries of the level-6 matcher of deflate_matcher.hpp and
// of the level-1 one of deflate_fast.hpp: one parse, coded as it goes.
#include "png_deflate.hpp"

#include <memory>

#include "deflate_fast.hpp"
#include "deflate_matcher.hpp"

namespace image::detail {

void deflate_rows_level6_filtered(std::size_t rows,
                                  const std::function<std::span<const std::uint8_t>(std::size_t)>& row,
                                  std::vector<std::uint8_t>& out) {
  auto d = std::make_unique<matcher::Deflater>();
  // CMF 0x78 (deflate, 32 KiB window), FLG 0x9C (level 6, check bits).
  out.push_back(0x78);
  out.push_back(0x9C);
  d->blocks.bw.start(out);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::span<const std::uint8_t> r = row(y);
    d->next_in = r.data();
    d->avail_in = r.size();
    while (d->avail_in != 0) d->run(false);
  }
  d->run(true);
  d->blocks.bw.align();
  d->blocks.bw.finish();
  const std::uint32_t a = d->adler;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(a >> shift));
}

void deflate_rows_level1(std::size_t rows, const std::function<std::span<const std::uint8_t>(std::size_t)>& row,
                         std::vector<std::uint8_t>& out) {
  auto d = std::make_unique<fast::Deflater>();
  // CMF 0x78 (deflate, 32 KiB window), FLG 0x01 (level 1, check bits).
  out.push_back(0x78);
  out.push_back(0x01);
  d->blocks.bw.start(out);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::span<const std::uint8_t> r = row(y);
    d->next_in = r.data();
    d->avail_in = r.size();
    while (d->avail_in != 0) d->run(false);
  }
  d->run(true);
  d->blocks.bw.align();
  d->blocks.bw.finish();
  const std::uint32_t a = d->adler;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(a >> shift));
}

}  // namespace image::detail
