// Loading the compressed fixtures and the values h5py read from them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "layra/layra.hpp"
#include "test_support/files.hpp"

namespace layra_test {

// Returns an empty vector when decompression fails. The failure is recorded with EXPECT because
// gtest's ASSERT macros return without a value and can't be used in a function that returns one.
inline std::vector<std::uint8_t> inflate_gz(const std::vector<std::uint8_t>& gz) {
  auto r = codec::gzip_inflate(std::as_bytes(std::span<const std::uint8_t>(gz)), std::size_t{1} << 30);
  EXPECT_TRUE(r.has_value());
  std::vector<std::uint8_t> out;
  if (r) {
    out.resize(r->size());
    std::memcpy(out.data(), r->data(), r->size());
  }
  return out;
}

// The bytes of a fixture file (name without .gz).
inline const std::vector<std::uint8_t>& fixture_bytes(const std::string& name) {
  // Lives until the program ends, so a fixture is decompressed once per process. The returned
  // reference stays valid while other fixtures are added, because std::map doesn't move its
  // elements on insertion.
  static std::map<std::string, std::vector<std::uint8_t>> cache;
  auto it = cache.find(name);
  if (it == cache.end())
    it = cache.emplace(name, inflate_gz(test_support::read_u8(test_support::data_path(name + ".gz")))).first;
  return it->second;
}

// On failure the test is marked failed and a null handle comes back, so a caller that goes on must
// check it before use.
inline layra::Hdf5File open_fixture(const std::string& name, layra::OpenOptions opts = {}) {
  auto f = layra::open_hdf5_bytes(fixture_bytes(name), std::move(opts));
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? *f : nullptr;
}

// A fixture written out as a plain file (for the file backend).
inline std::filesystem::path fixture_path(const std::string& name) {
  auto dir = std::filesystem::path(TESSOR_BINARY_DIR) / "hdf5-fixtures";
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  // A file that is already there is used as it is; its bytes aren't compared with the fixture.
  if (!std::filesystem::exists(p)) {
    const auto& b = fixture_bytes(name);
    // The bytes go to a name that holds the process id and are then renamed, so test processes
    // running side by side don't open a half-written file.
    auto tmp = p;
    tmp += ".tmp" + std::to_string(::getpid());
    {
      // The inner block closes the stream, and so flushes it, before the rename.
      std::ofstream out(tmp, std::ios::binary);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::filesystem::rename(tmp, p);
  }
  return p;
}

// One dataset's record, in the order the file stores it: path, type and shape lines, then a line
// with the byte count, then that many raw bytes.
struct Expected {
  std::string path;
  std::string dtype;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint8_t> bytes;
};

// Reads a record file of text lines and byte runs: a line up to its '\n', a
// line of comma-separated numbers, or n raw bytes.
struct RecordCursor {
  // A reference, so the vector must outlive the cursor.
  const std::vector<std::uint8_t>& raw;
  std::size_t p = 0;

  [[nodiscard]] bool done() const { return p >= raw.size(); }
  std::string line() {
    std::size_t e = p;
    while (e < raw.size() && raw[e] != '\n') ++e;
    std::string s(raw.begin() + static_cast<std::ptrdiff_t>(p), raw.begin() + static_cast<std::ptrdiff_t>(e));
    // Steps over the newline. Without a final newline p ends one past the size, which is why
    // done() tests with >=.
    p = e + 1;
    return s;
  }
  // "2,3,4" gives {2, 3, 4}. An empty line gives an empty vector, the shape of a scalar.
  std::vector<std::uint64_t> numbers() {
    const std::string text = line();
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t j = text.find(',', i);
      if (j == std::string::npos) j = text.size();
      out.push_back(std::stoull(text.substr(i, j - i)));
      i = j + 1;
    }
    return out;
  }
  std::vector<std::uint8_t> take(std::size_t n) {
    // Clamped to what is left: with 10 bytes in total and p at 7, take(5) gives 3 bytes.
    n = std::min(n, raw.size() - std::min(p, raw.size()));
    std::vector<std::uint8_t> out(raw.begin() + static_cast<std::ptrdiff_t>(p),
                                  raw.begin() + static_cast<std::ptrdiff_t>(p + n));
    p += n;
    return out;
  }
};

inline std::vector<Expected> expected_values(const std::string& name) {
  const auto raw = inflate_gz(test_support::read_u8(test_support::data_path(name + ".expect.gz")));
  std::vector<Expected> out;
  RecordCursor c{raw};
  while (!c.done()) {
    Expected x;
    x.path = c.line();
    x.dtype = c.line();
    x.shape = c.numbers();
    // The count line is read first, which leaves the cursor on the first raw byte. The bytes may
    // contain newlines, so they can only be delimited by this count.
    x.bytes = c.take(std::stoull(c.line()));
    out.push_back(std::move(x));
  }
  return out;
}

}  // namespace layra_test
