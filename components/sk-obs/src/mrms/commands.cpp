/*
 * Maps the sub-command names to their handlers and implements the archive queries list and nearest
 * and the pack check verify. mrms_main hands the command line to the shared run_tool together with
 * the option parser and the table; a handler then takes the parsed options and returns either
 * finished JSON text or an ObsError. The two queries check region, product and bucket before they
 * list the archive, and each failed step leaves the handler at once, so no partial record is
 * returned. The only state kept between calls is a pack index reader built on first use.
 */
#include "sk_obs/mrms/commands.hpp"

#include <array>
#include <limits>

#include "base/result.hpp"
#include "sk_obs/common.hpp"
#include "sk_obs/mrms/archive.hpp"
#include "sk_obs/mrms/decode.hpp"
#include "sk_obs/mrms/fetch.hpp"
#include "sk_obs/mrms/records.hpp"
#include "sk_obs/pack_verify.hpp"

namespace sk_obs::mrms {
namespace {

// Window arithmetic holds at most this many seconds (the largest signed
// 64-bit count of milliseconds).
constexpr std::int64_t kMaxWindowSeconds = std::numeric_limits<std::int64_t>::max() / 1000;

// The size is written out, so a new row needs it raised as well. Raising it without adding a row
// would still compile and leave a blank entry in the table.
constexpr std::array<MrmsCommandEntry, 6> kCommands{{
    {"list", run_mrms_list},
    {"nearest", run_mrms_nearest},
    {"fetch", run_mrms_fetch},
    {"decode", run_mrms_decode},
    {"grid", write_obs_geo_pack},
    {"verify", verify_obs_pack},
}};

}  // namespace

// The span views a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const MrmsCommandEntry> mrms_commands() { return kCommands; }

std::expected<std::string, ObsError> run_mrms_list(const MrmsOptions& o) {
  TESSOR_ASSIGN_OR_RETURN(const TimeWindow window, parse_window_options(o.start, o.end));
  const HttpAgent agent = build_http_agent();
  TESSOR_ASSIGN_OR_RETURN(const std::string region, mrms_region(o));
  TESSOR_ASSIGN_OR_RETURN(const std::string product, mrms_product(o));
  TESSOR_ASSIGN_OR_RETURN(const std::string bucket, mrms_bucket(o));
  TESSOR_ASSIGN_OR_RETURN(auto listed, list_mrms_objects(agent, bucket, region, product, window.start, window.end));
  // Counted before the cut below, so matched_frames tells what the window holds. With 30 matches
  // and --limit 5 the record says 30, lists 5 frames, and total_bytes sums those 5.
  const std::uint64_t matched = listed.size();
  if (o.limit && *o.limit < listed.size()) listed.resize(static_cast<std::size_t>(*o.limit));
  TESSOR_ASSIGN_OR_RETURN(const ArchiveWindow archive, build_archive_window(o, bucket, window.start, window.end));
  json::Writer w = record_writer();
  w.begin_object();
  w.key("schema");
  w.string("nimbra-obs.mrms-list.v1");
  w.key("status");
  // Judged after the cut, so --limit 0 gives EMPTY even beside a non-zero matched_frames.
  w.string(listed.empty() ? "EMPTY" : "READY");
  write_archive_window(w, archive);
  w.key("matched_frames");
  w.u64(matched);
  w.key("frames");
  w.begin_array();
  std::uint64_t total = 0;
  for (const auto& object : listed) {
    write_archive_entry(w, archive_entry_from_listed(object));
    total += object.size_bytes;
  }
  w.end_array();
  w.key("total_bytes");
  w.u64(total);
  w.end_object();
  return w.take() + "\n";
}

std::expected<std::string, ObsError> run_mrms_nearest(const MrmsOptions& o) {
  if (!o.valid_time) return std::unexpected(obs_error(ObsErrorKind::Usage, "--valid-time is required"));
  TESSOR_ASSIGN_OR_RETURN(const Instant t, parse_utc_time(*o.valid_time));
  // The option parser has already refused zero and negative values, so w is positive here and only
  // its upper bound is left to test.
  const std::int64_t w = o.window_seconds.value_or(kDefaultWindowSeconds);
  if (w > kMaxWindowSeconds) {
    return std::unexpected(obs_error(ObsErrorKind::Usage, "--window-seconds " + std::to_string(w) + " is beyond the " +
                                                              std::to_string(kMaxWindowSeconds) +
                                                              " seconds the window arithmetic holds"));
  }
  const Instant lower{t.unix_s - w, 0}, upper{t.unix_s + w, 0};
  if (t.unix_s < std::numeric_limits<std::int64_t>::min() + w ||
      t.unix_s > std::numeric_limits<std::int64_t>::max() - w || !base::time::is_representable(lower.unix_s) ||
      !base::time::is_representable(upper.unix_s)) {
    return std::unexpected(obs_error(
        ObsErrorKind::Usage,
        "--valid-time " + format_utc_naive(t) + " +/- " + std::to_string(w) + " s leaves the representable calendar"));
  }
  const HttpAgent agent = build_http_agent();
  TESSOR_ASSIGN_OR_RETURN(const std::string region, mrms_region(o));
  TESSOR_ASSIGN_OR_RETURN(const std::string product, mrms_product(o));
  TESSOR_ASSIGN_OR_RETURN(const std::string bucket, mrms_bucket(o));
  TESSOR_ASSIGN_OR_RETURN(const auto listed, list_mrms_objects(agent, bucket, region, product, lower, upper));
  // The result is an index into listed, not a copy of the entry, so listed must stay unchanged
  // until the record is filled.
  const auto chosen = nearest_object(listed, t);
  if (!chosen) {
    return std::unexpected(
        obs_error(ObsErrorKind::Input, "no MRMS frame within " + std::to_string(w) + " s of " + format_utc_naive(t) +
                                           "; refusing rather than reaching further, because a distant frame scored as "
                                           "coincident is a wrong number that looks like a right one"));
  }
  MrmsNearestRecord r;
  TESSOR_ASSIGN_OR_RETURN(r.window, build_archive_window(o, bucket, lower, upper));
  r.requested_valid_time = t;
  r.window_seconds = w;
  // Negative when the frame is earlier than the request: asking for 21:00:00 and getting the
  // 20:58:00 frame gives -120.
  r.offset_seconds = listed[*chosen].valid_time.unix_s - t.unix_s;
  r.candidates = listed.size();
  r.frame = archive_entry_from_listed(listed[*chosen]);
  return write_mrms_nearest_record(r) + "\n";
}

namespace {

// The MRMS tool reads grid and geolocation packs.
const PackIndexReader& mrms_pack_index() {
  // Built once, on the first verify, and handed out by reference afterwards; initialization of a
  // local static is thread-safe.
  static const PackIndexReader reader = grid_and_geo_index_reader(read_grid_pack_meta, read_geo_pack_meta);
  return reader;
}

constexpr std::string_view kVerifySchema = "nimbra-obs.mrms-verify.v1";

}  // namespace

std::expected<std::string, ObsError> verify_obs_pack(const MrmsOptions& o) {
  // The first option present wins, in the order --pack, --file, --out. All three have the same
  // type, so the reference binds to the member itself and nothing is copied.
  const auto& given = o.pack ? o.pack : o.file ? o.file : o.out;
  if (!given)
    return std::unexpected(obs_error(ObsErrorKind::Usage, "verify needs the pack path in --pack (or --file/--out)"));
  TESSOR_ASSIGN_OR_RETURN(const auto record, prove_obs_pack(given->native(), kVerifySchema, mrms_pack_index()));
  return serialize_pack_verify_record(record) + "\n";
}

// Proves bytes the caller already holds, under the same schema and index reader as the command.
// The record comes back without the final newline that the command adds for its output.
std::expected<std::string, ObsError> verify_obs_pack_bytes(const std::string& path, std::span<const std::byte> file) {
  TESSOR_ASSIGN_OR_RETURN(const auto record, prove_obs_pack_bytes(path, file, kVerifySchema, mrms_pack_index()));
  return serialize_pack_verify_record(record);
}

MrmsOutcome mrms_main(std::span<const std::string> args) {
  // usage_text returns a reference while the other two texts are returned by value; the lambda
  // copies it so that all three have the same form.
  static constexpr ToolTexts kTexts{"sk_mrms", [] { return usage_text(); }, version_text, abi_text};
  return run_tool(kTexts, args, parse_mrms_options, mrms_commands());
}

}  // namespace sk_obs::mrms
