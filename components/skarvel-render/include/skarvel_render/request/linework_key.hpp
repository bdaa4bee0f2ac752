// Basemap linework as part of a cache key: the small words of the layers
// and their points, kept once and compared in place against the layers of a
// later request, so that no map copies its linework just to look it up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarvel_render/request/types.hpp"

namespace skarvel::render {

// A colour as one key word.
std::uint64_t rgba_word(Rgba c);

// Appends the layers' words: the layer count, then each layer's colour,
// width and line count and each of its lines' point count. With these
// equal, two sets of layers split their points into lines alike.
void append_linework_words(std::vector<std::uint64_t>& words, const std::vector<LineLayer>& layers);

// Every line's points, one line after another: what same_points compares.
std::vector<XY> joined_points(const std::vector<LineLayer>& layers);

// The layers' points equal the kept ones byte for byte, in order. The split
// into lines is not seen here: it is among the words.
bool same_points(std::span<const XY> kept, const std::vector<LineLayer>& layers);

}  // namespace skarvel::render
