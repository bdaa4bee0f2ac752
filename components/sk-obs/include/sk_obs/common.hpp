// Small shared routines of the observation tools: digests, record paths and
// the two JSON layouts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace sk_obs {

// A longitude/latitude box in degrees: west, south, east, north.
struct BBox {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};

// The end of a tool's run: `out` to standard output, `err` to standard
// error, and the status to return from main. When `out` cannot be written
// the run fails: "{tool}: cannot write the result to standard output",
// status 1.
int finish_run(std::string_view tool, int status, const std::string& out, const std::string& err);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string digest_sha256_hex(std::span<const std::byte> bytes);

// The path as records show it: canonical when it exists, else joined to the
// current directory as written, else as given. Never fails.
std::string absolute_path(const std::filesystem::path& p);

// The writer of printed records: one member per line, two spaces per level,
// floats in their shortest form with the exponent sign written, non-finite
// values as null. The caller adds the final line feed.
inline json::Writer record_writer() { return json::Writer(json::Layout::Pretty, json::FloatForm::JsonPlus); }
// The writer of pack metadata: the same tokens with no white space.
inline json::Writer metadata_writer() { return json::Writer(json::Layout::Compact, json::FloatForm::JsonPlus); }

}  // namespace sk_obs
