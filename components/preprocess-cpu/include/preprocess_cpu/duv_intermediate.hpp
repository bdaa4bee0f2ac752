// Reader of DUV intermediate files, format version 5: fields of five
// big-endian Fortran sequential unformatted records each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace nimbra_preprocess {

struct DuvFieldRecord {
  std::string name;  // 0-9 ASCII bytes, white space trimmed at both ends
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  float level = 0.0f;
  std::int32_t projection = 0;
  float start_lat = 0.0f;
  float start_lon = 0.0f;
  float proj3 = 0.0f;
  float proj4 = 0.0f;
};

struct DuvIntermediateInventory {
  std::uint64_t records = 0;
  std::uint64_t points = 0;
};

enum class DuvErrorKind {
  Io,
  EndsMidRecord,
  TrailerMismatch,
  UnsupportedVersion,
  HeaderTooShort,
  ProjectionTooShort,
  DataSizeMismatch,
  FieldNameNotAscii,
};

struct DuvIntermediateError {
  DuvErrorKind kind = DuvErrorKind::Io;
  std::string os_text;       // Io only
  std::int32_t version = 0;  // UnsupportedVersion only

  // The error's text.
  [[nodiscard]] std::string message() const;
};

// The error's export status (8 for Io, 9 otherwise).
std::int32_t duv_error_status(const DuvIntermediateError& e) noexcept;

struct DuvIntermediateContents {
  std::vector<DuvFieldRecord> fields;
  std::vector<float> values;
};

std::expected<DuvIntermediateInventory, DuvIntermediateError> scan_duv_intermediate(const std::string& path);
std::expected<DuvIntermediateContents, DuvIntermediateError> read_duv_intermediate(const std::string& path);

// The export bodies (path checks, last-error text, buffer filling).
std::int32_t duv_intermediate_inventory(const std::uint8_t* path, std::size_t path_len, std::uint64_t* out_records,
                                        std::uint64_t* out_points);
std::int32_t duv_intermediate_read(const std::uint8_t* path, std::size_t path_len, std::uint8_t* names, double* meta,
                                   float* values, std::size_t n_records, std::size_t n_points);

}  // namespace nimbra_preprocess
