// Helpers of the run publisher tests and of the publish tool: scratch
// directories and small staged runs written with the store writer.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sk_store/manifest.hpp"
#include "sk_store/write_hour.hpp"
#include "skarvel/grid.hpp"

namespace publish_test {

// Owns one temporary directory for its lifetime. The process id separates parallel test programs
// and the atomic counter separates objects within one. Copying is deleted because two owners would
// each remove the same tree.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("sk-publish-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // A directory left by an earlier process with the same id would otherwise leak old files into
    // this test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    // canonical() needs an existing path, so it comes after the creation. It resolves symbolic
    // links, which lets tests compare this path with resolved ones.
    path_ = std::filesystem::canonical(path_);
  }
  ~ScratchDir() {
    // The overload with an error code reports failure without throwing, as a throw from a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Builds a regular grid in row-major order with x running fastest, in steps of 0.05 degrees from
// 40 N, 100 W. value() throws if the grid is refused.
inline skarvel::LatLonGrid small_grid(std::size_t nx, std::size_t ny) {
  std::vector<float> lat(nx * ny), lon(nx * ny);
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      lat[y * nx + x] = 40.0f + 0.05f * static_cast<float>(y);
      lon[y * nx + x] = -100.0f + 0.05f * static_cast<float>(x);
    }
  }
  return skarvel::LatLonGrid::create(skarvel::GridShape{nx, ny}, std::move(lat), std::move(lon)).value();
}

// Writes `hours` hours of a run whose values depend on `seed` below
// store_root, with fixed timestamps so that equal seeds give equal bytes.
inline std::expected<void, std::string> stage_run(const std::filesystem::path& store_root, const std::string& model,
                                                  const std::string& run, int hours, int seed, std::size_t nx = 24,
                                                  std::size_t ny = 16) {
  const auto grid = small_grid(nx, ny);
  for (int h = 0; h < hours; ++h) {
    std::vector<float> v(nx * ny);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // With seed 0, hour 1 and index 0 this gives 270 + 0.25 + sin(0) = 270.25. The seed shifts
      // both the level and the phase, so different seeds give different fields.
      v[i] = 270.0f + static_cast<float>(seed) + 0.25f * static_cast<float>(h) +
             std::sin(0.1f * static_cast<float>(i) + static_cast<float>(seed));
    }
    const sk_store::DerivedFieldInput d{"temperature_2m", "K", v};
    auto w = sk_store::write_hour_from_grid_with_derived(store_root, model, run, static_cast<std::uint16_t>(h), grid,
                                                         std::nullopt, {}, std::span(&d, 1), {}, "publish-test",
                                                         1'700'000'000);
    if (!w) return std::unexpected(w.error().message());
  }
  // Encoding times differ between runs; zero them so equal seeds compare equal.
  const auto manifest_path = store_root / model / run / "run.json";
  // The manifest is edited once, after the last hour, so that the loop below covers the entries of
  // all hours.
  auto m = sk_store::SksRunManifest::load_bounded(manifest_path);
  if (!m) return std::unexpected(m.error().message());
  // The reference matters: changing a copy would leave the loaded manifest, and so the saved file,
  // as it was.
  for (auto& [slot, entry] : m->hours) entry.encode_ms = 0;
  if (auto s = sk_store::save(*m, manifest_path); !s) return std::unexpected(s.error().message());
  return {};
}

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, just like an
// empty file.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content; the parent directory must already exist.
inline void write_text(const std::filesystem::path& p, std::string_view t) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(t.data(), static_cast<std::streamsize>(t.size()));
}

}  // namespace publish_test
