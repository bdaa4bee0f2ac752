#include "json_io.hpp"
#include "base/result.hpp"

#include <limits>

namespace sk_store::jsonio {

json::ReaderOptions reader_options() {
  json::ReaderOptions o;
  o.null_found_text = "unit value";
  return o;
}

Result<std::uint64_t> read_u64(json::Reader& r) {
  return r.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}
Result<std::int64_t> read_i64(json::Reader& r) {
  return r.read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}
Result<std::optional<std::uint64_t>> read_opt_u64(json::Reader& r) {
  TESSOR_ASSIGN_OR_RETURN(auto n, r.take_null());
  if (n) return std::optional<std::uint64_t>{};
  TESSOR_ASSIGN_OR_RETURN(auto v, read_u64(r));
  return std::optional<std::uint64_t>{v};
}
Result<std::optional<std::int64_t>> read_opt_i64(json::Reader& r) {
  TESSOR_ASSIGN_OR_RETURN(auto n, r.take_null());
  if (n) return std::optional<std::int64_t>{};
  TESSOR_ASSIGN_OR_RETURN(auto v, read_i64(r));
  return std::optional<std::int64_t>{v};
}

Result<std::vector<std::string>> read_string_list(json::Reader& r) {
  return read_list<std::string>(r, [](json::Reader& rr) { return rr.read_string(); });
}

Result<SksWriterInfo> parse_writer_info(json::Reader& r) {
  SksWriterInfo w;
  static constexpr skarvel::jsonrec::Field kFields[] = {{"name"}, {"version"}, {"build"}};
  TESSOR_TRY(skarvel::jsonrec::read_record(
      r, "struct SksWriterInfo", kFields, [&](std::size_t i, json::Reader& rr) -> Result<void> {
        return assign_to(i == 0 ? w.name : i == 1 ? w.version : w.build, rr.read_string());
      }));
  return w;
}

void write_writer_info(json::Writer& w, const SksWriterInfo& info) {
  w.begin_object();
  w.key("name");
  w.string(info.name);
  w.key("version");
  w.string(info.version);
  w.key("build");
  w.string(info.build);
  w.end_object();
}

}  // namespace sk_store::jsonio
