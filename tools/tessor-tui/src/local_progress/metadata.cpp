/*
 * Finds and validates what a native run leaves on disk, turning it into parsed values or an error
 * text. A pointer in a folder leads to a run directory, whose manifest is tied to a process id, a
 * start window and the directory itself. The manifest then names the event log, in which the
 * configuration receipt is looked up. The functions keep no state between calls, so callers pass
 * in the directory, process id, times and digests to compare against. File reads are bounded, and
 * the two checks on already parsed records answer with an empty optional instead of a reason.
 */
#include "tessor_tui/local_progress/metadata.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/local_progress/timestamps.hpp"

namespace tessor_tui::local_progress {

namespace {

constexpr std::string_view kForeignManifest = "Native manifest does not belong to this launcher's process and output";

// Space (32) passes; 127 to 159 covers DEL and the C1 controls, so 126 and 160 pass too.
bool is_control_code_point(char32_t cp) noexcept { return cp < 32 || (cp >= 127 && cp <= 159); }

bool has_control(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = base::utf8::decode_next(text, i);
    // A zero length gives no way to advance, so it is reported as a control character; carrying on
    // would loop on the same index.
    if (d.length == 0) return true;
    if (is_control_code_point(d.cp)) return true;
    i += d.length;
  }
  return false;
}

// Compares whole components, so /runs/a1 is not within /runs/a although the string is a prefix.
// Equal paths count as within. Nothing is resolved here: links must be resolved beforehand, and
// outer must not end in a slash, which would add an empty last component that inner has to match.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

const std::string* string_member(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr ? v->as_string() : nullptr;
}

bool member_is(const json::Value& doc, std::string_view key, std::string_view want) {
  const std::string* s = string_member(doc, key);
  return s != nullptr && *s == want;
}

bool u64_member_is(const json::Value& doc, std::string_view key, std::uint64_t want) {
  const json::Value* v = doc.find(key);
  // The kind is tested before as_u64 is dereferenced, so a number stored as another kind is a
  // mismatch even when its value is equal.
  return v != nullptr && v->kind() == json::Value::Kind::U64 && *v->as_u64() == want;
}

std::string_view trim_ascii(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// True for an empty string, so callers check the length or slice a fixed width first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Refuses by spelling first, then resolves links and tests where the path really leads, so a link
// inside the run that points elsewhere is refused. The target must exist, because canonical fails
// otherwise. run_dir is compared as given and has to be canonical already. The resolved path is
// returned, not the one passed in.
std::expected<std::filesystem::path, std::string> check_native_metadata_path(std::string_view path,
                                                                             const std::filesystem::path& run_dir) {
  const std::filesystem::path p{std::string(path)};
  bool traversal = false;
  // Only a component equal to ".." counts; a name such as "a..b" passes.
  for (const auto& part : p) traversal = traversal || part == "..";
  if (path.empty() || path.front() != '/' || traversal) {
    return std::unexpected(std::string("Native metadata path must be absolute without traversal"));
  }
  std::error_code ec;
  auto canonical = std::filesystem::canonical(p, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", base::fs::display_path(p), base::fs::os_error_text(ec.value())));
  if (!within(canonical, run_dir)) return std::unexpected(std::string("Native metadata is outside this run"));
  return canonical;
}

// An absent key, a value that is not a string, an empty string and one with control characters all
// give the same error, which names the key. The text is returned as a copy, independent of the
// document.
std::expected<std::string, std::string> required_native_text(const json::Value& object, std::string_view key) {
  const std::string* s = string_member(object, key);
  if (s == nullptr || s->empty() || has_control(*s)) return std::unexpected(fmt::format("Missing native {}", key));
  return *s;
}

// Only text is resolved; canonical must already be in that form or equal locations compare as
// different. A relative, missing or unreadable path gives false, not an error.
bool same_existing_path(std::string_view text, const std::filesystem::path& canonical) {
  if (text.empty() || text.front() != '/') return false;
  std::error_code ec;
  const auto c = std::filesystem::canonical(std::filesystem::path(std::string(text)), ec);
  return !ec && c == canonical;
}

// Reads the whole file or fails; a file over the cap is not returned truncated.
std::expected<std::string, std::string> read_metadata_text(const std::filesystem::path& path, std::uint64_t cap) {
  auto fd = base::fs::open_read_document(path);
  if (!fd) {
    return std::unexpected(
        fmt::format("{}: {}", base::fs::display_path(path), base::fs::open_failure_text(fd.error())));
  }
  std::string out;
  std::uint64_t offset = 0;
  std::string chunk(65'536, '\0');
  while (offset <= cap) {
    // Allows one byte beyond the cap, which is how an oversized file is noticed. With a cap of 10,
    // a 10-byte file ends on a zero read and passes, while an 11-byte file fills the extra byte
    // and is refused below. While offset <= cap this is at least 1, so a zero read can only mean
    // the end of the file.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), cap + 1 - offset));
    auto got = base::fs::read_at(fd->get(), offset, std::as_writable_bytes(std::span(chunk.data(), want)));
    if (!got) return std::unexpected(base::fs::os_error_text(got.error().code));
    if (*got == 0) break;
    out.append(chunk.data(), *got);
    offset += *got;
  }
  if (out.size() > cap) {
    return std::unexpected(fmt::format("{} exceeds the progress metadata limit", base::fs::display_path(path)));
  }
  return out;
}

// Checks shape only, by fixed positions: 20 bytes of stamp, an optional "_i" part, then an
// optional "-" with digits. No slash or dot can get through, so an accepted name is a single path
// component.
bool is_stamped_run_name(std::string_view s) noexcept {
  // run-YYYYMMDD-HHMMSSZ
  if (s.size() < 20 || !s.starts_with("run-") || !all_digits(s.substr(4, 8)) || s[12] != '-' ||
      !all_digits(s.substr(13, 6)) || s[19] != 'Z') {
    return false;
  }
  // Offsets below count from the end of the stamp. The "_i" part is 2 + 12 digits + "Z" = 15
  // bytes, with the "Z" at index 14.
  s.remove_prefix(20);
  if (s.starts_with("_i")) {
    if (s.size() < 15 || !all_digits(s.substr(2, 12)) || s[14] != 'Z') return false;
    s.remove_prefix(15);
  }
  if (s.empty()) return true;
  // A bare "-" is refused here, since all_digits would accept the empty rest.
  return s.front() == '-' && s.size() > 1 && all_digits(s.substr(1));
}

// Has three outcomes: an empty optional when there is no pointer to follow, an error when one
// exists but cannot be used, and otherwise the resolved run directory. The folder has to be
// absolute and canonical, because the path check requires the first and compares against the
// second.
std::expected<std::optional<std::filesystem::path>, std::string> read_native_run_pointer(
    const std::filesystem::path& folder) {
  const auto pointer = folder / "latest-run.txt";
  std::error_code ec;
  (void)std::filesystem::status(pointer, ec);
  // A missing file sets ec, so a folder without a pointer is a normal state. Any other status
  // failure is treated the same way.
  if (ec) return std::optional<std::filesystem::path>{};
  auto bytes = read_metadata_text(pointer, kPointerCap);
  if (!bytes) return std::unexpected(bytes.error());
  if (!base::utf8::is_valid(*bytes)) return std::unexpected(std::string("Native run pointer is not UTF-8"));
  // Lets the file end in a line feed; blanks inside the name still fail the shape check.
  const std::string_view name = trim_ascii(*bytes);
  if (!is_stamped_run_name(name)) {
    return std::unexpected(std::string("Native pointer does not name one stamped run"));
  }
  // The name alone cannot leave the folder, but the entry it names may be a link, so the resolved
  // target is checked too.
  auto checked = check_native_metadata_path((folder / name).string(), folder);
  if (!checked) return std::unexpected(checked.error());
  return std::optional<std::filesystem::path>{std::move(*checked)};
}

// Full mode returns events from the start of the file up to a limit, tail mode those in its last
// bytes. One bad complete line fails the whole read, while an unfinished last line is ignored.
// Sequences must rise strictly but may have gaps. An empty file gives an empty list.
std::expected<std::vector<ProgressEvent>, std::string> read_native_events(const std::filesystem::path& path,
                                                                          bool tail) {
  auto fd = base::fs::open_read_document(path);
  if (!fd) return std::unexpected(base::fs::open_failure_text(fd.error()));
  auto size = base::fs::file_size(fd->get());
  if (!size) return std::unexpected(base::fs::os_error_text(size.error().code));
  const std::uint64_t window = tail ? kEventsTailWindow : kEventsFullWindow;
  // With a window of 300, a 1000-byte file is read from 700 to 1000 in tail mode; a file no larger
  // than the window starts at 0. The size is taken once, so bytes appended during the read wait
  // for the next call.
  const std::uint64_t start = tail && *size > window ? *size - window : 0;
  std::uint64_t end = start + std::min<std::uint64_t>(*size - start, window);

  // The window is read a piece at a time and its lines parsed as they
  // arrive: full mode reads no further than its events, and the buffer holds
  // a piece and the line it ends in.
  constexpr std::size_t kPiece = 65'536;
  std::string buffer;
  std::size_t parsed = 0;  // bytes of `buffer` already taken as lines
  std::uint64_t offset = start;
  std::optional<std::string> read_error;
  // Appends the next piece of the window; false at its end.
  const auto read_piece = [&]() -> bool {
    if (offset >= end) return false;
    // Drops the lines already taken before growing, leaving just the unfinished one at the front.
    // This moves the buffer's contents, so views into it do not survive a call.
    buffer.erase(0, parsed);
    parsed = 0;
    const std::size_t kept = buffer.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - offset));
    std::size_t got = 0;
    // Grows the buffer without first filling the new part. The returned length keeps only bytes
    // really read; after a failure that is the old length, and read_error tells the caller why
    // nothing came.
    buffer.resize_and_overwrite(kept + want, [&](char* data, std::size_t) {
      auto n = base::fs::read_at(fd->get(), offset, std::as_writable_bytes(std::span(data + kept, want)));
      if (!n) {
        read_error = base::fs::os_error_text(n.error().code);
      } else {
        got = *n;
      }
      return kept + got;
    });
    offset += got;
    // A file cut short ends the window where it ends.
    if (got < want) end = offset;
    return got > 0;
  };

  // Tail mode drops the window's first line: it may be a part of one.
  bool dropping = start > 0;
  // A line already past the cap is not kept while its end is looked for: a
  // line feed refuses it, the end of the window ends the read without error
  // (a line still being written).
  bool oversize = false;
  std::vector<ProgressEvent> events;
  // Room for lines of about 200 bytes: the records are not moved as they come.
  events.reserve(tail ? static_cast<std::size_t>((end - start) / 192) : kFullModeEventLimit);
  std::uint64_t previous = 0;
  std::string text;  // kept from line to line
  for (;;) {
    // Checked before the next line is looked at, so lines past the limit are not validated.
    if (!tail && events.size() >= kFullModeEventLimit) break;
    const std::size_t lf = buffer.find('\n', parsed);
    if (lf == std::string::npos) {
      if (!dropping && buffer.size() - parsed > kEventLineCap) oversize = true;
      // Marks the partial line as taken so that the next piece replaces it, which keeps memory
      // bounded however long the line is. Its later length is then only a remainder, which is why
      // oversize is remembered in a flag.
      if (dropping || oversize) parsed = buffer.size();
      if (read_piece()) continue;
      // read_piece returns false both at the end of the window and on failure; only read_error
      // tells them apart.
      if (read_error) return std::unexpected(*read_error);
      // What is left is a line still being written.
      break;
    }
    // The view includes the line feed, so the cap counts that byte as well.
    const std::string_view line = std::string_view(buffer).substr(parsed, lf + 1 - parsed);
    parsed = lf + 1;
    if (dropping) {
      dropping = false;
      continue;
    }
    if (oversize || line.size() > kEventLineCap)
      return std::unexpected(std::string("Native progress event exceeds its byte limit"));
    // Read in place at the end of the list: a line that fails fails the read.
    ProgressEvent* event = &events.emplace_back();
    if (!read_progress_event(line, *event, text))
      return std::unexpected(std::string("Native progress event is not JSON"));
    const json::Value* seq = event->find(EventField::Sequence);
    const auto sequence = seq != nullptr && seq->kind() == json::Value::Kind::U64 ? seq->as_u64() : std::nullopt;
    // previous starts at 0, so a first sequence of 0 is refused along with repeats and steps back.
    // In tail mode the first event kept may have any positive sequence.
    if (!sequence || *sequence <= previous) return std::unexpected(std::string("Native event sequence moved backward"));
    if (!event->native_schema) {
      return std::unexpected(std::string("Unknown native progress event schema"));
    }
    previous = *sequence;
    event->sequence = *sequence;
  }
  return events;
}

// Accepts a manifest only if it names this pid, this directory and a start inside the allowed
// window. Missing or malformed required text gets its own message; most other mismatches share
// one. run_dir must be canonical for the directory comparison.
std::expected<NativeRunManifest, std::string> read_native_run_manifest(const std::filesystem::path& run_dir,
                                                                       std::uint64_t pid,
                                                                       std::int64_t earliest_start_ms, bool ended,
                                                                       std::int64_t end_ms) {
  auto text = read_metadata_text(run_dir / "run-manifest.json", kManifestCap);
  if (!text) return std::unexpected(text.error());
  auto doc = json::parse_value(*text);
  if (!doc) return std::unexpected(std::string("Native manifest is not JSON"));
  auto started_text = required_native_text(*doc, "started_at_utc");
  if (!started_text) return std::unexpected(started_text.error());
  auto started = parse_native_timestamp(*started_text);
  if (!started) return std::unexpected(started.error());
  const auto foreign = [] { return std::unexpected(std::string(kForeignManifest)); };
  if (!member_is(*doc, "schema", "nimbra.run-manifest.v1")) return foreign();
  if (!u64_member_is(*doc, "pid", pid)) return foreign();
  // Both bounds are inclusive, and end_ms is ignored while the run has not ended.
  if (*started < earliest_start_ms || (ended && *started > end_ms)) return foreign();
  for (const std::string_view key : {"run_dir", "outputs_dir"}) {
    auto dir = required_native_text(*doc, key);
    if (!dir) return std::unexpected(dir.error());
    if (!same_existing_path(*dir, run_dir)) return foreign();
  }
  const std::string* plan = string_member(*doc, "plan_sha256");
  // Only the form of the digest is checked; it is not compared with anything here.
  if (plan == nullptr || !base::sha256::is_sha256_hex(*plan)) return foreign();
  // Required to be present here; check_run_progress_record later compares a record's run_id with
  // the manifest's.
  if (auto run_id = required_native_text(*doc, "run_id"); !run_id) return std::unexpected(run_id.error());
  return NativeRunManifest{std::move(*text), std::move(*doc), *started};
}

// Confirms from the event log which configuration the run resolved: the digest must be equal and
// the source must resolve to the same file as config_path. Until such an event appears the error
// says it is being waited for, distinct from a mismatch.
std::expected<void, std::string> check_configuration_receipt(const json::Value& manifest,
                                                             const std::filesystem::path& run_dir,
                                                             std::int64_t earliest_emission_ms,
                                                             const std::filesystem::path& config_path,
                                                             std::string_view config_sha256) {
  auto events_text = required_native_text(manifest, "events_path");
  if (!events_text) return std::unexpected(events_text.error());
  auto events_path = check_native_metadata_path(*events_text, run_dir);
  if (!events_path) return std::unexpected(events_path.error());
  // Full mode reads from the start of the log, so the receipt has to fall within the first events
  // that mode returns.
  auto events = read_native_events(*events_path, false);
  if (!events) return std::unexpected(events.error());
  // Points into events, which must outlive it. The first matching event decides; later ones are
  // not consulted.
  const ProgressEvent* resolved = nullptr;
  for (const auto& e : *events) {
    if (const std::string* kind = e.text(EventField::Event); kind != nullptr && *kind == "resolved_plan") {
      resolved = &e;
      break;
    }
  }
  if (resolved == nullptr) return std::unexpected(std::string("Waiting for the native configuration receipt"));
  const auto mismatch = [] {
    return std::unexpected(std::string("Native configuration receipt does not match this job's saved setup"));
  };
  const json::Value* emitted = resolved->find(EventField::EmittedUnixMs);
  const auto emitted_ms = emitted != nullptr ? emitted->as_i64() : std::nullopt;
  if (!emitted_ms || *emitted_ms < earliest_emission_ms) return mismatch();
  const std::string* sha = resolved->text(EventField::ConfigSha256);
  if (sha == nullptr || *sha != config_sha256) return mismatch();
  const std::string* source = resolved->text(EventField::ConfigSource);
  if (source == nullptr || source->empty() || has_control(*source)) {
    return std::unexpected(std::string("Missing native config_source"));
  }
  std::error_code ec;
  // Resolved here because same_existing_path resolves only its first argument.
  const auto config = std::filesystem::canonical(config_path, ec);
  if (ec || !same_existing_path(*source, config)) return mismatch();
  return {};
}

// Returns the record unchanged if it belongs to the manifest's run, otherwise nothing, without
// saying which test failed.
std::optional<json::Value> check_run_progress_record(const std::optional<json::Value>& record,
                                                     const json::Value& manifest, std::uint64_t pid,
                                                     std::string_view config_sha256, std::int64_t started_ms) {
  if (!record || !member_is(*record, "schema", "nimbra.run-progress/v1")) return std::nullopt;
  const json::Value* run_id = record->find("run_id");
  const json::Value* manifest_run = manifest.find("run_id");
  if (run_id == nullptr || manifest_run == nullptr || !(*run_id == *manifest_run)) return std::nullopt;
  if (!u64_member_is(*record, "pid", pid)) return std::nullopt;
  if (!member_is(*record, "config_digest", config_sha256)) return std::nullopt;
  const std::string* started = string_member(*record, "started_at_utc");
  if (started == nullptr) return std::nullopt;
  // The start must match to the millisecond, while the update time below may equal the start but
  // not precede it.
  if (auto s = parse_native_timestamp(*started); !s || *s != started_ms) return std::nullopt;
  const std::string* updated = string_member(*record, "updated_at_utc");
  if (updated == nullptr) return std::nullopt;
  if (auto u = parse_native_timestamp(*updated); !u || *u < started_ms) return std::nullopt;
  return record;
}

// Ties a result to its process by pid and by equal cli_args, compared as whole JSON values. A
// missing or unparsable end time does not reject the receipt; it only leaves ended_ms empty.
std::optional<WorkerReceipt> check_worker_receipt(const std::optional<json::Value>& result, std::uint64_t pid,
                                                  const json::Value& process_record) {
  if (!result || !member_is(*result, "schema", "nimbra-tui-result-v1") || !u64_member_is(*result, "pid", pid)) {
    return std::nullopt;
  }
  const json::Value* args = result->find("cli_args");
  const json::Value* process_args = process_record.find("cli_args");
  if (args == nullptr || process_args == nullptr || !(*args == *process_args)) return std::nullopt;
  WorkerReceipt receipt{*result, std::nullopt};
  if (const std::string* ended = string_member(*result, "ended_at")) {
    if (auto ms = parse_native_timestamp(*ended)) receipt.ended_ms = *ms;
  }
  return receipt;
}

bool is_nonnegative_finite(const json::Value* value) noexcept {
  if (value == nullptr || !value->is_number()) return false;
  const double v = *value->as_f64();
  // NaN passes the second test, so isfinite is what refuses it. Negative zero is accepted.
  return std::isfinite(v) && !(v < 0.0);
}

std::optional<std::uint64_t> count_value(const json::Value* value) noexcept {
  if (value == nullptr || value->kind() != json::Value::Kind::U64) return std::nullopt;
  const std::uint64_t v = *value->as_u64();
  // The largest accepted count is one below the signed 64-bit maximum: 9223372036854775806 passes
  // and 9223372036854775807 gives nothing.
  if (v > 9'223'372'036'854'775'806ULL) return std::nullopt;
  return v;
}

}  // namespace tessor_tui::local_progress
