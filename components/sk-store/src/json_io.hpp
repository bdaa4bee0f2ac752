// Helpers shared by the store's JSON records: the reader options, the writer
// info record and small typed reads.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "sk_store/records.hpp"
#include "skarvel/json_record.hpp"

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

Result<SksWriterInfo> parse_writer_info(json::Reader& r);
void write_writer_info(json::Writer& w, const SksWriterInfo& info);

}  // namespace sk_store::jsonio
