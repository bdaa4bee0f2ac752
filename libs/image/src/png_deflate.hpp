// The zlib stream libpng writes for an image at zlib level 6 with the
// filtered strategy, a 32 KiB window and memory level 8, fed one filtered
// row at a time: the same bytes zlib 1.2.13 gives for that input, made
// without going through zlib's generic deflate loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace image::detail {

// Calls `row(y)` for y = 0 .. rows - 1 in order; each span is the next
// filtered row (filter byte included) and stays valid until the next call.
// Appends the whole zlib stream (header, deflate blocks, Adler-32) to `out`.
void deflate_rows_level6_filtered(std::size_t rows,
                                  const std::function<std::span<const std::uint8_t>(std::size_t)>& row,
                                  std::vector<std::uint8_t>& out);

}  // namespace image::detail
