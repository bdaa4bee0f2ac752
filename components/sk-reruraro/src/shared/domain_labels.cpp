// Height, spacing and domain labels.
#include "sk_reruraro/shared/domain_labels.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/num.hpp"

namespace sk_reruraro {

std::optional<std::pair<std::string, std::string>> format_height(double metres) {
  if (!std::isfinite(metres) || !(metres > 0.0)) return std::nullopt;
  const double rounded = std::round(metres);
  if (rounded < 1000.0) return std::pair<std::string, std::string>{base::num::fixed(rounded, 0), "m"};
  std::string text = base::num::fixed(metres / 1000.0, 3);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) text = "0";
  return std::pair<std::string, std::string>{text, "km"};
}

std::optional<std::string> domain_spacing_label(double spacing_m) {
  auto h = format_height(spacing_m);
  if (!h) return std::nullopt;
  return fmt::format("\xCE\x94x {} {}", h->first, h->second);
}

std::optional<std::string> domain_title_label(const DomainDescription& d) {
  if (!d.label) return std::nullopt;
  if (d.has_spacing) {
    if (auto h = format_height(d.spacing_m)) return fmt::format("{} {} {}", *d.label, h->first, h->second);
  }
  return *d.label;
}

std::optional<std::string> domain_file_label(const DomainDescription& d) {
  if (!d.label) return std::nullopt;
  if (d.has_spacing) {
    if (auto h = format_height(d.spacing_m)) return fmt::format("{}-{}{}", *d.label, h->first, h->second);
  }
  return *d.label;
}

}  // namespace sk_reruraro
