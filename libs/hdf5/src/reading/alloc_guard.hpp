// Refuses the buffers of a read that would pass the file's read limit
// (OpenOptions::max_read_bytes), so that an absurd size read from a file
// fails with an error before anything is allocated. The limit is a fixed
// number: whether a file reads does not depend on the machine reading it.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "layra/dataset.hpp"
#include "layra/error.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

inline std::uint64_t read_limit(const Hdf5File& file) noexcept {
  return file ? file->max_read_bytes : kDefaultMaxReadBytes;
}

// "{what} of {bytes} bytes passes the {limit}-byte read limit".
inline Status check_allocation(const Hdf5File& file, std::uint64_t bytes, std::string_view what) {
  const std::uint64_t limit = read_limit(file);
  if (bytes > limit) {
    return std::unexpected(
        invalid_data(fmt::format("{} of {} bytes passes the {}-byte read limit", what, bytes, limit)));
  }
  return {};
}

// A dataset whose elements have no bytes holds no data, and its element
// count would pass every bound on the bytes of a read: no read goes through
// it. (The datatype decoder refuses such a type; a dataset record made
// otherwise may still carry one.)
// A datatype of an undefined version, or whose bits the description places
// outside its elements, is not read (check_datatype_readable).
inline Status check_element_size(const Hdf5Dataset& d) {
  if (dataset_element_size(d) == 0) {
    return std::unexpected(
        invalid_data(fmt::format("datatype {} has no bytes per element", fmt_datatype_debug(d.datatype))));
  }
  return check_datatype_readable(d.datatype);
}

// A typed read of n elements into elements of `result_width` bytes: the
// stored bytes (fill values included) and the result may be held at once,
// so both count.
inline Status check_typed_read(const Hdf5Dataset& d, std::uint64_t n, std::uint64_t result_width,
                               std::string_view what) {
  TESSOR_TRY(check_element_size(d));
  std::uint64_t per = 0, total = 0;
  if (__builtin_add_overflow(dataset_element_size(d), result_width, &per) || __builtin_mul_overflow(n, per, &total)) {
    return std::unexpected(invalid_data(fmt::format("{} of {} elements overflows the platform's size range", what, n)));
  }
  return check_allocation(d.file, total, what);
}

}  // namespace layra
