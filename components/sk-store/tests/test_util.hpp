// Helpers shared by the store tests: scratch directories and small grids.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "skarvel/grid.hpp"

namespace sk_store::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("sk-store-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline skarvel::LatLonGrid make_grid(std::size_t nx, std::size_t ny, float lat0 = 20.0f) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      lat[y * nx + x] = lat0 + 0.03f * static_cast<float>(y);
      lon[y * nx + x] = -120.0f + 0.03f * static_cast<float>(x);
    }
  }
  return skarvel::LatLonGrid::create(skarvel::GridShape{nx, ny}, std::move(lat), std::move(lon)).value();
}

// A smooth plane with a little structure, seeded by k.
inline std::vector<float> make_plane(std::size_t nx, std::size_t ny, float k) {
  std::vector<float> v(nx * ny);
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      v[y * nx + x] = 250.0f + k + 10.0f * std::sin(0.05f * static_cast<float>(x) + k) +
                      5.0f * std::cos(0.07f * static_cast<float>(y));
    }
  }
  return v;
}

inline std::vector<std::byte> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) out[i] = static_cast<std::byte>(c[i]);
  return out;
}

inline void write_file(const std::filesystem::path& p, std::span<const std::byte> b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void write_text(const std::filesystem::path& p, std::string_view t) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(t.data(), static_cast<std::streamsize>(t.size()));
}

}  // namespace sk_store::testing

namespace sk_store {

inline std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace sk_store
