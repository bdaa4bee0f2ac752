// Helpers shared by the store's JSON records: the reader options, the writer
// info record and small typed reads.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "sk_store/records.hpp"
#include "skarvel/json_record.hpp"
#include "base/result.hpp"

namespace sk_store::jsonio {

template <class T>
using Result = std::expected<T, json::Error>;

// Null reads as "unit value" in the store's type errors.
json::ReaderOptions reader_options();

Result<std::uint64_t> read_u64(json::Reader& r);
Result<std::int64_t> read_i64(json::Reader& r);
Result<std::optional<std::uint64_t>> read_opt_u64(json::Reader& r);
Result<std::optional<std::int64_t>> read_opt_i64(json::Reader& r);
Result<std::vector<std::string>> read_string_list(json::Reader& r);

// Moves a successful read into `dst`; a failed read leaves `dst` alone and
// passes its error on.
template <class T, class U>
Result<void> assign_to(T& dst, Result<U>&& read) {
  TESSOR_TRY(read);
  dst = std::move(*read);
  return {};
}

// Reads a JSON array whose elements `read_one(r)` reads one at a time (a
// callable returning Result<T>); the first failing element ends the read.
template <class T, class ReadOne>
Result<std::vector<T>> read_list(json::Reader& r, ReadOne&& read_one) {
  std::vector<T> out;
  TESSOR_TRY(r.begin_array("a sequence"));
  bool first = true;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
    if (!more) break;
    TESSOR_ASSIGN_OR_RETURN(auto v, read_one(r));
    out.push_back(std::move(v));
  }
  TESSOR_TRY(r.end_array());
  return out;
}

Result<SksWriterInfo> parse_writer_info(json::Reader& r);
void write_writer_info(json::Writer& w, const SksWriterInfo& info);

}  // namespace sk_store::jsonio
