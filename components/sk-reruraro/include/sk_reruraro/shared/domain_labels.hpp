// The labels of a WRF domain's grid spacing and nest, shared by the batch
// render and the native store render: heights as text, the spacing label and
// the domain's title and file labels.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sk_reruraro {

// The WRF inputs' grid spacing and nest label as the labels read them.
struct DomainDescription {
  bool has_spacing = false;
  double spacing_m = 0.0;
  std::optional<std::string> label;
};

// ("999", "m") below 1000 m after rounding, else ("1.5", "km"); none for
// values that are not finite and positive.
std::optional<std::pair<std::string, std::string>> format_height(double metres);
// "Δx 3 km".
std::optional<std::string> domain_spacing_label(double spacing_m);
// "d02 3 km", or the label alone.
std::optional<std::string> domain_title_label(const DomainDescription& d);
// "d02-3km", or the label alone.
std::optional<std::string> domain_file_label(const DomainDescription& d);

}  // namespace sk_reruraro
