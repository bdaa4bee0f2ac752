// Helpers shared by the render-core tests: running oracle commands, temporary
// files, canvas inspection and projections resolved from a template.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "skarvel_render/canvas/draw.hpp"
#include "skarvel_render/map/projection.hpp"

namespace core_test {

// The projection a template of `kind` with `params` resolves to for a small
// grid over the central United States.
inline skarvel::render::ProjectionTransform resolve(std::uint8_t kind, std::array<double, 4> params,
                                                    std::uint8_t flag = 0, std::optional<double> ref = std::nullopt) {
  skarvel::render::ProjectedMapOptions o;
  o.projection.kind = kind;
  o.projection.flag = flag;
  o.projection.params = params;
  o.reference_latitude = ref;
  const std::vector<float> lat{30.0f, 50.0f}, lon{-100.0f, -90.0f};
  auto t = skarvel::render::build_projected_map(lat, lon, o);
  // A template that does not resolve ends the test here with the builder's own reason, before the
  // empty result could be dereferenced.
  if (!t) throw std::runtime_error("the projection template does not resolve: " + t.error());
  return *t;
}

// Gives the raw wait status from pclose, not the exit code: 0 is success, but on Linux an exit
// code of 1 comes back as 256. Only standard output is captured.
inline std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, {}};
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  return {::pclose(p), out};
}

// The process id keeps test processes running side by side apart; later calls in one process get
// the same directory.
inline std::filesystem::path temp_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("render_core_tests_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
  auto p = temp_dir() / name;
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The caller keeps x and y inside the canvas. At width 401, pixel (2, 1) starts at byte (401 + 2)
// * 4 = 1612.
inline skarvel::render::Rgba px(const skarvel::render::Canvas& c, std::uint32_t x, std::uint32_t y) {
  const auto* p = &c.pixels[(std::size_t{y} * c.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Any nonzero alpha counts, so an opaque background is counted too.
inline std::size_t count_painted(const skarvel::render::Canvas& c) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) n += c.pixels[i] != 0;
  return n;
}

}  // namespace core_test
