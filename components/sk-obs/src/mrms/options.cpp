/*
 * Turns the argument list into MrmsOptions and supplies the help, version and ABI texts. The
 * parser walks the arguments once, keeping text values as given and converting and range-checking
 * numbers and the box on the spot. It does not know which command is running, so an absent option
 * simply stays empty and each command decides what it requires. Product, region and bucket should
 * be read through the mrms_ functions at the end, which apply the default and check the result.
 */
#include "sk_obs/mrms/options.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/result.hpp"
#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "net/s3.hpp"
#include "sk_obs/bbox_option.hpp"
#include "sk_obs/mrms/archive.hpp"

namespace sk_obs::mrms {
namespace {

ObsError usage_error(std::string text) { return obs_error(ObsErrorKind::Usage, std::move(text)); }

// Decimal floating point as the command line takes it.
std::optional<double> option_number(std::string_view text) { return base::num::parse_f64(text); }

// The four numbers keep the order of the help text: west, south, east, north. Trimming the pieces
// allows spaces after the commas.
std::expected<BBox, ObsError> parse_bbox(std::string_view value) {
  TESSOR_ASSIGN_OR_RETURN(const auto v, parse_bbox_option(value, BboxTextStyle{.trim_pieces = true}));
  return BBox{v[0], v[1], v[2], v[3]};
}

}  // namespace

const std::string& usage_text() {
  // Built once and returned by reference. The bucket is spliced in from its constant, but the
  // other defaults are plain text here, so a change to one of those constants must be repeated in
  // this string.
  static const std::string text =
      std::string(
          "usage: sk_mrms <list|nearest|fetch|decode|grid|verify> [OPTIONS]\n"
          "       sk_mrms --version | --help | --abi\n"
          "\n"
          "  list     report the MRMS objects a window resolves to, moving no payload\n"
          "  nearest  report the one object nearest a valid time, refusing a distant match\n"
          "  fetch    download objects and print a fetch record with a sha256 per file\n"
          "  decode   turn one archived object into a `nimbra-obs.obs-grid.v1` pack\n"
          "  grid     write the pack's latitude/longitude once, as a `nimbra-obs.obs-geo.v1`\n"
          "  verify   re-read a pack and re-prove its header, index and payload digest\n"
          "\n"
          "archive options\n"
          "  --bucket NAME           default: ") +
      std::string(kDefaultBucket) +
      " (anonymous list+get, probed\n"
      "                          2026-08-03 for keys from 2020 through 2026)\n"
      "  --region NAME           bucket top-level directory. Default: CONUS\n"
      "  --product NAME          default: MergedReflectivityQCComposite_00.50\n"
      "  --start TIME            window start, 2021-12-10T21:00:00Z or 20211210T210000\n"
      "  --end TIME              window end (inclusive)\n"
      "  --valid-time TIME       nearest: the instant to match\n"
      "  --window-seconds N      nearest: refuse a match further than this from\n"
      "                          --valid-time. Default 240 (the +/- 4 min the\n"
      "                          battery registers around each hourly valid time)\n"
      "  --limit N               keep at most the first N objects\n"
      "  --cache DIR             object cache root (default: <out>/.cache, else\n"
      "                          ./.sk-obs-cache)\n"
      "  --no-cache              always re-download, never read the cache\n"
      "  --out PATH              fetch: a directory. decode/grid: the pack file\n"
      "\n"
      "decode options\n"
      "  --file FILE             one archived object on disk (gzipped or plain)\n"
      "  --bbox W,S,E,N          keep only cells inside this lon/lat box. Strongly\n"
      "                          advised: the full CONUS grid is 7000x3500, which is\n"
      "                          196 MB of float64 values per frame\n"
      "  --no-echo-dbz VALUE     what a `-99` no-echo cell is worth. Default -35\n"
      "\n"
      "verify options\n"
      "  --pack FILE             the pack to re-prove (--file and --out accepted too)\n";
  return text;
}

std::string version_text() { return "sk_mrms " + std::string(kVersion) + "\n"; }

// One line of tab-separated names. They are literals, so a change to the quantity or unit written
// by the decode command has to be made here as well.
std::string abi_text() {
  return "nimbra-obs.mrms-fetch.v1\tproduct\twindow\tbucket\tfiles\tbytes\tsha256\tnimbra-obs.obs-grid.v1\t"
         "composite_reflectivity\tdBZ\n";
}

// Moves pos onto the value, so the caller's own increment then steps past it: for --limit 5 it
// enters at 0, returns the second argument and leaves pos at 1. The value is taken whatever it
// looks like, which is what lets --no-echo-dbz -35 work.
std::expected<std::string, ObsError> take_option_value(std::string_view option, std::span<const std::string> args,
                                                       std::size_t& pos) {
  ++pos;
  if (pos >= args.size()) return std::unexpected(usage_error(std::string(option) + " needs a value"));
  return args[pos];
}

// Stops at the first bad argument. An option given twice keeps the last value, and anything that
// is not a known option is refused, including a bare word.
std::expected<MrmsOptions, ObsError> parse_mrms_options(std::span<const std::string> args) {
  MrmsOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-cache") {
      o.no_cache = true;
      continue;
    }
    // This list and the chain of branches below must name the same options. A name missing here is
    // refused as unknown before its branch is reached, and one without a branch would be accepted
    // and its value dropped.
    static constexpr std::array<std::string_view, 14> kValued{
        "--bucket", "--region", "--product", "--start", "--end",  "--valid-time",  "--window-seconds",
        "--limit",  "--cache",  "--out",     "--file",  "--bbox", "--no-echo-dbz", "--pack"};
    if (std::find(kValued.begin(), kValued.end(), a) == kValued.end())
      return std::unexpected(usage_error("unknown option " + a + "\n\n" + usage_text()));
    auto value = take_option_value(a, args, i);
    if (!value) return std::unexpected(value.error());
    const std::string& v = *value;
    if (a == "--bucket") {
      o.bucket = v;
    } else if (a == "--region") {
      o.region = v;
    } else if (a == "--product") {
      o.product = v;
    } else if (a == "--start") {
      o.start = v;
    } else if (a == "--end") {
      o.end = v;
    } else if (a == "--valid-time") {
      o.valid_time = v;
    } else if (a == "--cache") {
      o.cache = std::filesystem::path(v);
    } else if (a == "--out") {
      o.out = std::filesystem::path(v);
    } else if (a == "--file") {
      o.file = std::filesystem::path(v);
    } else if (a == "--pack") {
      o.pack = std::filesystem::path(v);
    } else if (a == "--limit") {
      auto n = base::num::parse_u64(v);
      if (!n) return std::unexpected(usage_error("--limit expects a count, got " + v));
      o.limit = *n;
    } else if (a == "--window-seconds") {
      auto n = base::num::parse_i64(v);
      if (!n) return std::unexpected(usage_error("--window-seconds expects a count, got " + v));
      // run_mrms_nearest counts on a positive width and tests only the upper bound itself.
      if (*n <= 0) return std::unexpected(usage_error("--window-seconds must be positive"));
      o.window_seconds = *n;
    } else if (a == "--no-echo-dbz") {
      auto n = option_number(v);
      if (!n) return std::unexpected(usage_error("--no-echo-dbz expects a number, got " + v));
      // NaN would pass both comparisons, so finiteness is tested separately. Both ends are
      // allowed: -40 is accepted and -40.5 is refused.
      if (!std::isfinite(*n) || *n < -40 || *n > 100)
        return std::unexpected(usage_error("--no-echo-dbz " + v + " is outside the seam's [-40, 100] dBZ bound"));
      o.no_echo_dbz = *n;
    } else if (a == "--bbox") {
      auto b = parse_bbox(v);
      if (!b) return std::unexpected(b.error());
      o.bbox = *b;
    }
  }
  return o;
}

// The name becomes part of the archive's object keys, so it has to pass the key segment check. The
// default goes through the same check as a given value.
std::expected<std::string, ObsError> mrms_product(const MrmsOptions& o) {
  std::string p = o.product.value_or(std::string(kDefaultProduct));
  if (auto c = check_key_segment(p, "--product"); !c) return std::unexpected(c.error());
  return p;
}

std::expected<std::string, ObsError> mrms_region(const MrmsOptions& o) {
  std::string r = o.region.value_or(std::string(kDefaultRegion));
  if (auto c = check_key_segment(r, "--region"); !c) return std::unexpected(c.error());
  return r;
}

// The bucket as every observation tool takes it: white space trimmed, ASCII
// letters lower-cased, then held to the bucket-name rule.
std::expected<std::string, ObsError> mrms_bucket(const MrmsOptions& o) {
  // The checked name can differ from what was typed, so callers must use the returned string and
  // not o.bucket. A refusal arrives as plain text and is turned into a usage error here.
  auto checked = net::check_bucket_name(o.bucket.value_or(std::string(kDefaultBucket)));
  if (!checked) return std::unexpected(usage_error(std::move(checked.error())));
  return std::move(*checked);
}

}  // namespace sk_obs::mrms
