// Reading of declared records (structs and struct variants) with the JSON
// pull reader: an object with members in any order (unknown members skipped,
// a repeated member refused, missing required members reported in
// declaration order at the closing brace) or a positional array.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace skarvel::jsonrec {

template <class T>
using Result = std::expected<T, json::Error>;

struct Field {
  std::string_view name;
  bool required = true;
};

// Reads one record at the reader's cursor. `expected` names the record in
// type errors ("struct SksRunManifest"). read_field(i, reader) reads the
// value of field i. A positional array must hold between min_positional and
// fields.size() elements (min_positional 0 means all of them).
Result<void> read_record(json::Reader& r, std::string_view expected, std::span<const Field> fields,
                         const std::function<Result<void>(std::size_t, json::Reader&)>& read_field,
                         std::size_t min_positional = 0);

// "unknown variant `x`, expected one of `a`, `b`, ..." (also the one- and
// two-name forms).
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);

}  // namespace skarvel::jsonrec
