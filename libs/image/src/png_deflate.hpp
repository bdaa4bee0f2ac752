// The zlib streams libpng writes for an image at zlib level 6 with the
// filtered strategy, or at level 1, with a 32 KiB window and memory level 8,
// fed one filtered row at a time: the same bytes zlib 1.2.13 gives for that
// input, made without going through zlib's generic deflate loop.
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

// The same at zlib level 1 (where the filtered strategy changes nothing).
void deflate_rows_level1(std::size_t rows, const std::function<std::span<const std::uint8_t>(std::size_t)>& row,
                         std::vector<std::uint8_t>& out);

// Runs task(i) for i = 0 .. n - 1, any number at once, and returns when all
// have run.
using FanOut = std::function<void(std::size_t n, const std::function<void(std::size_t)>& task)>;

// The stream deflate_rows_level6_filtered makes for the rows of `filtered`
// (rows of row_bytes bytes each, filter byte included), made by up to
// `parts` parses of stretches of it run through fan_out and joined where
// they agree. Equal input gives the same bytes whatever `parts` is.
void deflate_level6_filtered_in_parts(std::span<const std::uint8_t> filtered, std::size_t row_bytes, std::size_t parts,
                                      const FanOut& fan_out, std::vector<std::uint8_t>& out);

}  // namespace image::detail
