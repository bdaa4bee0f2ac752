// Processing options, filters, the product plan and the profile suffix.
#include "sk_reruraro/process/wrf_process.hpp"

#include <algorithm>

#include "base/hash/fnv.hpp"
#include "json/writer.hpp"
#include "morvent/variables.hpp"
#include "skarvel/selector_json.hpp"

namespace sk_reruraro {

// Each row pairs the key a user may filter by with the name the field is stored under. Both reach
// product_filter_keys, so "slp" and "mslp" select the same row.
const std::array<CoreFieldRow, 14> CORE_FIELD_CATALOG{{
    {"terrain", "orography"},
    {"t2", "temperature_2m"},
    {"dp2m", "dewpoint_2m"},
    {"rh2m", "relative_humidity_2m"},
    {"U10", "u_10m"},
    {"V10", "v_10m"},
    {"wspd10", "wind_speed_10m"},
    {"slp", "mslp"},
    {"PSFC", "surface_pressure"},
    {"pw", "pwat"},
    {"maxdbz", "composite_reflectivity"},
    {"reflectivity_1km", "reflectivity_1km"},
    {"UP_HELI_MAX", "updraft_helicity_2to5km"},
    {"apcp", "apcp"},
}};

// The plan adds these five as one block, without consulting the only and skip lists.
const std::array<std::string_view, 5> ISO_VOLUME_NAMES{"temperature_iso", "dewpoint_iso", "u_iso", "v_iso",
                                                       "height_iso"};

// These names go through derived_name before planning, and they are filtered in the Raw group.
// UP_HELI_MAX also has a row in the core catalog, where the core switch governs it instead.
const std::array<std::string_view, 15> RAW_EXTRA_CATALOG{"PBLH",   "HFX",       "LH",          "SWDOWN",   "GLW",
                                                         "OLR",    "TSK",       "SST",         "SNOWNC",   "GRAUPELNC",
                                                         "HAILNC", "WSPD10MAX", "UP_HELI_MAX", "W_UP_MAX", "W_DN_MAX"};

namespace {

struct SlugRow {
  std::string_view slug;
  std::string_view store;
};

// Rows up to "uhel" map a slug to itself. The last nine are aliases, so "srh1" leads to
// "srh_0_1km" and plain "ecape" to "sbecape". Lookup takes the first equal slug, so a new alias
// must not repeat an existing one.
constexpr std::array<SlugRow, 44> kProductSlugs{{
    {"sbcape", "sbcape"},
    {"sbcin", "sbcin"},
    {"mlcape", "mlcape"},
    {"mlcin", "mlcin"},
    {"mucape", "mucape"},
    {"mucin", "mucin"},
    {"dcape", "dcape"},
    {"sbecape", "sbecape"},
    {"mlecape", "mlecape"},
    {"muecape", "muecape"},
    {"sbncape", "sbncape"},
    {"sbecin", "sbecin"},
    {"mlecin", "mlecin"},
    {"ecape_scp", "ecape_scp"},
    {"ecape_ehi_0_1km", "ecape_ehi_0_1km"},
    {"ecape_ehi_0_3km", "ecape_ehi_0_3km"},
    {"ecape_stp", "ecape_stp"},
    {"lcl", "lcl"},
    {"lfc", "lfc"},
    {"el", "el"},
    {"ecape_lfc", "ecape_lfc"},
    {"ecape_el", "ecape_el"},
    {"srh_0_1km", "srh_0_1km"},
    {"srh_0_3km", "srh_0_3km"},
    {"bulk_shear_0_1km", "bulk_shear_0_1km"},
    {"bulk_shear_0_6km", "bulk_shear_0_6km"},
    {"stp", "stp"},
    {"stp_fixed", "stp_fixed"},
    {"stp_effective", "stp_effective"},
    {"scp", "scp"},
    {"ehi_0_1km", "ehi_0_1km"},
    {"tehi", "tehi"},
    {"tts", "tts"},
    {"vtp_mod", "vtp_mod"},
    {"uhel", "uhel"},
    {"ecape", "sbecape"},
    {"ncape", "sbncape"},
    {"ecape_cin", "sbecin"},
    {"ecape_ehi", "ecape_ehi_0_1km"},
    {"srh1", "srh_0_1km"},
    {"srh3", "srh_0_3km"},
    {"shear_0_1km", "bulk_shear_0_1km"},
    {"shear_0_6km", "bulk_shear_0_6km"},
    {"ehi", "ehi_0_1km"},
}};

bool group_enabled(const WrfProcessOptions& o, WrfProductGroup g) {
  switch (g) {
    case WrfProductGroup::Core:
      return o.core_fields;
    case WrfProductGroup::Diagnostic:
      return o.diagnostics;
    case WrfProductGroup::Heavy:
      return o.heavy_ecape;
    case WrfProductGroup::Raw:
      return o.raw_extras;
  }
  // A value outside the four enumerators counts as a disabled group.
  return false;
}

// One hit between any token and any key is enough. An empty token list gives false, which is why
// should_process tests for an empty only list separately.
bool any_match(const std::vector<std::string>& tokens, const std::vector<std::string>& keys) {
  for (const auto& t : tokens)
    for (const auto& k : keys)
      if (filter_token_matches(k, t)) return true;
  return false;
}

// Writing by shifts fixes the byte order whatever the host's own is: 258 becomes 02 01 followed by
// six zero bytes. The profile hash depends on this.
void append_u64_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string_view writer_build() { return "sk-reruraro 0.1.0 wrf_science_v4"; }

// Lowercases ASCII letters, keeps digits and turns each run of other bytes, underscores included,
// into one underscore. For example, " T2 (max) " first becomes "_t2_max_" and is then trimmed to
// "t2_max".
std::string slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool separated = false;
  // Every non-ASCII byte belongs to a non-ASCII character, which is a
  // separator; a run of them collapses like any other run.
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      separated = false;
    } else if (!separated) {
      out.push_back('_');
      separated = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  // Text with no letter or digit gives an empty slug, which the callers that build token and key
  // lists drop.
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::vector<std::string> split_filter_tokens(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) {
    std::size_t start = 0;
    // Running one position past the last character closes the final token without a separate step
    // after the loop.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const bool sep = i == text.size() || text[i] == ',' || text[i] == ';' || text[i] == '\n' || text[i] == '\r' ||
                       text[i] == '\t' || text[i] == ' ';
      if (!sep) continue;
      // Neighbouring separators yield empty pieces, which are dropped here. A hyphen does not
      // split, so "wind-speed" stays one token, "wind_speed".
      std::string s = slug(std::string_view(text).substr(start, i - start));
      if (!s.empty()) out.push_back(std::move(s));
      start = i + 1;
    }
  }
  return out;
}

// Sorting and removing duplicates makes two lists that differ only in order or repetition equal,
// and so equal in the profile hash.
std::vector<std::string> normalize_filter_tokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> out = split_filter_tokens(tokens);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

WrfProcessOptions normalized(WrfProcessOptions options) {
  options.only = normalize_filter_tokens(options.only);
  options.skip = normalize_filter_tokens(options.skip);
  auto& sel = options.chart_selectors;
  std::vector<std::pair<std::string, skarvel::FieldSelector>> keyed;
  keyed.reserve(sel.size());
  // The key is built once per selector here rather than again at each comparison of the sort.
  for (auto& s : sel) keyed.emplace_back(s.key(), s);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sel.clear();
  // Only equal neighbours are merged. Selectors that share a key but compare unequal are both
  // kept, in their given order, because the sort is stable.
  for (auto& [key, s] : keyed)
    if (sel.empty() || !(sel.back() == s)) sel.push_back(s);
  return options;
}

void push_filter_key(std::vector<std::string>& keys, std::string_view text) {
  std::string s = slug(text);
  if (s.empty() || std::find(keys.begin(), keys.end(), s) != keys.end()) return;
  keys.push_back(std::move(s));
}

// Collects every spelling a token may hit. With the name "ecape" and the store name "wrf_ecape"
// the keys are "ecape", "wrf_ecape" and "sbecape"; the prefix-free form repeats the first and is
// not added again.
std::vector<std::string> product_filter_keys(std::string_view wrf_name, std::optional<std::string_view> store_name) {
  std::vector<std::string> keys;
  push_filter_key(keys, wrf_name);
  if (store_name) push_filter_key(keys, *store_name);
  if (auto mapped = wrf_product_slug(slug(wrf_name))) push_filter_key(keys, *mapped);
  if (store_name && store_name->starts_with("wrf_")) push_filter_key(keys, store_name->substr(4));
  return keys;
}

// A token matches anywhere inside a key, so "cape" hits "sbcape" and "ecape_scp". Keys are slugs
// and the comparison is exact in case, so tokens have to be slugs as well; an empty token would
// match every key.
bool filter_token_matches(std::string_view key, std::string_view token) {
  return key == token || key.find(token) != std::string_view::npos;
}

// The group switch is tested first, so an only token cannot bring back a disabled group. Skip is
// tested last and wins when both lists match.
bool should_process(const WrfProcessOptions& options, std::string_view wrf_name,
                    std::optional<std::string_view> store_name, WrfProductGroup group) {
  if (!group_enabled(options, group)) return false;
  const auto keys = product_filter_keys(wrf_name, store_name);
  if (!options.only.empty() && !any_match(options.only, keys)) return false;
  if (any_match(options.skip, keys)) return false;
  return true;
}

// The argument must already be a slug. The returned view points into the static table and stays
// valid for the whole run.
std::optional<std::string_view> wrf_product_slug(std::string_view slug_text) {
  for (const auto& row : kProductSlugs)
    if (row.slug == slug_text) return row.store;
  return std::nullopt;
}

// Any slug containing "ecape" is heavy. The listed names lack that substring and are compared
// whole.
bool is_heavy_wrf_diagnostic(std::string_view name) {
  const std::string s = slug(name);
  if (s.find("ecape") != std::string::npos) return true;
  for (std::string_view n : {"ncape", "sbncape", "sbecin", "mlecin", "muecin"})
    if (s == n) return true;
  return false;
}

// Compares the registry's exact spelling, not a slug. The planner and the diagnostic count both
// use this test and so agree on the set.
bool excluded_from_full_twod_pass(std::string_view registry_name) {
  for (std::string_view n : {"lat", "lon", "cape2d", "cape2d_wrfpython", "maxdbz"})
    if (registry_name == n) return true;
  return false;
}

std::size_t count_full_twod_diagnostics() {
  std::size_t n = 0;
  for (const auto& def : morvent::VARS)
    if (def.dim == morvent::VarDim::TwoD && !excluded_from_full_twod_pass(def.name)) ++n;
  return n;
}

// Gathers candidates from the core catalog, the selectors or isobaric volumes, the registry and
// the raw extras, then returns them sorted and unique.
std::vector<std::string> planned_store_fields(const WrfProcessOptions& options) {
  std::vector<std::string> out;
  for (const auto& row : CORE_FIELD_CATALOG)
    if (should_process(options, row.filter_key, row.store_name, WrfProductGroup::Core))
      out.emplace_back(row.store_name);
  // In viewer mode the selector keys replace the isobaric volumes and are added even when
  // core_fields is off.
  if (options.viewer_2d) {
    for (const auto& s : options.chart_selectors) out.push_back(s.key());
  } else if (options.core_fields) {
    for (auto n : ISO_VOLUME_NAMES) out.emplace_back(n);
  }
  for (const auto& def : morvent::VARS) {
    if (def.dim != morvent::VarDim::TwoD || excluded_from_full_twod_pass(def.name)) continue;
    std::string store = derived_name(def.name, std::nullopt);
    // Either spelling being heavy is enough to put the diagnostic under the heavy_ecape switch.
    const auto group = is_heavy_wrf_diagnostic(store) || is_heavy_wrf_diagnostic(def.name)
                           ? WrfProductGroup::Heavy
                           : WrfProductGroup::Diagnostic;
    if (should_process(options, def.name, store, group)) out.push_back(std::move(store));
  }
  for (auto name : RAW_EXTRA_CATALOG) {
    std::string store = derived_name(name, std::nullopt);
    if (should_process(options, name, store, WrfProductGroup::Raw)) out.push_back(std::move(store));
  }
  // Several sources may yield the same store name, so duplicates are removed after sorting.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint64_t profile_hash_update(std::uint64_t hash, std::string_view bytes) {
  return base::fnv::update64(hash, bytes);
}

// Hashes a byte record of the normalized options, so equivalent filter lists give the same suffix.
// Changing the order or form of any part below changes the suffix of existing profiles.
std::string processing_profile_suffix(const WrfProcessOptions& options) {
  const WrfProcessOptions o = normalized(options);
  // The explicit length keeps the trailing zero byte: 17 characters plus one. Without it the
  // string would end before that byte.
  std::string bytes("sk-wrf-profile-v2\0", 18);
  bytes += WRF_PROCESS_SCIENCE_MARKER;
  for (bool flag : {o.core_fields, o.diagnostics, o.heavy_ecape, o.raw_extras, o.stored_planes})
    bytes.push_back(flag ? '\1' : '\0');
  const auto list = [&](std::string_view label, const std::vector<std::string>& tokens) {
    bytes += label;
    // Counts and lengths mark where tokens end, so {"ab", "c"} and {"a", "bc"} give different
    // bytes.
    append_u64_le(bytes, tokens.size());
    for (const auto& t : tokens) {
      append_u64_le(bytes, t.size());
      bytes += t;
    }
  };
  list("only", o.only);
  list("skip", o.skip);
  // Selectors enter the hash in viewer mode only; otherwise they leave the suffix unchanged.
  if (o.viewer_2d) {
    bytes.append("viewer-2d-v1\0", 13);
    for (const auto& s : o.chart_selectors) {
      bytes += s.key();
      bytes.push_back('\0');
    }
  }
  const std::uint64_t hash = profile_hash_update(PROFILE_FNV64_OFFSET, bytes);
  std::string out = o.viewer_2d ? "viewer2d_" : "full_";
  out += WRF_PROCESS_SCIENCE_MARKER;
  out += '_';
  out += base::fnv::hex16(hash);
  return out;
}

// Writes the options as given, without normalizing them, and lists the selectors even when
// viewer_2d is false.
std::string options_to_json(const WrfProcessOptions& options) {
  json::Writer w;
  w.begin_object();
  w.key("core_fields");
  w.boolean(options.core_fields);
  w.key("diagnostics");
  w.boolean(options.diagnostics);
  w.key("heavy_ecape");
  w.boolean(options.heavy_ecape);
  w.key("raw_extras");
  w.boolean(options.raw_extras);
  w.key("stored_planes");
  w.boolean(options.stored_planes);
  for (auto [name, list] : {std::pair{"only", &options.only}, std::pair{"skip", &options.skip}}) {
    w.key(name);
    w.begin_array();
    for (const auto& t : *list) w.string(t);
    w.end_array();
  }
  w.key("viewer_2d");
  w.boolean(options.viewer_2d);
  w.key("chart_selectors");
  w.begin_array();
  for (const auto& s : options.chart_selectors) w.value(skarvel::selector_to_json(s));
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace sk_reruraro
