// What the file-command fuzz targets share: the input written to a file of
// its own, and a fresh folder for outputs, both removed afterwards.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sk_netcdf_fuzz {

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-netcdf-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  [[nodiscard]] bool ok() const { return !dir_.empty(); }
  // Writes the input to a file in the folder; its path, or empty on failure.
  std::string write_input(const std::uint8_t* data, std::size_t size) const {
    const auto path = dir_ / "input";
    std::ofstream out(path, std::ios::binary);
    if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return out ? path.string() : std::string();
  }
  // A path inside the folder that does not exist yet.
  [[nodiscard]] std::string fresh(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace sk_netcdf_fuzz
