#include "sk_store/manifest.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "json_io.hpp"
#include "sk_store/hour_format.hpp"
#include "sk_store/hour_meta.hpp"
#include "sk_store/run_lock.hpp"

namespace sk_store {
namespace {

using jsonio::Result;
using skarvel::jsonrec::Field;
using skarvel::jsonrec::read_record;
using std::to_string;

Result<SksHourEntry> parse_hour_entry(json::Reader& r) {
  SksHourEntry e;
  static constexpr Field kFields[] = {{"file"},         {"lead_seconds", false}, {"valid_unix", false},
                                      {"written_unix"}, {"encode_ms"},           {"variables"}};
  TESSOR_TRY(read_record(r, "struct SksHourEntry", kFields, [&](std::size_t i, json::Reader& rr) -> Result<void> {
    switch (i) {
      case 0:
        return jsonio::assign_to(e.file, rr.read_string());
      case 1:
        return jsonio::assign_to(e.lead_seconds, jsonio::read_opt_u64(rr));
      case 2:
        return jsonio::assign_to(e.valid_unix, jsonio::read_opt_i64(rr));
      case 3:
      case 4:
        return jsonio::assign_to(i == 3 ? e.written_unix : e.encode_ms, jsonio::read_u64(rr));
      default:
        return jsonio::assign_to(e.variables, jsonio::read_string_list(rr));
    }
  }));
  return e;
}

// A slot key: a string holding exactly one integer token in 0..=65535.
Result<std::uint16_t> parse_slot_key(json::Reader& r, const std::string& key) {
  TESSOR_ASSIGN_OR_RETURN(auto v, json::detail::unsigned_key(r, key, 65535, "u16"));
  return static_cast<std::uint16_t>(v);
}

Result<std::map<std::uint16_t, SksHourEntry>> parse_hour_entries(json::Reader& r) {
  std::map<std::uint16_t, SksHourEntry> out;
  TESSOR_TRY(r.begin_object("a map"));
  bool first = true;
  std::string key;
  for (;;) {
    TESSOR_ASSIGN_OR_RETURN(auto more, r.next_key(first, key));
    if (!more) break;
    TESSOR_ASSIGN_OR_RETURN(auto slot, parse_slot_key(r, key));
    TESSOR_TRY(r.colon());
    TESSOR_ASSIGN_OR_RETURN(auto e, parse_hour_entry(r));
    out[slot] = std::move(e);
  }
  TESSOR_TRY(r.end_object());
  return out;
}

Result<SksRunManifest> parse_manifest_record(json::Reader& r) {
  SksRunManifest m;
  static constexpr Field kFields[] = {{"schema"}, {"model"}, {"run"},   {"grid_hash"},
                                      {"nx"},     {"ny"},    {"hours"}, {"writer"}};
  TESSOR_TRY(read_record(r, "struct SksRunManifest", kFields, [&](std::size_t i, json::Reader& rr) -> Result<void> {
    switch (i) {
      case 4:
      case 5:
        return jsonio::assign_to(i == 4 ? m.nx : m.ny, jsonio::read_u64(rr));
      case 6:
        return jsonio::assign_to(m.hours, parse_hour_entries(rr));
      case 7:
        return jsonio::assign_to(m.writer, jsonio::parse_writer_info(rr));
      default: {
        return jsonio::assign_to(i == 0 ? m.schema : i == 1 ? m.model : i == 2 ? m.run : m.grid_hash, rr.read_string());
      }
    }
  }));
  return m;
}

}  // namespace

std::expected<SksRunManifest, std::string> parse_run_manifest(std::span<const std::byte> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto m = json::read_document(
      text, [](json::Reader& r) { return parse_manifest_record(r); }, jsonio::reader_options());
  if (!m) return std::unexpected(m.error().message());
  return std::move(*m);
}

std::string encode_run_manifest(const SksRunManifest& m) {
  json::Writer w(json::Layout::Pretty);
  w.begin_object();
  w.key("schema");
  w.string(m.schema);
  w.key("model");
  w.string(m.model);
  w.key("run");
  w.string(m.run);
  w.key("grid_hash");
  w.string(m.grid_hash);
  w.key("nx");
  w.u64(m.nx);
  w.key("ny");
  w.u64(m.ny);
  w.key("hours");
  w.begin_object();
  for (const auto& [slot, e] : m.hours) {
    w.key(to_string(slot));
    w.begin_object();
    w.key("file");
    w.string(e.file);
    if (e.lead_seconds) {
      w.key("lead_seconds");
      w.u64(*e.lead_seconds);
    }
    if (e.valid_unix) {
      w.key("valid_unix");
      w.i64(*e.valid_unix);
    }
    w.key("written_unix");
    w.u64(e.written_unix);
    w.key("encode_ms");
    w.u64(e.encode_ms);
    w.key("variables");
    w.begin_array();
    for (const auto& v : e.variables) w.string(v);
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.key("writer");
  jsonio::write_writer_info(w, m.writer);
  w.end_object();
  return w.take(true);
}

std::expected<SksRunManifest, SkStoreError> SksRunManifest::load_bounded(const std::filesystem::path& path) {
  const std::string shown = base::fs::display_path(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    return std::unexpected(SkStoreError::io(e));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(SkStoreError::meta("run manifest " + shown + " is not a regular file"));
  auto fd = base::fs::open_read(path);
  if (!fd) return std::unexpected(SkStoreError::io(fd.error()));
  struct stat hs {};
  if (::fstat(fd->get(), &hs) != 0) {
    const int e = errno;
    return std::unexpected(SkStoreError::io(e));
  }
  if (!S_ISREG(hs.st_mode)) {
    return std::unexpected(SkStoreError::meta("run manifest " + shown + " changed to a non-file before it was opened"));
  }
  const auto size = static_cast<std::uint64_t>(hs.st_size);
  if (size > MAX_RUN_MANIFEST_LEN) {
    return std::unexpected(SkStoreError::meta("run manifest " + shown + " is " + to_string(size) + " bytes; limit is " +
                                              to_string(MAX_RUN_MANIFEST_LEN) + " bytes"));
  }
  std::vector<std::byte> buf;
  buf.reserve(static_cast<std::size_t>(size));
  std::vector<std::byte> chunk(65536);
  std::uint64_t at = 0;
  for (;;) {
    auto n = base::fs::read_at(fd->get(), at, chunk);
    if (!n) return std::unexpected(SkStoreError::io(n.error()));
    if (*n == 0) break;
    buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    at += *n;
    if (buf.size() > MAX_RUN_MANIFEST_LEN) {
      return std::unexpected(SkStoreError::meta("run manifest " + shown + " grew beyond the " +
                                                to_string(MAX_RUN_MANIFEST_LEN) + "-byte limit while reading"));
    }
  }
  fd = base::fs::Fd();
  auto m = parse_run_manifest(buf);
  if (!m) return std::unexpected(SkStoreError::meta("run manifest JSON: " + m.error()));
  return std::move(*m);
}

std::expected<SksRunManifest, SkStoreError> SksRunManifest::load_for_run(const std::filesystem::path& path,
                                                                         std::string_view model, std::string_view run) {
  TESSOR_TRY(validate_store_component("model", model));
  TESSOR_TRY(validate_store_component("run", run));
  TESSOR_ASSIGN_OR_RETURN(auto m, load_bounded(path));
  TESSOR_TRY(validate_run_manifest(m));
  TESSOR_TRY(check_manifest_identity(m, model, run));
  return m;
}

std::expected<void, SkStoreError> check_manifest_identity(const SksRunManifest& m, std::string_view model,
                                                          std::string_view run) {
  TESSOR_TRY(validate_store_component("model", model));
  TESSOR_TRY(validate_store_component("run", run));
  if (m.model != model || m.run != run) {
    return std::unexpected(SkStoreError::meta("manifest identity is model='" + m.model + "' run='" + m.run +
                                              "'; expected model='" + std::string(model) + "' run='" +
                                              std::string(run) + "'"));
  }
  return {};
}

std::expected<void, SkStoreError> validate_run_manifest(const SksRunManifest& m) {
  const bool v2 = m.schema == RUN_SCHEMA_V2;
  if (m.schema != RUN_SCHEMA_V1 && !v2) {
    return std::unexpected(SkStoreError::meta("unexpected schema '" + m.schema + "' (expected '" +
                                              std::string(RUN_SCHEMA_V1) + "' or '" + std::string(RUN_SCHEMA_V2) +
                                              "')"));
  }
  TESSOR_TRY(validate_store_component("manifest model", m.model));
  TESSOR_TRY(validate_store_component("manifest run", m.run));
  if (base::utf8::trim(m.grid_hash).empty()) {
    return std::unexpected(SkStoreError::meta("manifest grid_hash must not be empty"));
  }
  if (m.nx == 0 || m.ny == 0) {
    return std::unexpected(SkStoreError::meta("degenerate manifest grid " + to_string(m.nx) + "x" + to_string(m.ny) +
                                              " (nx and ny must be nonzero)"));
  }
  std::uint64_t cells = 0, bytes = 0;
  if (__builtin_mul_overflow(m.nx, m.ny, &cells) || __builtin_mul_overflow(cells, std::uint64_t{4}, &bytes) ||
      bytes > (std::uint64_t{1} << 31)) {
    return std::unexpected(SkStoreError::meta("manifest grid " + to_string(m.nx) + "x" + to_string(m.ny) +
                                              " exceeds the supported coordinate array size"));
  }
  std::map<std::string, std::uint16_t> files;
  bool have_prev = false;
  std::int64_t prev_origin = 0;
  std::uint64_t prev_lead = 0;
  std::int64_t prev_valid = 0;
  for (const auto& [slot, e] : m.hours) {
    const std::string s = to_string(slot);
    TESSOR_TRY(validate_store_component("manifest slot " + s + " file", e.file));
    if (!files.emplace(e.file, slot).second) {
      return std::unexpected(SkStoreError::meta("manifest slot " + s + " reuses file '" + e.file +
                                                "' already registered to another slot"));
    }
    const bool lead = e.lead_seconds.has_value(), valid = e.valid_unix.has_value();
    if (lead != valid) {
      return std::unexpected(
          SkStoreError::meta("manifest slot " + s + " must contain both lead_seconds and valid_unix or neither"));
    }
    if (!lead) {
      if (v2)
        return std::unexpected(SkStoreError::meta("v2 manifest slot " + s + " requires lead_seconds and valid_unix"));
      continue;
    }
    if (!v2)
      return std::unexpected(SkStoreError::meta("v1 manifest slot " + s + " must not contain exact-time metadata"));
    const std::string want = hour_file_name(slot);
    if (e.file != want) {
      return std::unexpected(SkStoreError::meta("v2 manifest slot " + s + " file '" + e.file +
                                                "' must use ordinal filename '" + want + "'"));
    }
    auto origin = exact_origin(*e.lead_seconds, *e.valid_unix);
    if (!origin) {
      return std::unexpected(
          SkStoreError::meta("v2 manifest slot " + s + " exact time cannot represent valid_unix - lead_seconds"));
    }
    if (have_prev) {
      if (*origin != prev_origin) {
        return std::unexpected(SkStoreError::meta("v2 manifest slot " + s + " implies origin " + to_string(*origin) +
                                                  ", expected " + to_string(prev_origin)));
      }
      if (!(*e.lead_seconds > prev_lead) || !(*e.valid_unix > prev_valid)) {
        return std::unexpected(SkStoreError::meta(
            "v2 manifest exact times must increase strictly by storage slot; slot " + s +
            " has lead_seconds=" + to_string(*e.lead_seconds) + " valid_unix=" + to_string(*e.valid_unix) +
            " after lead_seconds=" + to_string(prev_lead) + " valid_unix=" + to_string(prev_valid)));
      }
    }
    have_prev = true;
    prev_origin = *origin;
    prev_lead = *e.lead_seconds;
    prev_valid = *e.valid_unix;
  }
  return {};
}

std::expected<void, SkStoreError> validate_grid(const SksRunManifest& m, std::string_view grid_hash, std::uint64_t nx,
                                                std::uint64_t ny) {
  if (m.grid_hash != grid_hash || m.nx != nx || m.ny != ny) {
    return std::unexpected(SkStoreError::meta("manifest grid is " + to_string(m.nx) + "x" + to_string(m.ny) +
                                              " hash='" + m.grid_hash + "'; expected " + to_string(nx) + "x" +
                                              to_string(ny) + " hash='" + std::string(grid_hash) + "'"));
  }
  return {};
}

std::expected<SksHourEntry, SkStoreError> validate_hour_meta(const SksRunManifest& m, std::uint16_t slot,
                                                             const SksHourMeta& h) {
  const std::string s = to_string(slot);
  auto it = m.hours.find(slot);
  if (it == m.hours.end())
    return std::unexpected(SkStoreError::meta("storage slot " + s + " is absent from the run manifest"));
  std::string_view expected;
  if (m.schema == RUN_SCHEMA_V1) {
    expected = HOUR_SCHEMA_V1;
  } else if (m.schema == RUN_SCHEMA_V2) {
    expected = HOUR_SCHEMA_V2;
  } else {
    return std::unexpected(SkStoreError::meta("unexpected manifest schema '" + m.schema + "'"));
  }
  if (h.schema != expected) {
    return std::unexpected(SkStoreError::meta("storage slot " + s + " hour schema '" + h.schema +
                                              "' does not match manifest schema '" + m.schema + "' (expected '" +
                                              std::string(expected) + "')"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto hour_time, validate_hour_schema(h));
  const SksHourEntry& e = it->second;
  if (e.lead_seconds.has_value() != e.valid_unix.has_value()) {
    return std::unexpected(SkStoreError::meta(
        "storage slot " + s + " manifest entry must contain both lead_seconds and valid_unix or neither"));
  }
  if (e.lead_seconds.has_value() != (m.schema == RUN_SCHEMA_V2)) {
    return std::unexpected(
        SkStoreError::meta("storage slot " + s + " timing does not satisfy manifest schema '" + m.schema + "'"));
  }
  if (h.forecast_hour != slot) {
    return std::unexpected(
        SkStoreError::meta("storage slot " + s + " contains hour metadata slot " + to_string(h.forecast_hour)));
  }
  if (h.model != m.model || h.run != m.run) {
    return std::unexpected(SkStoreError::meta("storage slot " + s + " hour identity model='" + h.model + "' run='" +
                                              h.run + "' does not match manifest model='" + m.model + "' run='" +
                                              m.run + "'"));
  }
  if (h.grid_hash != m.grid_hash || h.nx != m.nx || h.ny != m.ny) {
    return std::unexpected(SkStoreError::meta("storage slot " + s + " hour grid " + to_string(h.nx) + "x" +
                                              to_string(h.ny) + " hash='" + h.grid_hash + "' does not match manifest " +
                                              to_string(m.nx) + "x" + to_string(m.ny) + " hash='" + m.grid_hash + "'"));
  }
  std::optional<SksExactTime> entry_time;
  if (e.lead_seconds) entry_time = SksExactTime{*e.lead_seconds, *e.valid_unix};
  if (hour_time != entry_time) {
    return std::unexpected(SkStoreError::meta("storage slot " + s + " hour exact time " + fmt_exact_time(hour_time) +
                                              " does not match manifest " + fmt_exact_time(entry_time)));
  }
  return e;
}

std::expected<SksRunManifest, SkStoreError> load_or_create_run_manifest(const std::filesystem::path& path,
                                                                        std::string_view model, std::string_view run,
                                                                        std::string_view grid_hash, std::uint64_t nx,
                                                                        std::uint64_t ny, const SksWriterInfo& writer,
                                                                        std::string_view schema) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e != ENOENT) {
      return std::unexpected(SkStoreError::io(e));
    }
    SksRunManifest m{
        std::string(schema), std::string(model), std::string(run), std::string(grid_hash), nx, ny, {}, writer};
    TESSOR_TRY(validate_run_manifest(m));
    return m;
  }
  TESSOR_ASSIGN_OR_RETURN(auto m, SksRunManifest::load_for_run(path, model, run));
  TESSOR_TRY(validate_grid(m, grid_hash, nx, ny));
  if (m.schema != schema) {
    return std::unexpected(SkStoreError::meta("existing manifest schema '" + m.schema +
                                              "' cannot be opened by writer for '" + std::string(schema) + "'"));
  }
  return m;
}

void insert_hour_entry(SksRunManifest& m, std::uint16_t slot, SksHourEntry entry) { m.hours[slot] = std::move(entry); }

std::expected<std::string, SkStoreError> serialize_run_manifest(const SksRunManifest& m) {
  TESSOR_TRY(validate_run_manifest(m));
  std::string text = encode_run_manifest(m);
  if (text.size() > MAX_RUN_MANIFEST_LEN) {
    return std::unexpected(SkStoreError::meta("serialized run manifest is " + to_string(text.size()) +
                                              " bytes; limit is " + to_string(MAX_RUN_MANIFEST_LEN) + " bytes"));
  }
  return text;
}

std::expected<void, SkStoreError> save(const SksRunManifest& m, const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto text, serialize_run_manifest(m));
  return atomic_write_bytes(path, std::as_bytes(std::span(text)));
}

}  // namespace sk_store
