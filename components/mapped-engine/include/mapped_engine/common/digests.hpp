// The engine's SHA-256 texts: of files, of byte sequences and of f64 arrays
// with their shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mapped_engine {

// Streams the file through SHA-256 in pieces of 8 MiB; the error is the
// system's text.
std::expected<std::string, std::string> file_sha256_hex(const std::string& path);
// "<f8", a zero byte, the shape text, a zero byte, then every value as a
// little-endian double in row-major order.
std::string array_values_sha256(std::span<const std::uint64_t> shape, std::span<const double> values);
std::string bytes_sha256_hex(std::span<const std::byte> bytes);
std::string bytes_sha256_hex(std::string_view bytes);
// [3, 4]; [] for no axes.
std::string format_shape_list(std::span<const std::uint64_t> shape);
std::string hex_digest(const std::array<std::uint8_t, 32>& digest);
// Every value of the arrays in order, as little-endian doubles.
std::string coordinate_arrays_sha256(std::span<const std::vector<double>> arrays);

}  // namespace mapped_engine

#include "json/value.hpp"

namespace mapped_engine {

// What a field summary of the inspection report reads of one field.
struct FieldSummaryInput {
  std::span<const std::string> axes;
  std::span<const std::uint64_t> shape;
  std::span<const double> values;  // row-major
  std::uint64_t missing = 0;       // as recorded, not recounted
  std::span<const std::string> source_references;
};

// {axes, maximum, minimum, missing, sha256, shape, source_references};
// minimum and maximum are null when no value is finite.
json::Value source_reference_record(const FieldSummaryInput& field);

}  // namespace mapped_engine
