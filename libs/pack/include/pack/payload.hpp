// The payload of a pack and its index: named arrays, row-major and
// little-endian, appended back to back with no padding, and the `arrays`
// index that names each one's type, shape, offset and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "pack/container.hpp"

namespace pack {

// One array of the payload: "<f8", "<f4" or "<u1"; shape outermost first;
// offset from the first payload byte; byte count.
struct ArrayEntry {
  std::string dtype;
  std::vector<std::uint64_t> shape;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ArrayEntry&, const ArrayEntry&) = default;
};
// Read from an object with the keys dtype, shape, offset, bytes (unknown keys
// skipped; a missing or repeated key, a dtype that is no string, a shape that
// is no array of non-negative integers or an offset or count that is no
// non-negative integer fails with the JSON reader's text) or from an array of
// exactly those four values. Written {"dtype","shape","offset","bytes"}.
const json::Record<ArrayEntry>& json_record(json::Tag<ArrayEntry>);

// The index, ordered by the names' bytes.
using ArrayIndex = std::map<std::string, ArrayEntry>;

// The `arrays` member read from an already parsed value; the JSON reader's
// error otherwise. Pass options.null_found_text = "unit value" where a tool
// names null that way.
std::expected<ArrayIndex, json::Error> read_array_index(const json::Value& v, json::ReaderOptions options = {});
// The same member read at a reader's cursor, inside the record that holds it.
std::expected<ArrayIndex, json::Error> read_array_index(json::Reader& r);

// A payload under construction. Appending under a name already indexed
// replaces its entry; the earlier bytes stay in the payload, covered by no
// entry. The number of values is not compared with the shape.
struct PayloadBuilder {
  Bytes payload;
  ArrayIndex arrays;
};
void push_f64_array(PayloadBuilder& b, std::string name, std::span<const double> values,
                    std::vector<std::uint64_t> shape);
void push_f32_array(PayloadBuilder& b, std::string name, std::span<const float> values,
                    std::vector<std::uint64_t> shape);
void push_u8_array(PayloadBuilder& b, std::string name, std::span<const std::uint8_t> values,
                   std::vector<std::uint64_t> shape);

// 8, 4 and 1 for "<f8", "<f4" and "<u1"; 0 for any other text.
std::size_t element_size(std::string_view dtype) noexcept;

// "[3500, 7000]".
std::string shape_text(std::span<const std::uint64_t> shape);

// The per-array proof of the observation packs, in index order, first
// failure only. Element types are "<f8" and "<u1" unless `dtypes` says
// otherwise. Texts:
//   "pack array {name} declares dtype {dtype}, which this build does not write"
//   "pack array {name} declares no shape"
//   "pack array {name} shape overflows"
//   "pack array {name} byte count overflows"
//   "pack array {name} declares shape {shape} of {dtype} ({count} elements, {expected} bytes) but states {bytes} bytes"
//   "pack array {name} extent overflows"
//   "pack array {name} spans bytes {offset}..{end} of a {P}-byte payload"
// Arrays may overlap or leave bytes uncovered; an empty index passes.
std::expected<void, std::string> check_array_entries(const ArrayIndex& index, std::uint64_t payload_len,
                                                     std::span<const std::string_view> dtypes = {});

}  // namespace pack
