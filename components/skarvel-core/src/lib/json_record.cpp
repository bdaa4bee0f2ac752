/*
 * Adapts a plain callback and a list of fields to the record reader of the json library, so that
 * callers need no sink class of their own.
 */
#include "skarvel/json_record.hpp"

#include <vector>

#include "json/record.hpp"

namespace skarvel::jsonrec {

Result<void> read_record(json::Reader& r, std::string_view expected, std::span<const Field> fields,
                         const std::function<Result<void>(std::size_t, json::Reader&)>& read_field,
                         std::size_t min_positional) {
  struct Sink final : json::detail::RecordSink {
    const std::function<Result<void>(std::size_t, json::Reader&)>& read;
    explicit Sink(const std::function<Result<void>(std::size_t, json::Reader&)>& f) : read(f) {}
    Result<void> read_field(json::Reader& rd, std::size_t i) override { return read(i, rd); }
    // An absent field causes no callback, so the caller's variable keeps the value it had before
    // the read.
    void absent(std::size_t) override {}
  } sink(read_field);
  const std::size_t n = fields.size();
  // Zero, or a minimum above the field count, means that no field may be left off the array form.
  // With 3 fields and a minimum of 2, only index 2 becomes Default, even if it is flagged as
  // required.
  if (min_positional == 0 || min_positional > n) min_positional = n;
  std::vector<json::detail::FieldInfo> info;
  info.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    json::Presence p = fields[i].required ? json::Presence::Required : json::Presence::Optional;
    // Fields past the positional minimum may be left off the array form.
    if (i >= min_positional) p = json::Presence::Default;
    info.push_back({fields[i].name, p});
  }
  json::RecordOptions options;
  options.expecting = std::string(expected);
  return json::detail::read_record_erased(r, expected, info, options, sink);
}

std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  return json::detail::unknown_variant_text(name, std::vector<std::string_view>(names.begin(), names.end()));
}

}  // namespace skarvel::jsonrec
