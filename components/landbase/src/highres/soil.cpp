// The USDA texture triangle and the depth-weighted SoilGrids texture stage.
#include "landbase/soil.hpp"

#include <cmath>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"

namespace landbase {

// Scales each point to percentages and returns a code from 1 to 12 for it. One bad point fails the
// whole call, so callers must filter out missing data first.
Result<std::vector<std::uint16_t>> classify_usda_texture(const std::vector<double>& sand,
                                                         const std::vector<double>& silt,
                                                         const std::vector<double>& clay) {
  if (sand.size() != silt.size() || sand.size() != clay.size()) return invalid("sand, silt, and clay shapes differ");
  const std::size_t n = sand.size();
  // Every total is checked before any point is classified.
  for (std::size_t i = 0; i < n; ++i) {
    // A NaN in any component carries into the sum, so this single test also catches missing
    // values.
    const double total = (sand[i] + silt[i]) + clay[i];
    if (!std::isfinite(total) || total <= 0) return invalid("soil texture contains invalid totals");
  }
  std::vector<std::uint16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double total = (sand[i] + silt[i]) + clay[i];
    // Inputs need not add up to 100: sand 30, silt 30, clay 15 become 40, 40, 20, which the rules
    // below give code 6.
    const double Sa = sand[i] / total * 100, Si = silt[i] / total * 100, Cl = clay[i] / total * 100;
    const double s15 = 1.5 * Cl + Si, s2 = (Cl + Cl) + Si;
    std::uint16_t c = 0;
    // The first matching rule wins, so the order counts. Sand 80, silt 10, clay 10 gives s15 = 25
    // and s2 = 30; that just misses code 2, which needs s2 below 30, and falls to code 3.
    if (s15 < 15)
      c = 1;
    else if (s15 >= 15 && s2 < 30)
      c = 2;
    else if ((7 <= Cl && Cl < 20 && Sa > 52 && s2 >= 30) || (Cl < 7 && Si < 50 && s2 >= 30))
      c = 3;
    else if ((Si >= 50 && 12 <= Cl && Cl < 27) || (50 <= Si && Si < 80 && Cl < 12))
      c = 4;
    else if (Si >= 80 && Cl < 12)
      c = 5;
    else if (7 <= Cl && Cl < 27 && 28 <= Si && Si < 50 && Sa <= 52)
      c = 6;
    else if (20 <= Cl && Cl < 35 && Si < 28 && Sa > 45)
      c = 7;
    else if (27 <= Cl && Cl < 40 && Sa <= 20)
      c = 8;
    else if (27 <= Cl && Cl < 40 && 20 < Sa && Sa <= 45)
      c = 9;
    else if (Cl >= 35 && Sa > 45)
      c = 10;
    else if (Cl >= 40 && Si >= 40)
      c = 11;
    else if (Cl >= 40 && Sa <= 45 && Si < 40)
      c = 12;
    // Zero must not leave this function as a class, since the texture stage uses it for pixels
    // without data.
    if (c == 0)
      return invalid("USDA texture rules left an unclassified point: sand=" + base::num::fixed(Sa, 3) +
                     ", silt=" + base::num::fixed(Si, 3) + ", clay=" + base::num::fixed(Cl, 3));
    out[i] = c;
  }
  return out;
}

Result<SoilTextureClasses> build_soil_texture_classes(
    const std::map<std::string, std::vector<std::vector<double>>>& components, const std::vector<double>& weights,
    std::size_t n) {
  // This order fixes the index c used for planes and means: 0 sand, 1 silt, 2 clay.
  static const char* const kNames[3] = {"sand", "silt", "clay"};
  const std::vector<std::vector<double>>* planes[3] = {};
  for (int c = 0; c < 3; ++c) {
    auto it = components.find(kNames[c]);
    if (it == components.end())
      return invalid(std::string("missing SoilGrids sources: ") + base::debug_quote(kNames[c]));
    // The averaging loop uses k for both planes and weights, so their counts must agree.
    if (it->second.size() != weights.size())
      return invalid("SoilGrids component " + base::debug_quote(kNames[c]) + " carries " +
                     std::to_string(it->second.size()) + " depth planes, weights expect " +
                     std::to_string(weights.size()));
    for (const auto& p : it->second)
      if (p.size() != n) return invalid("SoilGrids source rasters are not co-registered");
    // Points into the caller's map, which avoids copying the planes.
    planes[c] = &it->second;
  }
  double W = 0;
  // Dividing by W makes a weighted mean. Weights 5, 10, 15 with values 60, 30, 20 give 900 / 30 =
  // 30.
  for (double w : weights) W += w;
  std::vector<double> means[3];
  for (int c = 0; c < 3; ++c) {
    means[c].assign(n, 0.0);
    for (std::size_t p = 0; p < n; ++p) {
      double sum = 0;
      bool finite = true;
      for (std::size_t k = 0; k < weights.size(); ++k) {
        const double v = (*planes[c])[k][p];
        // One missing depth voids the mean for that pixel; its weight is not spread over the
        // remaining depths.
        if (!std::isfinite(v)) {
          finite = false;
          break;
        }
        sum += v * weights[k];
      }
      means[c][p] = finite ? sum / W : std::nan("");
    }
  }
  SoilTextureClasses out;
  out.classes.assign(n, 0);
  out.valid.assign(n, false);
  out.totals.assign(n, std::nan(""));
  std::size_t valid_count = 0;
  for (std::size_t p = 0; p < n; ++p) {
    // A pixel counts only if all three components have a mean.
    out.valid[p] = std::isfinite(means[0][p]) && std::isfinite(means[1][p]) && std::isfinite(means[2][p]);
    valid_count += out.valid[p] ? 1 : 0;
  }
  // Valid pixels are packed together because the classifier rejects its whole input over a single
  // NaN total.
  std::vector<double> vs, vi, vc;
  vs.reserve(valid_count);
  vi.reserve(valid_count);
  vc.reserve(valid_count);
  for (std::size_t p = 0; p < n; ++p) {
    if (out.valid[p]) {
      vs.push_back(means[0][p]);
      vi.push_back(means[1][p]);
      vc.push_back(means[2][p]);
    }
    // Stays NaN where any mean is missing.
    out.totals[p] = (means[0][p] + means[1][p]) + means[2][p];
  }
  TESSOR_ASSIGN_OR_RETURN(auto classes, classify_usda_texture(vs, vi, vc));
  std::size_t j = 0;
  // Unpacks in the same pixel order as the packing above. With valid flags 1, 0, 1, the two
  // classes go to pixels 0 and 2, and pixel 1 keeps class 0.
  for (std::size_t p = 0; p < n; ++p)
    if (out.valid[p]) out.classes[p] = classes[j++];
  return out;
}

}  // namespace landbase
