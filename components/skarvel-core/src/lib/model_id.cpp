/*
 * Maps model and source identifiers to their canonical text and parses model names written in many
 * spellings. Output uses tables indexed by enum value, while parsing trims and lower-cases the
 * input and then scans a separate table of accepted spellings. An unmatched name comes back as an
 * UnknownModel error.
 */
#include "skarvel/model_id.hpp"

#include <array>
#include <initializer_list>
#include <string>

#include "base/text/utf8.hpp"

namespace skarvel {
namespace {

// Must follow the numeric order of ModelId, because model_id_text indexes it directly without a
// range check.
constexpr std::array<std::string_view, kModelIdCount> kModelTexts{
    "hrrr", "hrrr-ak", "gfs",         "gdas",   "gefs",        "aigfs", "aigefs", "hgefs", "ecmwf-open-data",
    "aifs", "rap",     "nam",         "hiresw", "href",        "sref",  "rtma",   "urma",  "nbm",
    "rrfs", "rrfs-a",  "rrfs-public", "refs",   "rrfs-firewx", "wrf"};

constexpr std::array<std::string_view, kSourceIdCount> kSourceTexts{
    "aws", "nomads", "google", "azure", "ecmwf", "ncei", "gdex", "aifs-inference", "earth2-archive"};

// The list does not own its strings' array; the rows stay valid because kSpellings has static
// storage.
struct Spellings {
  ModelId id;
  std::initializer_list<std::string_view> names;
};

// Each row names its id, so row order is free, but the first match wins and a spelling should
// appear once. Entries must be lower case, since the input is lowered before the comparison. Each
// row also holds the canonical text from kModelTexts, which lets printed ids be parsed again.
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

}  // namespace

std::string_view model_id_text(ModelId m) noexcept { return kModelTexts[static_cast<std::size_t>(m)]; }
std::string_view source_id_text(SourceId s) noexcept { return kSourceTexts[static_cast<std::size_t>(s)]; }

std::ostream& operator<<(std::ostream& os, ModelId m) { return os << model_id_text(m); }
std::ostream& operator<<(std::ostream& os, SourceId s) { return os << source_id_text(s); }

// Matches whole names only: " HRRR_PRS " becomes hrrr_prs and gives Hrrr, while hrrr-x fails.
std::expected<ModelId, SkarvelError> parse_model_id(std::string_view text) {
  std::string norm = base::utf8::trim(text);
  // Changes ASCII letters only, so the bytes of multi-byte characters stay intact.
  for (char& c : norm) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!norm.empty()) {
    for (const auto& row : kSpellings) {
      for (std::string_view name : row.names) {
        if (name == norm) return row.id;
      }
    }
  }
  // The error carries the trimmed, lower-cased text, not the caller's original. Blank input ends
  // here with an empty string.
  return std::unexpected(SkarvelError::with_text(SkarvelErrorKind::UnknownModel, std::move(norm)));
}

}  // namespace skarvel
