// Shared helpers of the sk-reruraro tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sk_reruraro_test {

inline std::filesystem::path data_path(const std::string& name) {
  return std::filesystem::path(TESSOR_TEST_DATA_DIR) / name;
}

inline std::filesystem::path sample_path() {
  return std::filesystem::path(TESSOR_SOURCE_DIR) / "samples" / "wrfout_d01_small.nc";
}

// A blank line becomes a row without fields, and a file that cannot be opened gives no rows.
inline std::vector<std::vector<std::string>> read_tsv(const std::string& name) {
  std::ifstream in(data_path(name));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t')) fields.push_back(f);
    // getline reports no field after a final tab, so "a\t" would give one field; this adds the
    // empty second one and keeps the column count.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and empty text gives one empty string.
inline std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// Turns each pair of digits into one byte, "4a6f" into "Jo"; an odd last digit is ignored.
inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Comparing bit patterns tells 0.0 from -0.0 and lets equal NaNs match, which == does not.
inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace sk_reruraro_test
