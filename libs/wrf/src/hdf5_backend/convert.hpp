// Stored element bytes as doubles, for the dataset reads: plain or
// big-endian elements of the reader's types, and elements whose bytes are
// still shuffled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "reader.hpp"

namespace morvent::h5 {

// n values of the element type at p, as doubles. A string element gives one
// value per byte.
void convert(const std::uint8_t* p, std::size_t n, const H5Dtype& t, double* out);
// `count` values from element `first` of a chunk of `n` elements whose bytes
// are still shuffled (byte k of element i at k * n + i), as doubles. Only
// 4- and 8-byte numeric types are left shuffled.
void convert_shuffled(const std::uint8_t* p, std::size_t n, std::size_t first, std::size_t count, const H5Dtype& t,
                      double* out);
// Values per element: the string width for strings, else 1.
std::uint64_t values_per_element(const H5Dtype& t);
// Every whole value of the bytes, as doubles; trailing bytes that do not
// fill a value are dropped.
std::vector<double> to_f64(std::span<const std::uint8_t> bytes, const H5Dtype& t);

}  // namespace morvent::h5
