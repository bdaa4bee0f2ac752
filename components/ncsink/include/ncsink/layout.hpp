// Where every variable's data lives in a classic file, decided before a byte
// is written, and the CDF-1/CDF-2 size limits.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "ncsink/error.hpp"
#include "ncsink/schema.hpp"

namespace ncsink {

struct VariableSlot {
  bool is_record = false;
  std::uint64_t record_ordinal = 0;  // record variables with a smaller id
  std::uint64_t element_count = 0;   // one record's count for a record variable
  std::uint64_t byte_size = 0;       // element count x element size
  std::uint64_t vsize = 0;           // byte size rounded up to a multiple of 4
  std::uint64_t begin = 0;           // absolute offset (of record 0 for a record variable)
};

struct ClassicLayout {
  std::vector<VariableSlot> slots;  // in variable-id order
  std::uint64_t header_length = 0;
  std::uint64_t record_start = 0;
  std::uint64_t record_size = 0;
  std::uint64_t record_variable_count = 0;
  bool pad_record_slices = true;  // false only with exactly one record variable
};

// The largest byte size of a variable (or of one record of one) in CDF-1 and
// CDF-2, apart from the one variable allowed to exceed it.
inline constexpr std::uint64_t kClassicVariableSizeLimit = 4294967292ULL;

std::expected<ClassicLayout, NcWriteError> compute_classic_layout(const ClassicSchema& schema);

}  // namespace ncsink
