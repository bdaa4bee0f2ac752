// What the user writes about vertical cross-sections: the --section line (four
// numbers or a JSON section file), the --isotherms setting, the "xsec:"
// entries of the product list, and the output name of each section product.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk_reruraro {

struct SectionPoint {
  double lat = 0.0;
  double lon = 0.0;  // wrapped into [-180, 180)
  friend bool operator==(const SectionPoint&, const SectionPoint&) = default;
};

// One straight great-circle section; both points valid, at least 1 km apart.
struct SectionLine {
  std::optional<std::string> label;
  SectionPoint start;
  SectionPoint end;
};

// Isotherm levels in degrees C (ascending, no repeats) and the optional
// emphasised one, kept as written.
struct IsothermSetting {
  std::vector<float> levels;
  std::optional<float> highlight;
  friend bool operator==(const IsothermSetting&, const IsothermSetting&) = default;
};
// -40, -30, -20, -10, 0 with -10 emphasised.
IsothermSetting default_isotherms();

struct SectionTerm {
  std::vector<std::string> names;  // summed when several
  std::optional<std::vector<float>> levels;
  std::optional<float> highlight;
  bool cold = false;
  bool log = false;
  friend bool operator==(const SectionTerm&, const SectionTerm&) = default;
};

struct SectionProduct {
  std::string entry;  // the whole entry as written
  SectionTerm fill;
  std::vector<SectionTerm> overlays;
  std::optional<std::string> alias;
  friend bool operator==(const SectionProduct&, const SectionProduct&) = default;
};

// The product list without its "xsec:" entries, and those entries parsed.
struct SectionProductSplit {
  std::string remaining;
  std::vector<SectionProduct> products;
};

std::expected<SectionPoint, std::string> section_point(double lat, double lon);
std::expected<SectionPoint, std::string> destination_point(double lat, double lon, double bearing_deg,
                                                           double distance_km);
std::expected<SectionLine, std::string> new_section_line(std::optional<std::string> label, SectionPoint start,
                                                         SectionPoint end);
// Great-circle distance on a sphere of radius 6371 km (haversine).
double section_length_km(const SectionPoint& a, const SectionPoint& b);

std::expected<SectionLine, std::string> parse_section_spec(std::string_view value);
std::expected<IsothermSetting, std::string> parse_isotherms(std::string_view value);
std::expected<SectionProductSplit, std::string> parse_section_products(std::string_view value);
std::expected<SectionTerm, std::string> parse_section_term(std::string_view term, std::string_view entry_text);
std::string section_product_name(const SectionProduct& product);

// Largest section file read, in bytes.
inline constexpr std::uint64_t SECTION_FILE_MAX_BYTES = 16u * 1024u * 1024u;

}  // namespace sk_reruraro
