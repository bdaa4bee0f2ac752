// Helpers shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/sha256.hpp"
#include "json/value.hpp"
#include "mapped_engine/grib.hpp"
#include "packel/grib2.hpp"

namespace mapped_engine {

// Gives tests a scratch directory, byte buffers from strings or files, and expected results from a
// JSON document or a Python script. TempDir owns the directory that run_python fills, so it must
// outlive any use of the paths that write returns. Writing a name again replaces the earlier
// content, which lets one directory serve several script runs in turn.
inline std::string base_sha_of(const std::string& bytes) { return base::sha256::hex(bytes); }

// A fresh directory under the system's temporary directory, removed at the
// end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "mapped-engine-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code the removal reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    const auto p = path / name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path reaches another process.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

inline std::string data_path(const std::string& name) { return std::string(tessor_test_data_dir) + "/" + name; }

inline ByteBuffer file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string s(std::istreambuf_iterator<char>(f), {});
  const auto* b = reinterpret_cast<const std::byte*>(s.data());
  return ByteBuffer(b, b + s.size());
}

inline ByteBuffer buf(const std::string& s) {
  const auto* b = reinterpret_cast<const std::byte*>(s.data());
  return ByteBuffer(b, b + s.size());
}

// What ecCodes reads from the committed fixtures (make_grib2_fixtures.py).
inline const json::Value& expectations() {
  static const json::Value v = *json::read_json_document(data_path("grib2_expect.json"), 1u << 24);
  return v;
}

inline std::vector<packel::Grib2Message> parse_messages(const ByteBuffer& bytes) {
  auto m =
      packel::parse_grib2_messages(packel::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return m ? std::move(*m) : std::vector<packel::Grib2Message>{};
}

// Runs /usr/bin/python3 on the script with the input file; returns stdout.
inline std::string run_python(const TempDir& dir, const std::string& script, const std::string& input) {
  const std::string in = dir.write("in.bin", input);
  const std::string py = dir.write("oracle.py", script);
  const std::string out = (dir.path / "out.txt").string();
  const std::string cmd = "/usr/bin/python3 " + py + " " + in + " > " + out;
  // An EXPECT lets the function go on and return a string; gtest's ASSERT macros only work in
  // functions returning void.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    out.push_back(text.substr(start, lf - start));
    // A final newline adds no empty last line: "a\nb\n" and "a\nb" both give two lines, while
    // "a\n\nb" gives three.
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

}  // namespace mapped_engine
