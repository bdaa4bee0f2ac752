// Small shared routines of the observation tools: digests, record paths and
// the two JSON layouts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "json/writer.hpp"

namespace sk_obs {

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
