// Helpers shared by the render-core tests: running oracle commands, temporary
// files and canvas inspection.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "skarvel_render/canvas/draw.hpp"

namespace core_test {

inline std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, {}};
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  return {::pclose(p), out};
}

inline std::filesystem::path temp_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("render_core_tests_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
  auto p = temp_dir() / name;
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline skarvel::render::Rgba px(const skarvel::render::Canvas& c, std::uint32_t x, std::uint32_t y) {
  const auto* p = &c.pixels[(std::size_t{y} * c.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

inline std::size_t count_painted(const skarvel::render::Canvas& c) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) n += c.pixels[i] != 0;
  return n;
}

}  // namespace core_test
