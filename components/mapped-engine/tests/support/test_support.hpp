// Helpers shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "mapped_engine/grib/grib.hpp"
#include "packel/grib2.hpp"
#include "test_support/files.hpp"

namespace mapped_engine {

// Turns strings and files into the byte buffers the tests work on, and supplies two independent
// sources of expected results: a JSON document and the output of a Python script. run_python puts
// input and script in the caller's directory, waits for the process and returns what it printed,
// which lines_of can split for comparison. The output name is fixed, so a second run in the same
// directory overwrites out.txt.
inline std::string base_sha_of(const std::string& bytes) { return base::sha256::hex(bytes); }

using test_support::data_path;
using test_support::TempDir;

inline ByteBuffer file_bytes(const std::string& path) { return test_support::read_bytes(path); }

inline ByteBuffer buf(const std::string& s) {
  const auto* b = reinterpret_cast<const std::byte*>(s.data());
  return ByteBuffer(b, b + s.size());
}

// What ecCodes reads from the committed fixtures (make_grib2_fixtures.py).
inline const json::Value& expectations() {
  // Parsed on the first call and kept for the rest of the process, so callers can hold the
  // reference.
  static const json::Value v = *json::read_json_document(data_path("grib2_expect.json").string(), 1u << 24);
  return v;
}

inline std::vector<packel::Grib2Message> parse_messages(const ByteBuffer& bytes) {
  auto m =
      packel::parse_grib2_messages(packel::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Bytes that fail to parse give an empty list, so callers should check the size before indexing.
  return m ? std::move(*m) : std::vector<packel::Grib2Message>{};
}

// Runs /usr/bin/python3 on the script with the input file; returns stdout.
inline std::string run_python(const TempDir& dir, const std::string& script, const std::string& input) {
  const std::string in = dir.write("in.bin", input).string();
  const std::string py = dir.write("oracle.py", script).string();
  const auto out = dir / "out.txt";
  const std::string cmd = "/usr/bin/python3 " + py + " " + in + " > " + out.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return test_support::read_text(out);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    out.push_back(text.substr(start, lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

}  // namespace mapped_engine
