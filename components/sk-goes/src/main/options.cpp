/*
 * Turns the arguments after the subcommand into a GoesToolOptions value and holds the tool's help,
 * version and schema texts. An option name is looked up in a table that yields an enumerator, and
 * a switch on that enumerator stores the value, parsing it first where it is a number or a window.
 * Syntax is judged here; whether an option is required, or fits with the others, is left to the
 * commands that read the result. The first error ends parsing and is returned as message text.
 */
#include "sk_goes/main/options.hpp"

#include <utility>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"

namespace sk_goes {
namespace {

// Printed verbatim: the raw string opens directly after its delimiter, so there is no leading
// blank line, and it ends with a newline. Some defaults described here are set in code elsewhere
// and must change together with it: mode 6 in checked_request and the cache root in
// run_goes_fetch. The mask 88 is the sum 8 + 16 + 64, so a flag word of 256 or 512 shares no bit
// with it, while 24 shares two.
constexpr std::string_view kUsage = R"(usage: sk_goes <list|fetch|cwp|cloud-top|verify> [OPTIONS]
       sk_goes --version | --help | --abi

  list       report the ABI L2 cloud granules that a (satellite, sector, product
             set, window) resolves to, grouped into scans; moves no payload
  fetch      download the granules of the complete scans into the
             content-addressed cache and print a fetch record
  cwp        decode one scan's COD + CPS + ACTP trio, derive cloud water path
             and write a CWP pack (the 2 km pack)
  cloud-top  decode the same scan's ACHA / CTP and write a cloud-top pack (the
             10 km pack)
  verify     re-read either pack and re-prove its header, schema and payload
             digest

two packs per scan, deliberately:
  COD/CPS/ACTP come on the 2 km fixed grid (2500 x 1500 at CONUS) and ACHA/CTP
  on the 10 km grid (500 x 300). Every plane of a pack is bit-identically on the
  grid it states, so `cwp` refuses a mixed-grid pack, naming both shapes, and
  the vertical-placement fields get their own pack. No upsampling happens in
  this tool; the join happens at the consumer. Both packs carry the same
  (satellite, sector, scan_start) triple as the pairing key, and
  `cloud-top --pairs-with` additionally pins the CWP pack's payload digest.

acquisition options (list, fetch):
  --satellite ID      G16 / G17 / G18 / G19 (data, not a gate); selects the
                      satellite's anonymous public open-data bucket unless
                      --bucket overrides it
  --sector TOKEN      C (CONUS), F (full disk), M1, M2; NOAA publishes no
                      mesoscale COD or CTP, so a meso request naming either is
                      refused rather than silently listing nothing
  --products LIST     comma-separated family tokens: COD,CPS,ACTP and
                      optionally ACHA,CTP (also ACM); required, because the
                      product set defines what makes a scan complete, so it is
                      never guessed
  --start TIME        window start, 2026-08-04T18:00:00Z or 20260804T180000
  --end TIME          window end (inclusive)
  --bucket NAME       override the satellite's open-data bucket
  --mode N            ABI scan mode token in the key prefix (default 6; 3 is the
                      contingency mode)

fetch options:
  --cache DIR         object cache root (default: <out>/.cache, else
                      ./.sk-goes-cache); layout <cache>/satellite/<bucket>/<key>
  --no-cache          always re-download, never read the cache
  --out DIR           also publish each granule there under its plain object
                      file name
  --limit-scans N     keep at most the first N complete scans in the window
  --complete-only     refuse the whole run if any scan in the window misses a
                      requested product, naming the scan times and the missing
                      products; without it an incomplete scan is reported and
                      skipped, and only complete scans are downloaded

reading the DQF plane: index it over the WHOLE pack:
  The _dqf planes are full-grid planes: index them over every pixel of the
  pack, never over the surviving-CWP mask. NaN DQF pixels (the flag itself was
  fill) must be masked with a finiteness test before reading bits, because
  converting NaN to a 16-bit integer silently gives garbage; dqf_missing in the
  metadata counts exactly those pixels (the measured CONUS scan had 47,162).

pairing a WINDOWED pack (nested campaigns):
  1. sk_goes cwp --cod C.nc --cps P.nc --actp A.nc --window XS,XC,YS,YC
         --out nest.goespack
  2. sk_goes cloud-top --acha H.nc --ctp T.nc --pairs-with nest.goespack
         --out nest.cloudtop.goespack
  This order matters: the sibling block can only pin a pack that already
  exists, and a sibling that pins the full-sector pack does not match a
  windowed one. The cloud-top pack stays full-sector unless given its own
  --window, because a 2 km window has no exact 10 km counterpart (512 two-km
  columns is 102.4 ten-km columns). docs/sk_goes.md works an example through.

per-pixel DQF planes (schema v2, 2026-08-06):
  Both packs carry one <product>_dqf plane per source granule, holding the DQF
  exactly as published and ungated, appended after every v1 plane so that no
  existing plane index moves. They are stored as "<f4", which is lossless for a
  16-bit flag word; NaN means the DQF pixel was itself fill or out of range.
  Each sources row names its plane in dqf_plane. v1 carried only the counts and
  the condemn mask, which cannot recover the thin (256) and thick (512) DCOMP
  bits that the condemn mask does not gate.

cwp options (planes: cwp, phase, cod, cps, lat, lon, then the _dqf planes):
  --cod FILE, --cps FILE, --actp FILE
                      the ABI-L2-COD, -CPS, -ACTP granule (required for cwp)
  --acha FILE, --ctp FILE
                      accepted, and refused with both grid shapes wherever the
                      granule is not on the trio's grid (at CONUS it never is);
                      use cloud-top instead
  --out FILE          pack destination (required)
  --window XS,XC,YS,YC
                      decode only this fixed-grid window (x start, x count,
                      y start, y count), the same window for every product,
                      recorded in the pack

cloud-top options (planes: cloud_top_height_m, cloud_top_pressure_hpa, lat,
lon, then the _dqf planes):
  --acha FILE, --ctp FILE
                      adds the cloud_top_height_m / cloud_top_pressure_hpa
                      plane; at least one is required; given both they must
                      share one scan and one grid
  --out FILE          pack destination (required)
  --pairs-with FILE   the CWP pack of the same scan; its scan identity is
                      checked and its payload digest recorded
  --window XS,XC,YS,YC
                      a window into this pack's own grid, not comparable with a
                      CWP window

DQF gating (both pack subcommands):
  Every granule is gated by its product's default DQF rule: enumerated (good is
  exactly DQF == 0) for ACHA/ACM/ACTP/CTP, and the measured DCOMP bitfield mask
  88 (snow/sea-ice 8, twilight 16, sun glint 64, plus any fill DQF) for
  COD/CPS. The rule name and condemn mask are recorded per product in the pack;
  the ice and mixed-phase CWP coefficients are provisional and the pack says
  so. Neither subcommand resamples anything.

verify options:
  --pack FILE         the pack to re-prove (--out accepted too); the family is
                      read from the pack's own schema, not from its file name;
                      every version ever written (v1 and v2) is read; the
                      receipt reports per_pixel_dqf, false for a v1 pack
)";

// One enumerator per option name. A new option needs an enumerator, a row in kOptions, a case in
// parse_goes_options and an entry in the usage text; without the row it is refused as unknown.
enum class Slot : std::uint8_t {
  Satellite,
  Sector,
  Products,
  Start,
  End,
  Bucket,
  Mode,
  Cache,
  NoCache,
  Out,
  LimitScans,
  CompleteOnly,
  Cod,
  Cps,
  Actp,
  Acha,
  Ctp,
  Window,
  PairsWith,
  Pack,
};

// Names include the leading dashes and are compared whole, so abbreviations and the form
// --out=FILE are not recognised. The rows can stand in any order, as each name occurs once.
constexpr std::pair<std::string_view, Slot> kOptions[] = {
    {"--satellite", Slot::Satellite},
    {"--sector", Slot::Sector},
    {"--products", Slot::Products},
    {"--start", Slot::Start},
    {"--end", Slot::End},
    {"--bucket", Slot::Bucket},
    {"--mode", Slot::Mode},
    {"--cache", Slot::Cache},
    {"--no-cache", Slot::NoCache},
    {"--out", Slot::Out},
    {"--limit-scans", Slot::LimitScans},
    {"--complete-only", Slot::CompleteOnly},
    {"--cod", Slot::Cod},
    {"--cps", Slot::Cps},
    {"--actp", Slot::Actp},
    {"--acha", Slot::Acha},
    {"--ctp", Slot::Ctp},
    {"--window", Slot::Window},
    {"--pairs-with", Slot::PairsWith},
    {"--pack", Slot::Pack},
};

// Splits at commas, trims each field and converts the four of them to x start, x count, y start
// and y count: "0, 512, 100, 256" gives {0, 512, 100, 256}. Whether the window fits the grid
// cannot be judged here, as no file has been opened.
std::expected<std::array<std::uint64_t, 4>, std::string> parse_window(const std::string& value) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    // Each pass takes the text from at up to the next comma, or to the end when there is none. An
    // empty field is kept, so 1,2,,4 counts as four fields and the 4 stays in fourth place.
    const std::size_t comma = value.find(',', at);
    fields.push_back(base::utf8::trim(
        std::string_view(value).substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // An empty value still yields one empty field, so the count reported is 1 and not 0.
  if (fields.size() != 4) {
    return std::unexpected("--window expects X_START,X_COUNT,Y_START,Y_COUNT, got " + quote_text(value) + " (" +
                           std::to_string(fields.size()) + " field(s), not 4)");
  }
  std::array<std::uint64_t, 4> w{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = base::num::parse_u64(fields[i]);
    if (!n)
      return std::unexpected("--window component " + quote_text(fields[i]) + " is not a non-negative whole number");
    w[i] = *n;
  }
  // Both counts must be positive; a start of 0 is valid and means the first column or row.
  if (w[1] == 0 || w[3] == 0) {
    return std::unexpected("--window " + quote_text(value) + " selects no pixels: X_COUNT=" + std::to_string(w[1]) +
                           " Y_COUNT=" + std::to_string(w[3]));
  }
  return w;
}

}  // namespace

// The string is built on the first call and lives until the program ends, so the returned
// reference stays valid for callers that keep it.
const std::string& goes_usage_text() {
  static const std::string text(kUsage);
  return text;
}

std::string goes_version_line() { return "sk_goes " + std::string(kGoesToolVersion) + "\n"; }

// Tab-separated schema names on one line. The fetch name must match the one in write_fetch_record,
// which writes it as its own literal.
std::string goes_abi_line() {
  return "nimbra-obs.goes-fetch.v1\tnimbra-obs.goes-cwp.v2\tnimbra-obs.goes-cloudtop.v2\n";
}

// The option, time and subcommand errors quote the user's text through this one function, so they
// look alike.
std::string quote_text(std::string_view text) { return base::debug_quote(text); }

// args starts after the subcommand. An option given twice keeps its last value, and nothing here
// ties an option to a subcommand: list with --cod parses, and the value is simply carried in the
// result.
std::expected<GoesToolOptions, std::string> parse_goes_options(std::span<const std::string> args) {
  GoesToolOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    std::optional<Slot> slot;
    for (const auto& [text, s] : kOptions)
      if (text == name) slot = s;
    if (!slot) return std::unexpected("unknown option " + quote_text(name) + "\n\n" + goes_usage_text());
    // The two switches are handled before the test for a value, so they may come last and do not
    // swallow the argument after them.
    if (*slot == Slot::NoCache) {
      o.no_cache = true;
      continue;
    }
    if (*slot == Slot::CompleteOnly) {
      o.complete_only = true;
      continue;
    }
    if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
    // Advancing i consumes the value, so the loop continues at the next option name. Whatever
    // follows is taken as the value, even when it starts with dashes: --out --no-cache stores
    // --no-cache as the output path.
    const std::string& value = args[++i];
    switch (*slot) {
      case Slot::Satellite:
        o.satellite = value;
        break;
      case Slot::Sector:
        o.sector = value;
        break;
      case Slot::Products:
        o.products = value;
        break;
      case Slot::Start:
        o.start = value;
        break;
      case Slot::End:
        o.end = value;
        break;
      case Slot::Bucket:
        o.bucket = value;
        break;
      case Slot::Mode: {
        // The number is stored without comparing it with known scan modes; when the option is
        // absent the field stays empty and checked_request uses 6.
        auto m = base::num::parse_u8(value);
        if (!m) return std::unexpected("--mode expects an ABI scan mode token, got " + quote_text(value));
        o.mode = *m;
        break;
      }
      case Slot::Cache:
        o.cache = value;
        break;
      case Slot::Out:
        o.out = value;
        break;
      case Slot::LimitScans: {
        auto n = base::num::parse_u64(value);
        if (!n) return std::unexpected("--limit-scans expects a count, got " + quote_text(value));
        // Refusing zero here lets run_goes_fetch conclude that an empty selection means no
        // complete scan was found.
        if (*n == 0) return std::unexpected(std::string("--limit-scans must be at least 1; zero scans is not a fetch"));
        o.limit_scans = *n;
        break;
      }
      case Slot::Cod:
        o.cod = value;
        break;
      case Slot::Cps:
        o.cps = value;
        break;
      case Slot::Actp:
        o.actp = value;
        break;
      case Slot::Acha:
        o.acha = value;
        break;
      case Slot::Ctp:
        o.ctp = value;
        break;
      case Slot::Window: {
        auto w = parse_window(value);
        if (!w) return std::unexpected(std::move(w.error()));
        o.window = *w;
        break;
      }
      case Slot::PairsWith:
        o.pairs_with = value;
        break;
      case Slot::Pack:
        o.pack = value;
        break;
      // Not reached, since both switches were handled above; listing them keeps the switch
      // complete, so a compiler can warn about a newly added enumerator.
      case Slot::NoCache:
      case Slot::CompleteOnly:
        break;
    }
  }
  return o;
}

}  // namespace sk_goes
