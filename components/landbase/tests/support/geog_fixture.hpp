// Small DUV GEOG folders written by the tests themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace landbase::testing {

namespace fs = std::filesystem;

using test_support::TempDir;

// Puts a small tiled dataset on disk: an index file and one binary file per tile. byte_dataset
// goes through the two write helpers, which create missing parent folders, so a caller needs only
// a folder path.
inline void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// One-byte words of a tiles_x x tiles_y folder; word(px, py) of 1-based
// pixel indices.
template <class F>
fs::path byte_dataset(const fs::path& folder, const std::string& index, int tile, int tiles_x, int tiles_y, F word,
                      const std::vector<std::pair<int, int>>& skip = {}) {
  write_text(folder / "index", index);
  for (int ty = 0; ty < tiles_y; ++ty) {
    for (int tx = 0; tx < tiles_x; ++tx) {
      // Tiles start at 1-based pixels: with tile 4, the second column has x0 = 5 and its first
      // file is 00005-00008.00001-00004.
      const int x0 = tx * tile + 1;
      const int y0 = ty * tile + 1;
      bool skipped = false;
      // A skip pair is the tile's first pixel, not its tile index: {5, 1} in that example.
      for (const auto& s : skip) skipped = skipped || (s.first == x0 && s.second == y0);
      if (skipped) continue;
      std::vector<std::uint8_t> bytes;
      for (int r = 0; r < tile; ++r) {
        // x runs fastest and y ascends through the file; the cast keeps the low 8 bits, so a word
        // of 256 becomes 0.
        for (int c = 0; c < tile; ++c) bytes.push_back(static_cast<std::uint8_t>(word(x0 + c, y0 + r)));
      }
      char name[64];
      std::snprintf(name, sizeof name, "%05d-%05d.%05d-%05d", x0, x0 + tile - 1, y0, y0 + tile - 1);
      write_bytes(folder / name, bytes);
    }
  }
  return folder;
}

}  // namespace landbase::testing
