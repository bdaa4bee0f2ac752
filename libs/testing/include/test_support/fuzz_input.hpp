// What the fuzz targets over readers of files share: a private folder
// holding the input as a file (and any other files a target adds), removed
// afterwards. Uses no test framework, so fuzz programs include it freely.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

class FuzzScratch {
 public:
  FuzzScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessor-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~FuzzScratch() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;

  [[nodiscard]] bool ok() const { return !dir_.empty(); }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  // Writes bytes to the named file in the folder; its path, or empty on failure.
  [[nodiscard]] std::filesystem::path write(std::string_view name, const std::uint8_t* data, std::size_t size) const {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return out ? path : std::filesystem::path();
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace test_support
