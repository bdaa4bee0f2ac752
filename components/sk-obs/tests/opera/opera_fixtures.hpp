// Where the OPERA tests find the frames that the build writes with h5py
// (tests/data/make_opera_frames.py).
#pragma once

#include <filesystem>
#include <string>

namespace opera_test {

inline std::filesystem::path fixture(const std::string& rel) {
  return std::filesystem::path(TESSOR_BINARY_DIR) / "components/sk-obs/opera-fixtures" / rel;
}

}  // namespace opera_test
