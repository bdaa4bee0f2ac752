/*
 * Parses the sk_stage4 command line into Stage4Options and holds the tool's help, version and ABI
 * texts. Parsing keeps the window times, accumulation and archive as plain text; archive_root,
 * parse_accumulation_option and stage4_window turn them into usable values when a command asks. A
 * bad count therefore fails during parsing, while a bad accumulation token fails only once a
 * command such as list or fetch runs.
 */
#include <algorithm>
#include <array>

#include "base/num.hpp"
#include "net/endpoints.hpp"
#include "net/redact.hpp"
#include "sk_obs/stage4/commands.hpp"

namespace sk_obs::stage4 {
namespace {

ObsError usage_error(std::string text) { return obs_error(ObsErrorKind::Usage, std::move(text)); }

}  // namespace

// Built on each call and returned by value, since the default archive is looked up at run time. It
// goes through redact_url before it is shown.
std::string usage_text() {
  return "usage: sk_stage4 <list|fetch|decode|grid|verify> [OPTIONS]\n"
         "       sk_stage4 --version | --help | --abi\n"
         "\n"
         "  list     report the Stage-IV objects a window resolves to, moving no payload\n"
         "  fetch    download those objects and print a sha256 per file\n"
         "  decode   turn one object into a `nimbra-obs.obs-grid.v1` pack, mm\n"
         "  grid     write the HRAP latitude/longitude once as a `nimbra-obs.obs-geo.v1`\n"
         "  verify   re-read a pack and re-prove its header, index and payload digest\n"
         "\n"
         "archive options\n"
         "  --archive URL           default: " +
         net::redact_url(net::endpoints::iem_archive()) +
         "\n"
         "                          (anonymous; the NCEP pcpanl production directory\n"
         "                          keeps only ~2 weeks and cannot serve a hindcast,\n"
         "                          and NCAR RDA ds507.5 needs a registered account)\n"
         "  --accumulation TOKEN    01h (default), 06h or 24h\n"
         "  --start TIME            window start, 2024-05-21T00:00:00Z or 20240521T000000\n"
         "  --end TIME              window end (inclusive)\n"
         "  --limit N               keep at most the first N objects\n"
         "  --cache DIR             object cache root (default ./.sk-obs-cache)\n"
         "  --no-cache              always re-download, never read the cache\n"
         "  --out PATH              decode/grid: the pack file\n"
         "\n"
         "decode options\n"
         "  --file FILE             one archived object on disk\n"
         "  --allow-missing-value-management\n"
         "                          decode a message whose data representation template\n"
         "                          sets missing-value management. OFF by default: the\n"
         "                          GRIB2 decoder does not read those octets,\n"
         "                          so such a message decodes to plausible nonsense\n"
         "                          rather than to an error, and every archived object\n"
         "                          measured leaves them zero\n"
         "\n"
         "verify options\n"
         "  --pack FILE             the pack to re-prove (--file and --out accepted too)\n";
}

std::string version_text() { return "sk_stage4 " + std::string(kVersion) + "\n"; }

std::string abi_text() {
  return "nimbra-obs.stage4-fetch.v1\taccumulation\twindow\tarchive\tfiles\tbytes\tsha256\tnimbra-obs.obs-grid.v1\t"
         "precipitation_accumulation\tmm\n";
}

std::expected<Stage4Options, ObsError> parse_stage4_options(std::span<const std::string> args) {
  // --limit has no test of its own below, as the last `else` handles it. A name added here without
  // a branch would therefore have its value parsed as a count. The two switches are absent because
  // they take no value.
  static constexpr std::array<std::string_view, 9> kValued{"--archive", "--accumulation", "--start", "--end", "--limit",
                                                           "--cache",   "--out",          "--file",  "--pack"};
  Stage4Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Switches are handled before the value lookup and use up one argument only, so `--no-cache
    // --limit 3` still reads 3 as the limit.
    if (a == "--no-cache") {
      o.no_cache = true;
      continue;
    }
    if (a == "--allow-missing-value-management") {
      o.allow_missing_value_management = true;
      continue;
    }
    if (std::find(kValued.begin(), kValued.end(), a) == kValued.end())
      return std::unexpected(usage_error("unknown option " + a + "\n\n" + usage_text()));
    if (i + 1 >= args.size()) return std::unexpected(usage_error(a + " needs a value"));
    // Moves past the value so that the loop continues at the next name. A value that looks like an
    // option is taken as it stands, and a repeated option keeps its last value.
    const std::string& v = args[++i];
    if (a == "--archive") {
      o.archive = v;
    } else if (a == "--accumulation") {
      o.accumulation = v;
    } else if (a == "--start") {
      o.start = v;
    } else if (a == "--end") {
      o.end = v;
    } else if (a == "--cache") {
      o.cache = std::filesystem::path(v);
    } else if (a == "--out") {
      o.out = std::filesystem::path(v);
    } else if (a == "--file") {
      o.file = std::filesystem::path(v);
    } else if (a == "--pack") {
      o.pack = std::filesystem::path(v);
    } else {
      // Reached only for --limit, because every other name in kValued has a branch above.
      auto n = base::num::parse_u64(v);
      if (!n) return std::unexpected(usage_error("--limit expects a count, got " + v));
      o.limit = *n;
    }
  }
  return o;
}

std::string archive_root(const Stage4Options& o) {
  // Trailing slashes are removed because the URL builders add their own: `root//` becomes `root`,
  // which gives `root/2024/05/21/stage4/` for a day index. The same trimmed text appears as
  // `archive` in the list and fetch records.
  std::string root = o.archive ? *o.archive : net::endpoints::iem_archive();
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::expected<Stage4Accumulation, ObsError> parse_accumulation_option(const Stage4Options& o) {
  // Without the option the first table entry is used, which the help text gives as 01h, so
  // reordering the table would change the default.
  if (!o.accumulation) return STAGE4_ACCUMULATIONS[0];
  auto a = find_accumulation(*o.accumulation);
  // The token must match exactly: `06h` is accepted and `6h` is not. The error names the accepted
  // tokens, so kAccumulationTokens has to follow the table.
  if (!a) {
    return std::unexpected(usage_error("--accumulation " + *o.accumulation +
                                       " is not one the archive publishes; expected one of " +
                                       std::string(kAccumulationTokens)));
  }
  return *a;
}

std::expected<TimeWindow, ObsError> stage4_window(const Stage4Options& o) {
  // Passes both texts on unparsed, so list and fetch read the window by the same rules.
  return parse_window_options(o.start, o.end);
}

}  // namespace sk_obs::stage4
