// The derived recipe names (with their accepted spellings) and the windowed
// product slugs that the batch selection and catalogue classify by.
#include "brindle_weather/product_tables.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/utf8.hpp"

namespace brindle_weather {

namespace {

struct DerivedRow {
  std::string_view slug;
  bool heavy;
  std::initializer_list<std::string_view> aliases;
};

// Catalogue order.
const std::array<DerivedRow, 45>& derived_rows() {
  static const std::array<DerivedRow, 45> rows{{
      {"sbcape", false, {}},
      {"sbcin", false, {}},
      {"sblcl", false, {}},
      {"mlcape", false, {}},
      {"mlcin", false, {}},
      {"mucape", false, {}},
      {"mucin", false, {}},
      {"dcape", false, {"downdraft_cape"}},
      {"sbecape", true, {}},
      {"mlecape", true, {}},
      {"muecape", true, {}},
      {"sb_ecape_derived_cape_ratio", true, {"sbecape_derived_cape_ratio"}},
      {"ml_ecape_derived_cape_ratio", true, {"mlecape_derived_cape_ratio"}},
      {"mu_ecape_derived_cape_ratio", true, {"muecape_derived_cape_ratio"}},
      {"sb_ecape_native_cape_ratio", true, {"sbecape_native_cape_ratio"}},
      {"ml_ecape_native_cape_ratio", true, {"mlecape_native_cape_ratio"}},
      {"mu_ecape_native_cape_ratio", true, {"muecape_native_cape_ratio"}},
      {"sbncape", true, {}},
      {"sbecin", true, {}},
      {"mlecin", true, {}},
      {"ecape_scp", true, {}},
      {"ecape_ehi_0_1km", true, {"ecape_ehi", "ecape_ehi_01km"}},
      {"ecape_ehi_0_3km", true, {"ecape_ehi_03km"}},
      {"ecape_stp", true, {}},
      {"theta_e_2m_10m_winds", false, {"2m_theta_e_10m_winds"}},
      {"vpd_2m", false, {"2m_vpd", "vapor_pressure_deficit_2m", "2m_vapor_pressure_deficit"}},
      {"dewpoint_depression_2m", false, {"2m_dewpoint_depression"}},
      {"wetbulb_2m", false, {"2m_wetbulb", "wet_bulb_2m", "2m_wet_bulb"}},
      {"fire_weather_composite", false, {"fire_wx", "fire_weather"}},
      {"apparent_temperature_2m", false, {"2m_apparent_temperature"}},
      {"heat_index_2m", false, {"2m_heat_index"}},
      {"wind_chill_2m", false, {"2m_wind_chill"}},
      {"lifted_index", false, {}},
      {"lapse_rate_700_500", false, {}},
      {"lapse_rate_0_3km", false, {}},
      {"bulk_shear_0_1km", false, {}},
      {"bulk_shear_0_6km", false, {}},
      {"srh_0_1km", false, {}},
      {"srh_0_3km", false, {}},
      {"ehi_0_1km", false, {"ehi_sb_0_1km_proxy"}},
      {"ehi_0_3km", false, {"ehi_sb_0_3km_proxy"}},
      {"stp_fixed", false, {}},
      {"scp_mu_0_3km_0_6km_proxy", false, {}},
      {"temperature_advection_700mb", false, {}},
      {"temperature_advection_850mb", false, {}},
  }};
  return rows;
}

std::vector<std::string> build_windowed_slugs() {
  std::vector<std::string> out{"qpf_1h",           "qpf_6h",           "qpf_12h",
                               "qpf_24h",          "qpf_total",        "uh_2to5km_1h_max",
                               "uh_2to5km_3h_max", "uh_2to5km_run_max", "10m_wind_1h_max",
                               "10m_wind_run_max", "10m_wind_0_24h_max", "10m_wind_24_48h_max",
                               "10m_wind_0_48h_max"};
  for (std::string_view v : {"temp", "rh", "dewpoint", "vpd"})
    for (std::string_view s : {"max", "min", "range"})
      for (std::string_view w : {"0_24", "24_48", "0_48"})
        out.push_back("2m_" + std::string(v) + "_" + std::string(w) + "h_" + std::string(s));
  return out;
}

}  // namespace

std::vector<std::string> store_derived_recipe_slugs() {
  std::vector<std::string> out;
  for (const DerivedRow& r : derived_rows())
    if (!r.heavy) out.emplace_back(r.slug);
  return out;
}

std::vector<std::string> heavy_derived_recipe_slugs() {
  std::vector<std::string> out;
  for (const DerivedRow& r : derived_rows())
    if (r.heavy) out.emplace_back(r.slug);
  return out;
}

bool is_heavy_derived_name(std::string_view name) {
  // Trimmed of Unicode white space, ASCII letters lowered.
  std::string norm = base::utf8::trim(name);
  for (char& c : norm)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::replace(norm.begin(), norm.end(), '-', '_');
  for (const DerivedRow& r : derived_rows()) {
    if (r.slug == norm || std::find(r.aliases.begin(), r.aliases.end(), norm) != r.aliases.end()) return r.heavy;
  }
  return false;
}

std::vector<std::string> windowed_product_slugs() {
  static const std::vector<std::string> slugs = build_windowed_slugs();
  return slugs;
}

bool is_windowed_product_slug(std::string_view slug) {
  static const std::vector<std::string> slugs = build_windowed_slugs();
  return std::find(slugs.begin(), slugs.end(), slug) != slugs.end();
}

}  // namespace brindle_weather
