/*
 * Turns the sk_opera command line into an OperaOptions value and holds the tool's help, version
 * and ABI texts. parse_opera_options walks the arguments as name and value pairs, checks each name
 * against one table, then stores or converts the value, and stops with a Usage error at the first
 * bad one. It does not check which options a command needs or which go together. frame_options
 * later copies out the part that describes one frame's files, box and no-echo value.
 */
#include "sk_obs/opera/options.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "sk_obs/bbox_option.hpp"

namespace sk_obs::opera {
namespace {

ObsError opera_usage_error(std::string text) { return obs_error(ObsErrorKind::Usage, std::move(text)); }

// Each name here needs its own branch in parse_opera_options: the last `else` there treats
// whatever is left as --bbox, so a name added only to this table would have its value parsed as a
// box.
constexpr std::array<std::string_view, 10> kOperaOptionNames{
    "--start", "--end",  "--valid-time", "--window-seconds", "--limit",
    "--out",   "--file", "--pack",       "--bbox",           "--no-echo-dbz"};

}  // namespace

// Built once on first use and returned by reference, so the unknown-option error can append it
// without rebuilding it.
const std::string& opera_usage_text() {
  static const std::string text =
      "usage: sk_opera <coverage|nearest|fetch|decode|grid|verify> [OPTIONS]\n"
      "       sk_opera --version | --help | --abi\n"
      "\n"
      "  coverage  report the ODIM frames a window resolves to, moving no payload\n"
      "  nearest   report the one frame nearest a valid time, refusing a distant match\n"
      "  fetch     download frames and print a fetch record with a sha256 per file\n"
      "  decode    turn one ODIM frame into a `nimbra-obs.obs-grid.v1` pack\n"
      "  grid      write the pack's latitude/longitude once, as a `nimbra-obs.obs-geo.v1`\n"
      "  verify    re-read a pack and re-prove its header, index and payload digest\n"
      "\n"
      "window options\n"
      "  --start TIME            window start, 2026-08-12T19:00:00Z or 20260812T190000\n"
      "  --end TIME              window end (inclusive)\n"
      "  --valid-time TIME       nearest: the instant to match\n"
      "  --window-seconds N      nearest: refuse a match further than this from\n"
      "                          --valid-time. Default 300 (the composite cadence\n"
      "                          measured live was one frame every 5 minutes)\n"
      "  --limit N               keep at most the first N frames\n"
      "  --out PATH              fetch: a directory. decode/grid: the pack file\n"
      "\n"
      "decode options\n"
      "  --file FILE             one ODIM HDF5 frame on disk\n"
      "  --bbox W,S,E,N          keep only cells inside this lon/lat box. Strongly\n"
      "                          advised: the published grid is 3800x4400, which is\n"
      "                          134 MB of float64 values per frame and 267 MB of\n"
      "                          coordinates\n"
      "  --no-echo-dbz VALUE     what an `undetect` no-echo cell is worth. Default -35\n"
      "\n"
      "verify options\n"
      "  --pack FILE             the pack to re-prove (--file and --out accepted too)\n";
  return text;
}

std::string opera_version_text() { return "sk_opera " + std::string(kOperaVersion) + "\n"; }

std::string opera_abi_text() {
  return "nimbra-obs.opera-fetch.v1\tcollection\twindow\tlinks\tbytes\tsha256\tnimbra-obs.obs-grid.v1\t"
         "composite_reflectivity\tdBZ\tno_coverage\tno_echo\tcorner_check\n";
}

// A repeated option overwrites the earlier value, so `--limit 5 --limit 2` leaves 2. Empty input
// returns the defaults of OperaOptions.
std::expected<OperaOptions, ObsError> parse_opera_options(std::span<const std::string> args) {
  OperaOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Checked before the missing-value test, so an unknown last argument is reported as unknown
    // and not as lacking a value.
    if (std::find(kOperaOptionNames.begin(), kOperaOptionNames.end(), name) == kOperaOptionNames.end())
      return std::unexpected(
          opera_usage_error("unknown option " + base::debug_quote(name) + "\n\n" + opera_usage_text()));
    if (i + 1 >= args.size()) return std::unexpected(opera_usage_error(name + " needs a value"));
    // Steps past the value so that the loop's own increment lands on the next name. The value is
    // taken as it stands: `--out --file` makes `--file` the output path.
    const std::string& v = args[++i];
    if (name == "--start") {
      o.start = v;
    } else if (name == "--end") {
      o.end = v;
    } else if (name == "--valid-time") {
      o.valid_time = v;
    } else if (name == "--out") {
      o.out = std::filesystem::path(v);
    } else if (name == "--file") {
      o.file = std::filesystem::path(v);
    } else if (name == "--pack") {
      o.pack = std::filesystem::path(v);
    } else if (name == "--limit") {
      // A leading minus is refused before parse_u64 sees it, so `-1` gets the count error whatever
      // that parser does with signs.
      const auto n = v.starts_with('-') ? std::nullopt : base::num::parse_u64(v);
      if (!n) return std::unexpected(opera_usage_error("--limit expects a count, got " + base::debug_quote(v)));
      o.limit = *n;
    } else if (name == "--window-seconds") {
      const auto n = base::num::parse_i64(v);
      if (!n)
        return std::unexpected(opera_usage_error("--window-seconds expects a count, got " + base::debug_quote(v)));
      if (*n < 1) return std::unexpected(opera_usage_error("--window-seconds must be positive"));
      o.window_seconds = *n;
    } else if (name == "--no-echo-dbz") {
      const auto n = base::num::parse_f64(v);
      if (!n) return std::unexpected(opera_usage_error("--no-echo-dbz expects a number, got " + base::debug_quote(v)));
      // NaN compares false with both bounds, so only the isfinite test stops it. Both ends are
      // included: -40 and 100 pass, -40.5 does not.
      if (!std::isfinite(*n) || *n < -40 || *n > 100)
        return std::unexpected(
            opera_usage_error("--no-echo-dbz " + base::debug_quote(v) + " is outside the seam's [-40, 100] dBZ bound"));
      o.no_echo_dbz = *n;
    } else {  // --bbox
      TESSOR_ASSIGN_OR_RETURN(
          const auto b, parse_bbox_option(v, BboxTextStyle{.quote_values = true, .numbers_before_finiteness = true}));
      o.bbox = LonLatBox{b[0], b[1], b[2], b[3]};
    }
  }
  return o;
}

// Filled by position, so this order has to follow the member order of FrameOptions. The first
// three all hold paths, which makes a swap among them easy to miss.
FrameOptions frame_options(const OperaOptions& o) { return FrameOptions{o.file, o.out, o.pack, o.bbox, o.no_echo_dbz}; }

}  // namespace sk_obs::opera
