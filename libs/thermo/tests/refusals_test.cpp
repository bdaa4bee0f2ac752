// Inputs the kernels cannot work on (empty or one-level profiles, grids
// without levels, short lists, out-of-range cells, a negative mixed-layer
// depth) are refused with the layer's own error, in one table.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calcora/composite.hpp"
#include "calcora/thermo.hpp"
#include "entrainer/ecape.hpp"
#include "quorval/ecape_grids.hpp"
#include "quorval/wind.hpp"
#include "skarvel_calc/severe.hpp"

namespace {

// These lists sit at namespace scope, so the table's lambdas can name them without a capture.
const std::vector<double> kNone;
// Plays two parts: a complete one-level column when every list is this one, and a list that is too
// short beside the two-level ones.
const std::vector<double> kOne{1};
const std::vector<double> kTwo{1, 1};
// With kT and kZ this forms a consistent two-level column, lowest level first: pressure falls from
// 100000 to 90000 while height rises from 0 to 1000. A row built on it breaks one thing at a time.
const std::vector<double> kP{100000, 90000};
const std::vector<double> kT{300, 290};
const std::vector<double> kZ{0, 1000};

// Reduces a result of any of the kernels to text, so that one table can hold calls with different
// value and error types. A success becomes "ok", which lets a row state that an input is accepted.
template <class T, class E>
std::string kind(const std::expected<T, E>& r) {
  if (r) return "ok";
  // The choice has to be made at compile time: the error is a bare enum in some layers, a record
  // with a kind in another and text in the rest, and a branch that does not fit E would not
  // compile if it were kept.
  if constexpr (std::is_same_v<E, calcora::CalcoraError>) {
    // This switch has no default, so a value outside the three cases drops out of it and reaches
    // the final return.
    switch (r.error()) {
      case calcora::CalcoraError::EmptyProfile:
        return "EmptyProfile";
      case calcora::CalcoraError::LengthMismatch:
        return "LengthMismatch";
      case calcora::CalcoraError::InvalidInput:
        return "InvalidInput";
    }
  } else if constexpr (std::is_same_v<E, entrainer::EcapeError>) {
    switch (r.error()) {
      case entrainer::EcapeError::LengthMismatch:
        return "LengthMismatch";
      case entrainer::EcapeError::EmptyProfile:
        return "EmptyProfile";
      case entrainer::EcapeError::InvalidInput:
        return "InvalidInput";
      default:
        return "other";
    }
  } else if constexpr (std::is_same_v<E, skarvel_calc::SevereCalcError>) {
    // Only the kind is compared here; the field name and sizes the record also carries do not show
    // in the result.
    switch (r.error().kind) {
      case skarvel_calc::SevereCalcErrorKind::LengthMismatch:
        return "LengthMismatch";
      case skarvel_calc::SevereCalcErrorKind::InvalidInput:
        return "InvalidInput";
      default:
        return "other";
    }
  } else {
    // Any other error type must convert to std::string. The whole text becomes part of the result,
    // so rewording such a message means changing the row that expects it.
    return "refused: " + std::string(r.error());
  }
  return "other";
}

// Sets the parcel type together with the depth, since the rows that use it are about the depth of
// a mixed-layer parcel. Everything else keeps its default.
entrainer::EcapeOptions mixed_layer(double depth_pa) {
  entrainer::EcapeOptions o;
  o.cape_type = entrainer::CapeType::MixedLayer;
  o.mixed_layer_depth_pa = depth_pa;
  return o;
}

}  // namespace

TEST(Refusals, Table) {
  using skarvel_calc::SevereSurfaceInputs;
  using skarvel_calc::SevereVolumeInputs;
  struct Row {
    const char* what;
    // Holds the call instead of its result, so nothing runs until the loop reaches the row.
    // std::function also lets lambdas of different types, with and without captures, share one
    // array.
    std::function<std::string()> run;
    std::string want;
  };
  // Two values per list match the 2 by 1 grids below, so the surface lists pass and the missing
  // levels are left as the reason for refusal.
  const SevereSurfaceInputs sfc2{kTwo, kTwo, kTwo, kTwo, kTwo};
  // With nz = 0 the expected length is 2*1*0 = 0, which the empty lists satisfy, so a length check
  // alone would let this through. The lambdas that capture by reference use it, so it has to
  // outlive the loop.
  const SevereVolumeInputs no_levels{kNone, kNone, kNone, kNone, kNone, kNone, 0};
  const Row rows[] = {
      {"height at pressure, no levels", [] { return kind(calcora::height_at_pressure(900, kNone, kNone)); },
       "EmptyProfile"},
      {"height at pressure, heights short", [] { return kind(calcora::height_at_pressure(900, kP, kOne)); },
       "LengthMismatch"},
      {"mixed-layer parcel, no levels",
       [] { return kind(calcora::mixed_layer_parcel_state(kNone, kNone, kNone, 100)); }, "EmptyProfile"},
      {"mixed-layer parcel, negative depth", [] { return kind(calcora::mixed_layer_parcel_state(kP, kT, kT, -10)); },
       "InvalidInput"},
      {"most-unstable parcel, no levels",
       [] { return kind(calcora::most_unstable_parcel_state(kNone, kNone, kNone, 300)); }, "EmptyProfile"},
      {"column CAPE, dewpoints short",
       [] { return kind(calcora::column_cape_cin(kP, kT, kOne, kZ, 1010, 20, 15, "sb", 100, 300, std::nullopt)); },
       "LengthMismatch"},
      {"column CAPE, no levels above the surface",
       [] { return kind(calcora::column_cape_cin(kNone, kNone, kNone, kNone, 1010, 20, 15, "sb", 100, 300, {})); },
       "ok"},
      {"grid CAPE, a 3-D list short",
       [] {
         // A 2 by 1 by 1 grid needs 2 values per 3-D list; the first has 1 and the others are
         // right.
         return kind(calcora::grid_cape_cin(kOne, kTwo, kTwo, kTwo, kTwo, kTwo, kTwo, 2, 1, 1, "sb", std::nullopt));
       },
       "LengthMismatch"},
      {"grid CAPE, columns without levels",
       [] { return kind(calcora::grid_cape_cin(kNone, kNone, kNone, kNone, kTwo, kTwo, kTwo, 2, 1, 0, "sb", {})); },
       "InvalidInput"},
      {"grid column outside the grid", [] { return kind(calcora::extract_grid_column(kTwo, 1, 1, 2, 1, 0)); },
       "InvalidInput"},
      {"ECAPE, empty heights", [] { return kind(entrainer::compute_column_ecape(kNone, kP, kT, kT, kZ, kZ, {})); },
       "EmptyProfile"},
      {"ECAPE, one level", [] { return kind(entrainer::compute_column_ecape(kOne, kOne, kOne, kOne, kOne, kOne, {})); },
       "EmptyProfile"},
      {"ECAPE, pressures short", [] { return kind(entrainer::compute_column_ecape(kZ, kOne, kT, kT, kZ, kZ, {})); },
       "LengthMismatch"},
      {"ECAPE, negative mixed-layer depth",
       [] { return kind(entrainer::compute_column_ecape(kZ, kP, kT, kT, kZ, kZ, mixed_layer(-100))); }, "InvalidInput"},
      {"ECAPE diagnostics form, one level",
       [] { return kind(entrainer::compute_column_ecape_diag(kOne, kOne, kOne, kOne, kOne, kOne, {})); },
       "EmptyProfile"},
      {"ECAPE diagnostics form, negative mixed-layer depth",
       [] { return kind(entrainer::compute_column_ecape_diag(kZ, kP, kT, kT, kZ, kZ, mixed_layer(-100))); },
       "InvalidInput"},
      {"Bunkers motion, no levels", [] { return kind(quorval::bunkers_storm_motion(kNone, kNone, kNone, kNone)); },
       "refused: storm motion needs at least one level"},
      {"helicity grid, a list short", [] { return kind(quorval::parallel_column_severe(kOne, kTwo, kTwo, 2, 1, 1)); },
       "refused: severe wind inputs must all have length nx*ny*nz"},
      {"helicity cell outside the grid", [] { return kind(quorval::column_srh_shear(kTwo, kTwo, kTwo, 2, 1, 1, 2)); },
       "refused: cell index outside the grid"},
      {"ECAPE grids, columns without levels",
       [] {
         // The six level fields need 2*1*0 = 0 values and the five surface lists need 2, so every
         // length agrees and only the level count can be refused.
         return kind(quorval::parcel_ecape_grids_3d(kNone, kNone, kNone, kNone, kNone, kNone, kTwo, kTwo, kTwo, kTwo,
                                                    kTwo, 2, 1, 0, "rm", {}, {}, {}, {}));
       },
       "refused: ECAPE inputs must have at least one level"},
      {"severe ECAPE entry, columns without levels",
       [&] { return kind(skarvel_calc::severe_column_inputs(2, 1, no_levels, sfc2, {})); }, "InvalidInput"},
      {"severe parameters, columns without levels",
       [&] { return kind(skarvel_calc::compute_column_parameters(2, 1, no_levels, sfc2, "ml", {})); }, "InvalidInput"},
      {"severe parameters, surface list short",
       [&] {
         // The winds are left empty on purpose: this entry accepts that, so the mismatch comes
         // from the second surface list, with 1 value for 2 cells.
         const SevereVolumeInputs vol{kTwo, kTwo, kTwo, kTwo, kNone, kNone, 1};
         return kind(skarvel_calc::compute_column_parameters(
             2, 1, vol, SevereSurfaceInputs{kTwo, kOne, kTwo, kTwo, kTwo}, "ml", {}));
       },
       "LengthMismatch"},
  };
  // EXPECT rather than ASSERT keeps the loop going after a mismatch, so one run reports every row
  // that differs, by name.
  for (const Row& r : rows) EXPECT_EQ(r.run(), r.want) << r.what;
}
