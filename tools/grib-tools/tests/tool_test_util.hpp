// Helpers shared by the GRIB2 tool tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace gdt101::test {

using test_support::data_path;
using test_support::read_f64;
using test_support::read_text;
using test_support::TempDir;

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) { return test_support::read_u8(path); }

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  test_support::write_text(path, text);
}

// Runs a shell command and returns its standard output.
inline std::string capture(const std::string& command) { return test_support::run_command(command).out; }

}  // namespace gdt101::test
