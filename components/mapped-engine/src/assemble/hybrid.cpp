// Hybrid sigma-pressure coefficients from pv lists and inline literals.
#include <cmath>

#include "base/num.hpp"
#include "base/result.hpp"
#include "mapped_engine/assemble/assemble.hpp"

namespace mapped_engine {

namespace {

std::string plain(double x) { return base::num::display_float(x); }
std::string count(std::size_t n) { return std::to_string(n); }

}  // namespace

// The result comes from the pv list whenever it has values; the mapping's inline literals stand in
// for an empty list and otherwise serve as a cross-check. Returns the A list and the B list, in
// that order, and refuses on the first failed check.
Outcome<std::pair<std::vector<double>, std::vector<double>>> hybrid_coefficients_from_pv(const MappingDocument& mapping,
                                                                                         std::size_t level_count,
                                                                                         std::span<const double> pv) {
  using Pair = std::pair<std::vector<double>, std::vector<double>>;
  TESSOR_ASSIGN_OR_RETURN(auto literals, mapping_vertical_hybrid_pair(mapping));
  const std::size_t L = level_count;
  // Checked before pv is looked at, so unequal literal lists are refused as a mapping fault even
  // when the records carry good coefficients.
  if (literals && literals->first.size() != literals->second.size())
    return std::unexpected(refuse_mapping_invalid("vertical.hybrid_b declares " + count(literals->second.size()) +
                                                  " coefficients but vertical.hybrid_a declares " +
                                                  count(literals->first.size()) +
                                                  "; every level needs one A and one B"));
  if (pv.empty()) {
    if (!literals)
      return std::unexpected(refuse_frame_invalid(
          "hybrid_sigma_pressure source supplies no A/B coefficients: the selected records carry no pv coordinate "
          "octets and the mapping declares no inline vertical.hybrid_a/hybrid_b literals"));
    const std::size_t n = literals->first.size();
    // Either one coefficient per level or one per interface is accepted: with 50 levels, 50 or 51
    // pass and 49 or 52 are refused.
    if (n != L && n != L + 1)
      return std::unexpected(refuse_frame_invalid(
          "hybrid coefficient count mismatch: vertical.hybrid_a declares " + count(n) + " coefficients; " + count(L) +
          " levels accept " + count(L + 1) + " (half-level interfaces) or " + count(L) + " (full levels)"));
    return std::move(*literals);
  }
  // Must precede the halving below, where integer division would hide a stray value: 103 / 2 gives
  // 51 and the last number would be dropped.
  if (pv.size() % 2 != 0)
    return std::unexpected(
        refuse_frame_invalid("pv coordinate list length " + count(pv.size()) + " is not an even A+B split"));
  const std::size_t m = pv.size() / 2;
  // Same count rule as for the literals, applied to each half: for 50 levels a pv list of 102
  // values gives m = 51 and passes as interfaces.
  if (m != L && m != L + 1)
    return std::unexpected(refuse_frame_invalid("hybrid coefficient count mismatch: the pv coordinate octets carry " +
                                                count(m) + " A and " + count(m) + " B coefficients; " + count(L) +
                                                " levels accept " + count(L + 1) + " (half-level interfaces) or " +
                                                count(L) + " (full levels)"));
  // The first m values are A and the remaining m are B. Both are views into pv, copied into
  // vectors at the final return.
  const auto a = pv.first(m);
  const auto b = pv.subspan(m);
  // The finiteness test is needed besides the sign test, because NaN < 0.0 is false and a NaN
  // would get through.
  for (const double x : a)
    if (!std::isfinite(x) || x < 0.0)
      return std::unexpected(refuse_frame_invalid("pv A coefficients must be finite and non-negative (Pa)"));
  for (const double x : b)
    if (!std::isfinite(x) || x < 0.0 || x > 1.0)
      return std::unexpected(refuse_frame_invalid("pv B coefficients must be finite within [0, 1]"));
  if (literals) {
    // Compares one literal list with its pv half and yields a refusal, or nullopt when they agree.
    // The size test comes first so that lit[i] stays in range in the loop.
    const auto check = [&](std::string_view key, const std::vector<double>& lit,
                           std::span<const double> half) -> std::optional<Refusal> {
      if (lit.size() != half.size())
        return refuse_frame_invalid("inline vertical." + std::string(key) + " declares " + count(lit.size()) +
                                    " coefficients but the source's pv octets carry " + count(half.size()) +
                                    "; the literals disagree with the bytes");
      for (std::size_t i = 0; i < half.size(); ++i) {
        // One millionth of the pv value plus a fixed 0.001, which keeps some slack where pv is
        // zero. For A = 20000 the limit is 0.021; for B = 0.5 it is 0.0010005.
        const double tolerance = std::fabs(half[i]) * 1e-6 + 0.001;
        // Written as a negated <= so that a NaN literal, whose comparison is false, counts as a
        // disagreement.
        if (!(std::fabs(lit[i] - half[i]) <= tolerance))
          return refuse_frame_invalid("inline vertical." + std::string(key) +
                                      " literals disagree with the source's pv octets at index " + count(i) +
                                      ": literal " + plain(lit[i]) + " vs pv " + plain(half[i]));
      }
      return std::nullopt;
    };
    if (auto r = check("hybrid_a", literals->first, a)) return std::unexpected(std::move(*r));
    if (auto r = check("hybrid_b", literals->second, b)) return std::unexpected(std::move(*r));
  }
  // The pv values are returned even when literals were given, so small differences within the
  // tolerance resolve in favour of the records.
  return Pair{std::vector<double>(a.begin(), a.end()), std::vector<double>(b.begin(), b.end())};
}

}  // namespace mapped_engine
