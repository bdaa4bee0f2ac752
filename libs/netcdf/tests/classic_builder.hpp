// Classic files written byte by byte for the reader's tests: a CDF-1 or
// CDF-2 header with the given dimensions and variables, and a temporary file
// holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace classic_builder {

struct File {
  std::vector<std::byte> b;
  File& u32(std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  File& u64(std::uint64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::byte>(v >> (8 * i)));
    return *this;
  }
  File& raw(std::string_view s) {
    for (char c : s) b.push_back(static_cast<std::byte>(c));
    return *this;
  }
  File& name(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s);
    while (b.size() % 4) b.push_back(std::byte{0});
    return *this;
  }
  File& pad_to(std::size_t n) {
    b.resize(n, std::byte{0});
    return *this;
  }
};

struct Var {
  std::string name;
  std::vector<std::uint32_t> dims;
  std::uint32_t type;
  std::uint32_t vsize;
  std::uint64_t begin;
};

// A CDF-1 file with the given dimensions and variables and no attributes.
inline File cdf1(std::uint32_t numrecs, const std::vector<std::pair<std::string, std::uint32_t>>& dims,
                 const std::vector<Var>& vars, bool offset64 = false) {
  File f;
  f.raw(offset64 ? "CDF\x02" : "CDF\x01").u32(numrecs);
  if (dims.empty())
    f.u32(0).u32(0);
  else {
    f.u32(0x0A).u32(static_cast<std::uint32_t>(dims.size()));
    for (const auto& [n, l] : dims) f.name(n).u32(l);
  }
  f.u32(0).u32(0);
  f.u32(0x0B).u32(static_cast<std::uint32_t>(vars.size()));
  for (const auto& v : vars) {
    f.name(v.name).u32(static_cast<std::uint32_t>(v.dims.size()));
    for (auto d : v.dims) f.u32(d);
    f.u32(0).u32(0).u32(v.type).u32(v.vsize);
    if (offset64)
      f.u64(v.begin);
    else
      f.u32(static_cast<std::uint32_t>(v.begin));
  }
  return f;
}

struct Temp {
  std::filesystem::path path;
  explicit Temp(const File& f) {
    static int n = 0;  // distinct names within one test program
    path = std::filesystem::temp_directory_path() /
           ("varlume-classic-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".nc");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.b.data()), static_cast<std::streamsize>(f.b.size()));
  }
  ~Temp() { std::filesystem::remove(path); }
};

}  // namespace classic_builder
