/*
 * Turns user-typed model names into ModelId values and gives each ModelId and SourceId one
 * canonical text. Parsing trims white space at both ends, lowers ASCII letters and then looks for
 * an exact match in a spelling table; the opposite direction is a plain array lookup by enumerator
 * value. The two directions use separate tables, so a new model needs an entry in both, and its
 * canonical text must also be listed as a spelling if it is to parse back.
 */
#include "skarvel/model_id.hpp"

#include <array>
#include <initializer_list>
#include <string>

namespace skarvel {
namespace {

// Indexed by the enumerator's numeric value, so the order must match ModelId. A missing last entry
// would still compile and give an empty text.
constexpr std::array<std::string_view, kModelIdCount> kModelTexts{
    "hrrr", "hrrr-ak", "gfs",  "gdas", "gefs", "aigfs", "aigefs", "hgefs",  "ecmwf-open-data", "aifs",   "rap",         "nam",
    "hiresw", "href", "sref", "rtma", "urma", "nbm",   "rrfs",   "rrfs-a", "rrfs-public",     "refs",   "rrfs-firewx", "wrf"};

constexpr std::array<std::string_view, kSourceIdCount> kSourceTexts{
    "aws", "nomads", "google", "azure", "ecmwf", "ncei", "gdex", "aifs-inference", "earth2-archive"};

// One model with its accepted spellings, which must be lower case because the input is lowered
// before the comparison.
struct Spellings {
  ModelId id;
  std::initializer_list<std::string_view> names;
};

// Separators are not normalised, so hyphen and underscore variants each need their own entry.
const Spellings kSpellings[] = {
    {ModelId::Hrrr, {"hrrr", "hrrr-prs", "hrrr_prs"}},
    {ModelId::HrrrAk, {"hrrr-ak", "hrrr_ak", "hrrrak", "hrrr-alaska", "hrrr_alaska"}},
    {ModelId::Gfs, {"gfs", "gfs-0p25", "gfs_0p25", "gfs-0.25", "gfs_0.25"}},
    {ModelId::Gdas, {"gdas", "gdas-0p25", "gdas_0p25", "gdas-0.25", "gdas_0.25"}},
    {ModelId::Gefs, {"gefs", "gefs-ens", "gefs_ens", "gefs-ensemble"}},
    {ModelId::Aigfs, {"aigfs", "ai-gfs", "ai_gfs"}},
    {ModelId::Aigefs, {"aigefs", "ai-gefs", "ai_gefs"}},
    {ModelId::Hgefs, {"hgefs", "hybrid-gefs", "hybrid_gefs", "hybrid-ai-gefs", "hybrid_ai_gefs"}},
    {ModelId::EcmwfOpenData,
     {"ecmwf-open-data", "ecmwf_open_data", "ecmwf", "ecmwf-ifs", "ecmwf_ifs", "ifs", "euro", "european"}},
    {ModelId::Aifs, {"aifs", "aifs-v2", "aifsv2", "aifs-single", "aifs_single", "aifs_single_v2", "aifs-single-1.1"}},
    {ModelId::Rap, {"rap"}},
    {ModelId::Nam, {"nam"}},
    {ModelId::Hiresw, {"hiresw", "hires", "hires-window", "hires_window"}},
    {ModelId::Href, {"href", "hrefconus", "href-conus", "href_conus"}},
    {ModelId::Sref, {"sref"}},
    {ModelId::Rtma, {"rtma", "rtma2p5", "rtma-2p5", "rtma_2p5"}},
    {ModelId::Urma, {"urma", "urma2p5", "urma-2p5", "urma_2p5"}},
    {ModelId::Nbm, {"nbm", "blend", "national-blend", "national_blend"}},
    {ModelId::Rrfs, {"rrfs", "rrfs-ops", "rrfs_ops"}},
    {ModelId::RrfsA, {"rrfs-a", "rrfs_a", "rrfsa"}},
    {ModelId::RrfsPublic, {"rrfs-public", "rrfs_public", "rrfspublic", "rrfs-prototype", "rrfs_prototype"}},
    {ModelId::Refs, {"refs", "rrfs-ensemble", "rrfs_ensemble"}},
    {ModelId::RrfsFireWx, {"rrfs-firewx", "rrfs_firewx", "rrfsfirewx", "firewx", "fire-weather"}},
    {ModelId::WrfGdex, {"wrf", "wrf-arw", "wrf_arw", "wrf-gdex", "wrf_gdex", "wrfgdex"}},
};

// Length of the Unicode white-space character at the start of s, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == 0x09 || b0 == 0x0A || b0 == 0x0B || b0 == 0x0C || b0 == 0x0D || b0 == 0x20) return 1;
  // Compares whole byte sequences; the size test comes first so that a sequence cut off at the end
  // of s is rejected without reading past it.
  auto starts = [&](std::initializer_list<unsigned char> seq) {
    if (s.size() < seq.size()) return false;
    std::size_t i = 0;
    for (unsigned char c : seq) {
      if (static_cast<unsigned char>(s[i++]) != c) return false;
    }
    return true;
  };
  if (starts({0xC2, 0x85}) || starts({0xC2, 0xA0})) return 2;
  if (starts({0xE1, 0x9A, 0x80})) return 3;  // ogham space mark
  // U+2000..U+200A, U+2028, U+2029 and U+202F share the lead bytes E2 80, so the third byte
  // decides.
  if (s.size() >= 3 && b0 == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b2 >= 0x80 && b2 <= 0x8A) return 3;           // U+2000..U+200A
    if (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2028, U+2029, U+202F
  }
  if (starts({0xE2, 0x81, 0x9F})) return 3;  // U+205F
  if (starts({0xE3, 0x80, 0x80})) return 3;  // U+3000
  return 0;
}

// Length of a Unicode white-space character that ends s, or 0.
std::size_t white_space_before_end(std::string_view s) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    // The result must equal n: for a tail of " x" the match has length 1, not 2, so a space before
    // the last letter is not taken as trailing. For U+3000 the tails of 1 and 2 bytes fail and n =
    // 3 matches.
    if (s.size() >= n && white_space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

// There is no range check; m must be a declared enumerator below kModelIdCount.
std::string_view model_id_text(ModelId m) noexcept { return kModelTexts[static_cast<std::size_t>(m)]; }
std::string_view source_id_text(SourceId s) noexcept { return kSourceTexts[static_cast<std::size_t>(s)]; }

std::ostream& operator<<(std::ostream& os, ModelId m) { return os << model_id_text(m); }
std::ostream& operator<<(std::ostream& os, SourceId s) { return os << source_id_text(s); }

std::expected<ModelId, SkarvelError> parse_model_id(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_before_end(text)) text.remove_suffix(n);
  // The view refers to the caller's characters, so lowering needs a copy.
  std::string norm(text);
  for (char& c : norm) {
    // Bytes outside A..Z, including those of multi-byte characters, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!norm.empty()) {
    for (const auto& row : kSpellings) {
      for (std::string_view name : row.names) {
        if (name == norm) return row.id;
      }
    }
  }
  // The error carries the trimmed, lowered text, so "  Foo " is reported as foo.
  return std::unexpected(SkarvelError::with_text(SkarvelErrorKind::UnknownModel, std::move(norm)));
}

}  // namespace skarvel
