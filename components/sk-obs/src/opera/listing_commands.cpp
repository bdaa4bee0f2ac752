// coverage, nearest and fetch of sk_opera, and the program's run.
#include <array>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "base/text/debug_quote.hpp"
#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/opera/coverage.hpp"
#include "sk_obs/opera/opera_main.hpp"
#include "sk_obs/tool_run.hpp"

namespace sk_obs::opera {
namespace {

// Lists the frames of a time window, picks the one nearest to an instant, downloads them, and
// routes all six subcommands of the tool. Coverage, nearest and fetch each validate their options,
// obtain a listing, and build a JSON record that starts with the same head and window. Decode,
// grid and verify are reached through thin adapters that convert the options. opera_main hands the
// parser and the command table to run_tool. Commands return either the finished text or an
// ObsError, and print nothing themselves.
ObsError listing_error(ObsErrorKind kind, std::string text) { return obs_error(kind, std::move(text)); }

void serialize_window(json::Writer& w, const OperaWindow& window) {
  w.key("window");
  w.begin_object();
  w.key("collection");
  w.string(window.collection);
  w.key("datetime_range");
  w.string(window.datetime_range);
  w.key("start");
  w.string(window.start);
  w.key("end");
  w.string(window.end);
  w.end_object();
}

void write_window(json::Writer& w, Instant start, Instant end, std::string_view range) {
  serialize_window(w, make_opera_window(start, end, std::string(range)));
}

// Writes one frame as a complete object, used both as an element of the coverage array and as the
// single "frame" member of nearest.
void write_frame_link(json::Writer& w, const CoverageFrame& frame) {
  const FrameReportEntry f = frame_report_entry(frame);
  w.begin_object();
  w.key("href");
  w.string(f.href);
  w.key("filename");
  w.string(f.filename);
  w.key("valid_time");
  w.string(f.valid_time);
  w.key("length_bytes");
  // An unknown length is written as null, so a reader can tell it from a length of zero.
  if (f.length_bytes) {
    w.u64(*f.length_bytes);
  } else {
    w.null();
  }
  w.end_object();
}

// Leaves the object open: the caller adds its members and must call end_object itself.
void write_record_head(json::Writer& w, std::string_view schema, std::string_view status) {
  w.begin_object();
  w.key("schema");
  w.string(schema);
  w.key("status");
  w.string(status);
}

// A name that lands inside the output directory and nowhere else.
bool is_plain_file_name(std::string_view name) {
  // Separators and the colon are refused anywhere in the name, so "a/b.h5" and "C:x.h5" both fail,
  // while dots inside a name such as "a..h5" pass.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

struct FetchedFrame {
  // Borrowed from the listing's frames, not owned. The listing has to outlive this struct and its
  // vector must not be changed meanwhile.
  const CoverageFrame* frame = nullptr;
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
  Instant fetched_at;
};

// Gets one frame, writes it under its own name in out and describes the result. The frame must be
// an element that outlives the call, because its address is kept in the result.
std::expected<FetchedFrame, ObsError> fetch_one_frame(const CoverageFrame& frame, const std::filesystem::path& out) {
  // The name is checked before anything is downloaded.
  if (!is_plain_file_name(frame.filename)) {
    return std::unexpected(listing_error(
        ObsErrorKind::Input, "the coverage document offered a frame named " + base::debug_quote(frame.filename) +
                                 ", which is not one ordinary file name; refusing rather than writing bytes outside " +
                                 base::fs::display_path(out)));
  }
  auto bytes = parse_opera_frame_url(frame.href);
  if (!bytes) {
    return std::unexpected(listing_error(
        bytes.error().kind, "cannot download " + base::debug_escape(frame.href) + ": " + bytes.error().message()));
  }
  const auto target = out / frame.filename;
  // The bytes go through a temporary sibling whose name carries the process id, so the target name
  // does not show a half-written frame.
  if (auto written =
          base::fs::atomic_write_bytes(target, *bytes, base::fs::pid_temp_sibling(target), base::fs::Parents::Create);
      !written) {
    return std::unexpected(listing_error(
        ObsErrorKind::Storage, "cannot write " + base::fs::display_path(target) + ": " + written.error().os_text()));
  }
  // Size and digest are taken from the bytes in memory that were just written, not from the length
  // the listing advertised.
  FetchedFrame f{&frame, absolute_path(target), bytes->size(), digest_sha256_hex(*bytes), {}};
  // Stamped after the write has succeeded, so it marks the end of the fetch for this frame.
  f.fetched_at = base::time::now();
  return f;
}

// matched_frames counts the whole listing, while files holds just what was downloaded. With 10
// matches and a limit of 3 the record says 10 and lists 3.
std::string write_opera_fetch_record(const OperaListing& listing, Instant start, Instant end,
                                     const std::filesystem::path& out, const std::vector<FetchedFrame>& files) {
  auto w = record_writer();
  write_record_head(w, "nimbra-obs.opera-fetch.v1", "READY");
  write_window(w, start, end, listing.range);
  w.key("matched_frames");
  w.u64(listing.frames.size());
  w.key("out_dir");
  w.string(base::fs::display_path(out));
  w.key("files");
  w.begin_array();
  std::uint64_t total = 0;
  for (const auto& f : files) {
    w.begin_object();
    w.key("href");
    w.string(f.frame->href);
    w.key("path");
    w.string(f.path);
    w.key("filename");
    w.string(f.frame->filename);
    w.key("valid_time");
    w.string(format_utc_naive(f.frame->valid_time));
    w.key("bytes");
    w.u64(f.bytes);
    w.key("sha256");
    w.string(f.sha256);
    w.key("fetched_at");
    w.string(format_utc_naive(f.fetched_at));
    w.end_object();
    // Sums the bytes received, whereas the coverage total adds up advertised lengths; the two can
    // differ.
    total += f.bytes;
  }
  w.end_array();
  w.key("total_bytes");
  w.u64(total);
  w.end_object();
  return w.take();
}

// The limit can only shorten the list: 3 of 10 gives 3, 20 of 10 gives 10. The minimum is taken in
// 64 bits before the cast, so a huge limit cannot wrap.
std::size_t kept_count(const OperaOptions& o, std::size_t listed) {
  return o.limit ? static_cast<std::size_t>(std::min<std::uint64_t>(*o.limit, listed)) : listed;
}

}  // namespace

// An empty result is a normal answer here, with status EMPTY, whereas nearest and fetch treat it
// as an error. A limit of 0 also gives EMPTY, even when matched_frames is above zero.
std::expected<std::string, ObsError> run_opera_coverage(const OperaOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(const auto window, parse_window_options(o.start, o.end));
  TESSOR_ASSIGN_OR_RETURN(const auto listing, list_opera_frames(window.start, window.end));
  const std::size_t kept = kept_count(o, listing.frames.size());
  auto w = record_writer();
  write_record_head(w, "nimbra-obs.opera-coverage.v1", kept > 0 ? "READY" : "EMPTY");
  write_window(w, window.start, window.end, listing.range);
  w.key("matched_frames");
  w.u64(listing.frames.size());
  std::uint64_t total = 0;
  // A frame of unknown length adds nothing, so the total is a lower bound: 100, unknown and 50
  // give 150.
  for (std::size_t i = 0; i < kept; ++i) total += listing.frames[i].length_bytes.value_or(0);
  w.key("total_bytes");
  w.u64(total);
  w.key("frames");
  w.begin_array();
  for (std::size_t i = 0; i < kept; ++i) write_frame_link(w, listing.frames[i]);
  w.end_array();
  w.end_object();
  return w.take() + "\n";
}

// Searches from valid_time minus the window to valid_time plus the window, and reports the closest
// frame with its signed offset.
std::expected<std::string, ObsError> run_opera_nearest(const OperaOptions& o) {
  if (!o.valid_time) return std::unexpected(listing_error(ObsErrorKind::Usage, "--valid-time is required"));
  TESSOR_ASSIGN_OR_RETURN(const Instant v, parse_utc_time(*o.valid_time));
  const std::int64_t w = o.window_seconds.value_or(kDefaultOperaWindowSeconds);
  // Both ends must be instants of the calendar the records write.
  Instant lower = v, upper = v;
  // The order matters. The first test keeps w * 1000 within 64 bits, the builtins report overflow
  // by returning true, and the ends are formatted only once both are known to be valid numbers.
  const bool spans = w <= std::numeric_limits<std::int64_t>::max() / 1000 &&
                     !__builtin_sub_overflow(v.unix_s, w, &lower.unix_s) &&
                     !__builtin_add_overflow(v.unix_s, w, &upper.unix_s) && base::time::format_naive(lower) &&
                     base::time::format_naive(upper);
  if (!spans) {
    return std::unexpected(listing_error(ObsErrorKind::Usage, "--window-seconds " + std::to_string(w) + " around " +
                                                                  format_utc_naive(v) +
                                                                  " reaches past the calendar's range"));
  }
  TESSOR_ASSIGN_OR_RETURN(const auto listing, list_opera_frames(lower, upper));
  if (listing.frames.empty()) {
    return std::unexpected(listing_error(
        ObsErrorKind::Input, "no OPERA composite within " + std::to_string(w) + " s of " + format_utc_naive(v) +
                                 "; refusing rather than reaching further, because a distant frame scored as "
                                 "coincident is a wrong number that looks like a right one"));
  }
  // Times on both sides are whole seconds (names carry whole minutes, the
  // accepted time texts no fraction); the earlier frame wins a tie.
  const auto offset = [&](const CoverageFrame& f) { return f.valid_time.unix_s - v.unix_s; };
  const auto distance = [&](const CoverageFrame& f) { return offset(f) < 0 ? -offset(f) : offset(f); };
  std::size_t best = 0;
  for (std::size_t i = 1; i < listing.frames.size(); ++i) {
    // The strict comparison keeps the first of two equal distances, so the tie rule relies on the
    // listing being in ascending time. For 12:07:30 with frames at 12:00 and 12:15 both are 450 s
    // away, and 12:00 stays.
    if (distance(listing.frames[i]) < distance(listing.frames[best])) best = i;
  }
  auto wr = record_writer();
  write_record_head(wr, "nimbra-obs.opera-nearest.v1", "READY");
  write_window(wr, lower, upper, listing.range);
  wr.key("requested_valid_time");
  wr.string(format_utc_naive(v));
  wr.key("window_seconds");
  wr.i64(w);
  wr.key("offset_seconds");
  wr.i64(offset(listing.frames[best]));
  wr.key("candidates");
  wr.u64(listing.frames.size());
  wr.key("frame");
  write_frame_link(wr, listing.frames[best]);
  wr.end_object();
  return wr.take() + "\n";
}

// Downloads the kept frames one after another and writes the record only when all of them have
// succeeded.
std::expected<std::string, ObsError> run_opera_fetch(const OperaOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(const auto window, parse_window_options(o.start, o.end));
  if (!o.out)
    return std::unexpected(
        listing_error(ObsErrorKind::Usage, "--out is required (a directory for the downloaded frames)"));
  const std::filesystem::path& out = *o.out;
  std::error_code ec;
  // The directory is made before the listing is requested, so an unusable --out fails early. An
  // existing directory is not an error.
  std::filesystem::create_directories(out, ec);
  if (ec || !std::filesystem::is_directory(out)) {
    // When no error code was set but the path is still not a directory, ENOTDIR supplies the text
    // for the message.
    const int code = ec ? ec.value() : ENOTDIR;
    return std::unexpected(listing_error(
        ObsErrorKind::Storage, "cannot create " + base::fs::display_path(out) + ": " + base::fs::os_error_text(code)));
  }
  TESSOR_ASSIGN_OR_RETURN(const auto listing, list_opera_frames(window.start, window.end));
  const std::size_t kept = kept_count(o, listing.frames.size());
  // Reached for an empty listing and also for a limit of 0.
  if (kept == 0) {
    return std::unexpected(listing_error(ObsErrorKind::Input, "the OPERA collection offered no composite for " +
                                                                  format_utc_naive(window.start) + " .. " +
                                                                  format_utc_naive(window.end)));
  }
  std::vector<FetchedFrame> files;
  for (std::size_t i = 0; i < kept; ++i) {
    // The first failure ends the command without a record. Frames written before it stay in the
    // output directory.
    TESSOR_ASSIGN_OR_RETURN(auto f, fetch_one_frame(listing.frames[i], out));
    files.push_back(std::move(f));
  }
  return write_opera_fetch_record(listing, window.start, window.end, out, files) + "\n";
}

namespace {

// The table holds plain function pointers taking OperaOptions, so the three frame commands, which
// take FrameOptions, each need an adapter of this kind.
std::expected<std::string, ObsError> opera_decode_entry(const OperaOptions& o) {
  return run_opera_decode(frame_options(o));
}
std::expected<std::string, ObsError> opera_grid_entry(const OperaOptions& o) {
  return opera_grid_command(frame_options(o));
}
std::expected<std::string, ObsError> opera_verify_entry(const OperaOptions& o) {
  return verify_opera_pack(frame_options(o));
}

struct OperaCommandEntry {
  std::string_view name;
  std::expected<std::string, ObsError> (*run)(const OperaOptions&);
};

// The size has to match the rows. With fewer rows the array still compiles, but the remaining
// entries have an empty name and a null run pointer.
constexpr std::array<OperaCommandEntry, 6> kOperaCommands{{
    {"coverage", run_opera_coverage},
    {"nearest", run_opera_nearest},
    {"fetch", run_opera_fetch},
    {"decode", opera_decode_entry},
    {"grid", opera_grid_entry},
    {"verify", opera_verify_entry},
}};

std::string opera_usage_copy() { return opera_usage_text(); }

}  // namespace

OperaOutcome opera_main(std::span<const std::string> args) {
  static constexpr ToolTexts kTexts{"sk_opera", opera_usage_copy, opera_version_text, opera_abi_text, true};
  return run_tool(kTexts, args, parse_opera_options, kOperaCommands);
}

}  // namespace sk_obs::opera
