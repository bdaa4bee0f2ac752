// One time of a raw wrfout file as the store fields of its hour: the grid,
// the canonical surface fields, the full 2-D diagnostic pass, raw extras and
// cloud cover, with a note for every product that could not be made.
#include <algorithm>
#include <array>
#include <cmath>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "morvent/cache.hpp"
#include "morvent/diag/cape.hpp"
#include "morvent/error.hpp"
#include "morvent/met/composite.hpp"
#include "morvent/variables.hpp"
#include "sk_reruraro/process/heavy.hpp"
#include "sk_reruraro/import/field_conversions.hpp"
#include "sk_reruraro/process/wrf_chart_planes.hpp"
#include "sk_reruraro/process/run.hpp"
#include "process/internal.hpp"
#include "shared/text_util.hpp"
#include "velloq/velloq.hpp"

namespace sk_reruraro {

using skarvel::CanonicalField;
using skarvel::FieldSelector;

// Returns ny times nx, or an error text naming both sizes. Shape checks go through here before a
// product is compared with the grid, so a wrapped product can never pass as a match. A zero
// dimension is no error and gives 0.
std::expected<std::size_t, std::string> checked_horizontal_cells(std::uint64_t ny, std::uint64_t nx) {
  std::uint64_t cells = 0;
  // Two limits apply: the product must fit 64 bits, then size_t. The second matters where size_t
  // is narrower: 65536 by 65536 is 4294967296, which fits 64 bits but not a 32-bit size_t.
  if (__builtin_mul_overflow(ny, nx, &cells) || cells > std::numeric_limits<std::size_t>::max())
    return std::unexpected("horizontal dimensions [" + std::to_string(ny) + ", " + std::to_string(nx) +
                           "] overflow the platform address space");
  return static_cast<std::size_t>(cells);
}

// Computes one named product at one time index through morvent::getvar. Callers get either the
// output or a plain error text, which most of them put into the hour's notes so that one failed
// product does not end the hour. Without units, opts.units keeps its default.
std::expected<morvent::VarOutput, std::string> compute_var(const morvent::WrfFile& file, std::string_view name,
                                                           std::size_t time_index,
                                                           std::optional<std::string_view> units) {
  // The reader's own error is flattened to its message here, so a failure inside the lambda and
  // one reported by isolate_panics reach the caller in the same string form.
  auto out = isolate_panics(name, [&]() -> std::expected<morvent::VarOutput, std::string> {
    morvent::ComputeOpts opts;
    if (units) opts.units = std::string(*units);
    auto out = morvent::getvar(file, name, time_index, opts);
    if (!out) return std::unexpected(out.error().message());
    return std::move(*out);
  });
  // The cache keeps its base fields between products; fields one step from
  // them are recomputed by the next product that asks, instead of doubling
  // what is held through the rest of the time.
  try {
    // Runs after success and failure alike. An exception from the release is swallowed because the
    // result is already held in out and should not be lost to a failed cleanup.
    morvent::release_one_step_fields(file);
  } catch (...) {
  }
  return out;
}

namespace {

struct CleanPlane {
  std::vector<float> values;
  std::string units;
};

// Accepts [ny,nx] or [1,ny,nx] and gives the plane as cleaned floats. The shape must describe the
// grid's cell count and the data must really hold that many values; both are checked since later
// code indexes up to cells without looking again.
std::expected<CleanPlane, std::string> single_plane(const morvent::VarOutput& out, std::size_t cells) {
  const auto& s = out.shape;
  // The rank is tested before s[0], so a scalar or empty shape is rejected without reading past
  // its end.
  if (!(s.size() == 2 || (s.size() == 3 && s[0] == 1)))
    return std::unexpected("expected [ny,nx], got " + shape_text(s));
  // Counting from the end of the shape picks ny and nx in both accepted ranks, so a leading 1
  // needs no case of its own.
  auto plane = checked_horizontal_cells(s[s.size() - 2], s[s.size() - 1]);
  if (!plane) return std::unexpected(plane.error());
  if (*plane != cells)
    return std::unexpected("shape " + shape_text(s) + " describes " + std::to_string(*plane) + " cells, expected " +
                           std::to_string(cells));
  if (out.data.size() != cells)
    return std::unexpected("shape " + shape_text(s) + " requires " + std::to_string(cells) + " values, got " +
                           std::to_string(out.data.size()));
  return CleanPlane{clean_values(out.data), out.units};
}

struct UvPlanes {
  std::vector<float> u, v;
  std::string units;
};

// Splits a [2,ny,nx] output into its two components, which lie one after the other. With 4 cells,
// values 0 to 3 become u and 4 to 7 become v. Every size is verified first, because the copies
// below trust cells as the split point.
std::expected<UvPlanes, std::string> split_uvmet10(const morvent::VarOutput& out, std::size_t cells) {
  const auto& s = out.shape;
  if (s.size() != 3) return std::unexpected("expected uvmet10 shape [2,ny,nx], got " + shape_text(s));
  if (s[0] != 2) return std::unexpected("expected two uvmet10 components, got shape " + shape_text(s));
  auto plane = checked_horizontal_cells(s[1], s[2]);
  if (!plane) return std::unexpected(plane.error());
  if (*plane != cells)
    return std::unexpected("uvmet10 shape " + shape_text(s) + " describes " + std::to_string(*plane) +
                           " cells per component, expected " + std::to_string(cells));
  std::size_t expected = 0;
  // Doubling cells could wrap even though cells itself fits, and a wrapped length could then be
  // compared with the data size, so the overflow is caught first.
  if (__builtin_mul_overflow(cells, std::size_t{2}, &expected))
    return std::unexpected(std::string("uvmet10 component length overflows the platform address space"));
  if (out.data.size() != expected)
    return std::unexpected("uvmet10 shape " + shape_text(s) + " requires " + std::to_string(expected) +
                           " values, got " + std::to_string(out.data.size()));
  auto all = clean_values(out.data);
  UvPlanes r;
  r.u.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cells));
  r.v.assign(all.begin() + static_cast<std::ptrdiff_t>(cells), all.end());
  r.units = out.units;
  return r;
}

using detail::ascii_lower;

}  // namespace

namespace {

// The hour's field of these values on its grid and projection; reads h only.
std::expected<skarvel::SelectedField2D, skarvel::SkarvelError> canonical_field(const WrfHourFields& h,
                                                                               const FieldSelector& selector,
                                                                               std::string_view units,
                                                                               std::vector<float> values) {
  // The selector, units and values are checked by create; the projection is added only to a field
  // that was made, and only when the hour has one.
  auto f = skarvel::SelectedField2D::create(selector, units, h.grid, std::move(values));
  if (f && h.projection) *f = std::move(*f).with_projection(*h.projection);
  return f;
}

// Takes the result of canonical_field and either stores the field or turns its error into a note.
// Since it grows h.canonical and h.notes, it must not run from several threads on the same hour.
void append_canonical(WrfHourFields& h, std::string_view store_name,
                      std::expected<skarvel::SelectedField2D, skarvel::SkarvelError> f) {
  if (!f) {
    h.notes.push_back(std::string(store_name) + " skipped: invalid field: " + f.error().message());
    return;
  }
  h.canonical.emplace_back(std::string(store_name), std::move(*f));
}

}  // namespace

// The way in for callers that already hold float values: the grid and projection come from h, so
// h.grid must be set before. Values are consumed, and a rejected field shows up as a note rather
// than a return value.
void push_canonical_values(WrfHourFields& h, std::string_view store_name, const FieldSelector& selector,
                           std::string_view units, std::vector<float> values) {
  append_canonical(h, store_name, canonical_field(h, selector, units, std::move(values)));
}

namespace {

// Computes, checks and stores one canonical field. A compute error is noted as "unavailable" and a
// wrong shape as "skipped", so the notes tell the two stages apart.
void push_canonical(WrfHourFields& h, const morvent::WrfFile& file, std::size_t t, std::string_view wrf_name,
                    std::string_view store_name, const FieldSelector& selector, std::optional<std::string_view> units) {
  auto out = compute_var(file, wrf_name, t, units);
  if (!out) {
    h.notes.push_back(std::string(wrf_name) + " unavailable: " + out.error());
    return;
  }
  auto plane = single_plane(*out, h.grid.shape.len());
  if (!plane) {
    h.notes.push_back(std::string(wrf_name) + " skipped: " + plane.error());
    return;
  }
  // Requested units label the stored field as well as steering the computation; without a request
  // the label is whatever units the output reported.
  const std::string u = units ? std::string(*units) : plane->units;
  push_canonical_values(h, store_name, selector, u, std::move(plane->values));
}

// Sums up to three accumulation variables cell by cell. A name that is absent, fails to compute or
// has the wrong shape is passed over without a note, and nullopt comes back only when none could
// be used, so a total of zeros means real zeros were read.
std::optional<std::vector<float>> total_precip(const morvent::WrfFile& file, std::size_t t, std::size_t cells) {
  std::vector<float> total(cells, 0.0F);
  bool found = false;
  for (std::string_view name : {"RAINC", "RAINNC", "RAINSH"}) {
    if (!morvent::has_var(file, name)) continue;
    auto out = compute_var(file, name, t, std::nullopt);
    if (!out) continue;
    auto plane = single_plane(*out, cells);
    if (!plane) continue;
    for (std::size_t i = 0; i < cells; ++i) {
      const float v = plane->values[i];
      // One missing part makes the cell's total missing, and it stays so because NaN plus a number
      // is NaN: parts NaN and 2.0 give NaN, while 3.0 and 4.5 give 7.5. Skipping the missing part
      // would pass a partial sum off as the total.
      if (std::isfinite(v))
        total[i] += v;
      else
        total[i] = std::numeric_limits<float>::quiet_NaN();
    }
    found = true;
  }
  if (!found) return std::nullopt;
  return total;
}

}  // namespace

// Narrows reader output to float and maps missing-value markers to NaN, so that later code has a
// single test for missing data. The result has the same length and order as the input.
std::vector<float> clean_values(const std::vector<double>& values) {
  std::vector<float> out(values.size());
  // Each value on its own, block by block over the pool.
  for_cell_blocks(0, values.size(), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const double v = values[i];
      // Missing are non-finite values, magnitudes from 1e30 up, and anything at or below -9998:
      // -9999 becomes NaN, while -9997.5 is kept. The 1e30 bound also keeps the cast within float
      // range.
      out[i] = (!std::isfinite(v) || std::fabs(v) >= 1.0e30 || v <= -9998.0) ? std::numeric_limits<float>::quiet_NaN()
                                                                             : static_cast<float>(v);
    }
  });
  return out;
}

// Gives the store name of a whole output (no split) or of one plane of a stack (split is its
// zero-based index). Selection, storing and the later cloud-cover lookup all rely on these names,
// so changing a row or the prefix changes what they match.
std::string derived_name(std::string_view wrf_name, std::optional<std::size_t> split) {
  std::string base;
  if (!split) {
    base = std::string(wrf_name);
  } else {
    struct Row {
      std::string_view name;
      std::array<std::string_view, 3> bases;
    };
    static constexpr Row ROWS[] = {
        {"uvmet10", {"uvmet10_u", "uvmet10_v", ""}},
        {"cloudfrac", {"cloudfrac_low", "cloudfrac_mid", "cloudfrac_high"}},
        {"bunkers_rm", {"bunkers_rm_u", "bunkers_rm_v", ""}},
        {"bunkers_lm", {"bunkers_lm_u", "bunkers_lm_v", ""}},
        {"effective_inflow", {"effective_inflow_base", "effective_inflow_top", ""}},
    };
    // The table is matched in lower case, so the spelling of the request does not matter; the
    // fallback name below keeps the given spelling until slug is applied.
    const std::string lower = ascii_lower(wrf_name);
    for (const auto& r : ROWS)
      if (r.name == lower && *split < 3 && !r.bases[*split].empty()) {
        base = std::string(r.bases[*split]);
        break;
      }
    // Reached when no row supplies a name. The suffix counts from one: cloudfrac with split 3 is
    // beyond the table and becomes cloudfrac_4.
    if (base.empty()) base = std::string(wrf_name) + "_" + std::to_string(*split + 1);
  }
  const std::string slugged = slug(base);
  // A name known to wrf_product_slug replaces the slug entirely; other slugs get the wrf_ prefix.
  // Without a mapping, cloudfrac at split 0 therefore ends as wrf_cloudfrac_low.
  if (auto canonical = wrf_product_slug(slugged)) return std::string(*canonical);
  return "wrf_" + slugged;
}

// Stores a 2-D output as one derived field, or a 3-D output as one field per leading index. Any
// mismatch adds a note and stores nothing, so a stack is never stored in part.
void push_derived_output(WrfHourFields& h, std::string_view wrf_name, morvent::VarOutput out, std::size_t cells) {
  const auto& s = out.shape;
  const std::string name(wrf_name);
  if (s.size() == 2) {
    auto plane = checked_horizontal_cells(s[0], s[1]);
    if (!plane) {
      h.notes.push_back(name + " skipped: " + plane.error());
      return;
    }
    if (*plane != cells || out.data.size() != cells) {
      h.notes.push_back(name + " skipped: shape " + shape_text(s) + " describes " + std::to_string(*plane) +
                        " cells and carries " + std::to_string(out.data.size()) + " values; expected " +
                        std::to_string(cells));
      return;
    }
    h.derived.push_back({derived_name(wrf_name, std::nullopt), out.units, clean_values(out.data)});
    return;
  }
  // A [1,ny,nx] output also takes this path and is named with split 0, unlike in single_plane,
  // where the leading 1 is simply dropped.
  if (s.size() == 3) {
    auto plane = checked_horizontal_cells(s[1], s[2]);
    if (!plane) {
      h.notes.push_back(name + " skipped: " + plane.error());
      return;
    }
    if (*plane != cells) {
      h.notes.push_back(name + " skipped: shape " + shape_text(s) + " describes " + std::to_string(*plane) +
                        " cells per plane; expected " + std::to_string(cells));
      return;
    }
    std::size_t expected = 0;
    // The leading dimension is checked against size_t before the cast, as a truncated count could
    // otherwise multiply without overflow and look valid.
    if (s[0] > std::numeric_limits<std::size_t>::max() ||
        __builtin_mul_overflow(static_cast<std::size_t>(s[0]), cells, &expected)) {
      h.notes.push_back(name + " skipped: component count " + std::to_string(s[0]) + " times " + std::to_string(cells) +
                        " cells overflows the platform address space");
      return;
    }
    if (out.data.size() != expected) {
      h.notes.push_back(name + " skipped: shape " + shape_text(s) + " requires " + std::to_string(expected) +
                        " values, got " + std::to_string(out.data.size()));
      return;
    }
    const auto all = clean_values(out.data);
    // Plane k starts at k times cells: with 100 cells, plane 2 covers values 200 to 299. The
    // offset cannot overflow, because the full length was checked above. A leading dimension of 0
    // stores nothing and adds no note.
    for (std::size_t k = 0; k < s[0]; ++k) {
      const auto first = all.begin() + static_cast<std::ptrdiff_t>(k * cells);
      h.derived.push_back({derived_name(wrf_name, k), out.units,
                           std::vector<float>(first, first + static_cast<std::ptrdiff_t>(cells))});
    }
    return;
  }
  h.notes.push_back(name + " skipped: unsupported shape " + shape_text(s) + " for 2D store");
}

// Turns the pressure levels that recipes use into canonical fields. It works in three steps:
// choose serially, build in parallel, append serially. Volumes whose name is not in the table are
// ignored.
void push_isobaric_recipe_planes(WrfHourFields& h, const std::vector<IsoVolume>& volumes,
                                 const WrfProcessOptions& options) {
  static constexpr std::pair<std::string_view, CanonicalField> MAP[] = {
      {"temperature_iso", CanonicalField::Temperature},
      {"dewpoint_iso", CanonicalField::Dewpoint},
      {"u_iso", CanonicalField::UWind},
      {"v_iso", CanonicalField::VWind},
      {"height_iso", CanonicalField::GeopotentialHeight},
      {"rh_chart_levels", CanonicalField::RelativeHumidity},
      {"avo_chart_levels", CanonicalField::AbsoluteVorticity}};
  // A chosen plane borrows its volume and values by pointer, so the volumes passed in must stay
  // alive and unmoved until the parallel step has copied them.
  struct Chosen {
    FieldSelector selector;
    std::string key;
    const IsoVolume* volume;
    const std::vector<float>* plane;
  };
  std::vector<Chosen> chosen;
  for (const auto& vol : volumes) {
    const auto* row = std::find_if(std::begin(MAP), std::end(MAP), [&](const auto& r) { return r.first == vol.name; });
    if (row == std::end(MAP)) continue;
    for (const auto& [hpa, plane] : vol.levels) {
      if (std::find(ISOBARIC_RECIPE_LEVELS_HPA.begin(), ISOBARIC_RECIPE_LEVELS_HPA.end(), hpa) ==
          ISOBARIC_RECIPE_LEVELS_HPA.end())
        continue;
      auto sel = FieldSelector::isobaric(row->second, hpa);
      // The selector's key serves both as the name tested against the options and as the store
      // name. It is taken before the selector is moved into the list.
      std::string key = sel.key();
      if (!should_process(options, key, key, WrfProductGroup::Core)) continue;
      chosen.push_back({std::move(sel), std::move(key), &vol, &plane});
    }
  }
  // Each field (a copy of its plane and of the hour's grid) is made on the
  // pool; they are appended, and their notes given, in the order above.
  std::vector<std::optional<std::expected<skarvel::SelectedField2D, skarvel::SkarvelError>>> made(chosen.size());
  // Parallel work is possible here because canonical_field only reads h and each index writes its
  // own slot of made, which was sized beforehand. The appends wait until all slots are filled,
  // which also keeps the output order independent of thread timing.
  morvent::met::composite::default_pool().for_each_index(chosen.size(), [&](std::size_t i) {
    made[i] = canonical_field(h, chosen[i].selector, chosen[i].volume->units, *chosen[i].plane);
  });
  for (std::size_t i = 0; i < chosen.size(); ++i) append_canonical(h, chosen[i].key, std::move(*made[i]));
}

// Fills gaps with values from the lowest model level, under separate approx_ names so they cannot
// be mistaken for the exact fields. It looks at what h.canonical already holds, so it has to run
// after the exact surface products were tried.
void fill_missing_surface(WrfHourFields& h, const SurfaceFallback& surface, const WrfProcessOptions& options) {
  struct Row {
    std::string_view key, exact, approx;
    CanonicalField field;
    std::string_view units;
    const std::vector<float>* values;
  };
  const Row rows[] = {
      {"PSFC", "surface_pressure", "approx_surface_pressure", CanonicalField::Pressure, "Pa",
       &surface.surface_pressure_pa},
      {"t2", "temperature_2m", "approx_temperature_2m", CanonicalField::Temperature, "K", &surface.temperature_2m_k},
      {"dp2m", "dewpoint_2m", "approx_dewpoint_2m", CanonicalField::Dewpoint, "K", &surface.dewpoint_2m_k},
      {"U10", "u_10m", "approx_u_10m", CanonicalField::UWind, "m/s", &surface.u_10m},
      {"V10", "v_10m", "approx_v_10m", CanonicalField::VWind, "m/s", &surface.v_10m}};
  for (const auto& r : rows) {
    // Selection is tested with the approximate store name, paired with the same request key that
    // the exact product uses.
    if (!should_process(options, r.key, r.approx, WrfProductGroup::Core)) continue;
    const bool exact_present =
        std::any_of(h.canonical.begin(), h.canonical.end(), [&](const auto& c) { return c.first == r.exact; });
    if (exact_present) continue;
    const std::size_t before = h.canonical.size();
    push_canonical_values(h, r.approx, FieldSelector::surface(r.field), r.units, *r.values);
    // The size tells whether the field was accepted. If it was rejected, append_canonical has
    // already left a note, and claiming a synthesized field would be false.
    if (h.canonical.size() > before)
      h.notes.push_back(std::string(r.approx) + " synthesized from the lowest WRF model level because " +
                        std::string(r.exact) + " was unavailable");
  }
}

// Builds the note for a failed volume step, with the plural fitted to the count: 1 gives
// "product", 0 or 5 gives "products".
std::string volume_omission_note(std::size_t retained, std::string_view error) {
  return "WRF 3-D pressure-volume products omitted; retained " + std::to_string(retained) +
         " independently available 2-D product" + (retained == 1 ? "" : "s") + ": " + std::string(error);
}

// Only a bad grid makes this return an error: shape, latitude, longitude or their sizes. After
// that, failed products are left out, mostly with a note, and the hour is still returned. The
// order matters, since later steps read h.canonical, h.derived and the reader's cache filled by
// earlier ones.
std::expected<WrfHourFields, std::string> read_wrf_products(const morvent::WrfFile& file,
                                                            const std::filesystem::path& path, std::size_t t,
                                                            const WrfProcessOptions& options, const velloq::File* index,
                                                            const WrfProgressSink& progress,
                                                            const std::function<void()>& columns_done) {
  using G = WrfProductGroup;
  // GridShape takes nx first, whereas checked_horizontal_cells takes ny first.
  auto shape = skarvel::GridShape::create(static_cast<std::size_t>(file.nx), static_cast<std::size_t>(file.ny));
  if (!shape) return std::unexpected(shape.error().message());
  auto lat = morvent::wrf_get_xlat(file, t);
  if (!lat) return std::unexpected("Read XLAT from " + display_path(path) + " failed: " + lat.error().message());
  auto lon = morvent::wrf_get_xlong(file, t);
  if (!lon) return std::unexpected("Read XLONG from " + display_path(path) + " failed: " + lon.error().message());
  const std::size_t cells = shape->len();
  if ((*lat)->size() != cells || (*lon)->size() != cells)
    return std::unexpected("WRF " + display_path(path) + " grid mismatch: expected " + std::to_string(cells) +
                           " cells, got lat " + std::to_string((*lat)->size()) + " lon " +
                           std::to_string((*lon)->size()));
  std::vector<float> lat32((*lat)->begin(), (*lat)->end()), lon32((*lon)->begin(), (*lon)->end());
  auto grid = skarvel::LatLonGrid::create(*shape, std::move(lat32), std::move(lon32));
  if (!grid) return std::unexpected(grid.error().message());
  // Made before any product, because each canonical field copies its grid and projection from h.
  WrfHourFields h{std::move(*grid), wrf_projection(file), {}, {}, {}, {}};
  // A Mercator or unrotated latitude-longitude file without its rotation
  // planes: the reader supplies the zero rotation of such a grid, and the
  // summary says so.
  if (morvent::wrf_rotation_is_implied(file)) {
    const auto map_proj = morvent::global_attr_i32(file, "MAP_PROJ");
    // MAP_PROJ 3 is Mercator in WRF; another value or an absent attribute gets the
    // latitude-longitude wording.
    const bool mercator = map_proj && *map_proj == 3;
    h.notes.push_back(std::string("SINALPHA/COSALPHA absent: the ") + (mercator ? "Mercator" : "latitude-longitude") +
                      " grid runs along the meridians, so its winds are taken as earth-relative without rotation");
  }

  // Selection is tested before anything is computed, so a deselected product costs no read. The
  // first name is the request key, the second the store name, the third what the reader is asked
  // for.
  auto core = [&](std::string_view key, std::string_view store, std::string_view wrf_name, const FieldSelector& sel,
                  std::optional<std::string_view> units) {
    if (should_process(options, key, store, G::Core)) push_canonical(h, file, t, wrf_name, store, sel, units);
  };
  core("terrain", "orography", "terrain", FieldSelector::surface(CanonicalField::GeopotentialHeight), std::nullopt);
  core("t2", "temperature_2m", "t2", FieldSelector::height_agl(CanonicalField::Temperature, 2), "K");
  core("dp2m", "dewpoint_2m", "dp2m", FieldSelector::height_agl(CanonicalField::Dewpoint, 2), "K");
  core("rh2m", "relative_humidity_2m", "rh2m", FieldSelector::height_agl(CanonicalField::RelativeHumidity, 2), "%");
  // 10 m winds, earth-relative.
  const bool want_u = should_process(options, "U10", "u_10m", G::Core);
  const bool want_v = should_process(options, "V10", "v_10m", G::Core);
  // One uvmet10 computation serves both components, and it runs if either is wanted. Compute and
  // split errors are merged into uv, so a failure is noted once for each wanted component.
  if (want_u || want_v) {
    auto out = compute_var(file, "uvmet10", t, "m/s");
    auto uv = out ? split_uvmet10(*out, cells) : std::expected<UvPlanes, std::string>(std::unexpect, out.error());
    if (uv) {
      if (want_u)
        push_canonical_values(h, "u_10m", FieldSelector::height_agl(CanonicalField::UWind, 10), uv->units, uv->u);
      if (want_v)
        push_canonical_values(h, "v_10m", FieldSelector::height_agl(CanonicalField::VWind, 10), uv->units, uv->v);
    } else {
      if (want_u) h.notes.push_back("u_10m unavailable: earth-rotated uvmet10: " + uv.error());
      if (want_v) h.notes.push_back("v_10m unavailable: earth-rotated uvmet10: " + uv.error());
    }
  }
  core("wspd10", "wind_speed_10m", "wspd10", FieldSelector::height_agl(CanonicalField::WindSpeed, 10), "m/s");
  core("slp", "mslp", "slp", FieldSelector::mean_sea_level(CanonicalField::PressureReducedToMeanSeaLevel), "Pa");
  if (should_process(options, "PSFC", "surface_pressure", G::Core)) {
    auto out = compute_var(file, "PSFC", t, "Pa");
    if (!out) {
      h.notes.push_back("PSFC unavailable: " + out.error());
    } else if (auto plane = single_plane(*out, cells); !plane) {
      h.notes.push_back("PSFC skipped: " + plane.error());
    } else {
      push_canonical_values(h, "surface_pressure", FieldSelector::surface(CanonicalField::Pressure), "Pa",
                            std::move(plane->values));
    }
  }
  core("pw", "pwat", "pw", FieldSelector::entire_atmosphere(CanonicalField::PrecipitableWater), std::nullopt);
  push_reflectivity_products(h, file, t, options, progress);
  core("UP_HELI_MAX", "updraft_helicity_2to5km", "UP_HELI_MAX",
       FieldSelector::height_layer_agl(CanonicalField::UpdraftHelicity, 2000, 5000), "m2/s2");
  if (should_process(options, "apcp", "apcp", G::Core))
    if (auto apcp = total_precip(file, t, cells))
      push_canonical_values(h, "apcp", FieldSelector::surface(CanonicalField::TotalPrecipitation), "kg/m^2",
                            std::move(*apcp));

  // The full 2-D diagnostic pass. The parcel stacks its rows read are
  // computed first, in one pass over the columns (each row then reads them
  // as it would have made them).
  std::vector<std::string_view> selected;
  morvent::diag::ParcelStacks stacks;
  for (const auto& def : morvent::VARS) {
    if (def.dim != morvent::VarDim::TwoD || excluded_from_full_twod_pass(def.name)) continue;
    const std::string store = derived_name(def.name, std::nullopt);
    // A row counts as heavy if either its store name or its reader name is listed, so that a
    // renamed product does not slip into the ordinary group.
    const G group = (is_heavy_wrf_diagnostic(store) || is_heavy_wrf_diagnostic(def.name)) ? G::Heavy : G::Diagnostic;
    if (!should_process(options, def.name, store, group)) continue;
    selected.push_back(def.name);
    // Collects the union of the stacks needed by selected rows only; deselected rows add no column
    // work.
    stacks |= morvent::diag::parcel_stacks_of_row(def.name);
  }
  if (stacks.any()) {
    // A failure leaves the rows to compute (and report) what they need.
    (void)isolate_panics("parcel stacks", [&]() -> std::expected<void, std::string> {
      if (auto r = morvent::diag::prepare_parcel_stacks(file, t, stacks); !r)
        return std::unexpected(r.error().message());
      return {};
    });
  }
  // Called once the parcel step is over, whether it succeeded, failed or had nothing to do, so a
  // caller waiting for it is released in each case. Grid errors return before this point.
  if (columns_done) columns_done();
  const std::size_t total = count_full_twod_diagnostics();
  std::size_t counter = 0;
  for (const std::string_view name : selected) {
    ++counter;
    if (progress)
      progress("Computing WRF diagnostic " + std::to_string(counter) + "/" + std::to_string(total) + ": " +
               std::string(name));
    auto out = compute_var(file, name, t, std::nullopt);
    if (out)
      push_derived_output(h, name, std::move(*out), cells);
    else
      h.notes.push_back(std::string(name) + " unavailable: " + out.error());
  }
  // Raw extras the file carries.
  for (auto name : RAW_EXTRA_CATALOG) {
    const std::string store = derived_name(name, std::nullopt);
    if (!should_process(options, name, store, G::Raw)) continue;
    // A raw extra that cannot be computed is dropped without a note, unlike a diagnostic; one with
    // an unsuitable shape is still noted by push_derived_output.
    if (auto out = compute_var(file, name, t, std::nullopt)) push_derived_output(h, name, std::move(*out), cells);
  }
  push_stored_planes(h, file, index, t, options, progress);
  // Canonical cloud cover from the split cloud fractions.
  const std::pair<std::string_view, CanonicalField> clouds[] = {{"wrf_cloudfrac_low", CanonicalField::LowCloudCover},
                                                                {"wrf_cloudfrac_mid", CanonicalField::MiddleCloudCover},
                                                                {"wrf_cloudfrac_high", CanonicalField::HighCloudCover}};
  // Has to follow the passes that fill h.derived, since it finds its planes there by store name.
  // If cloudfrac was deselected or failed, nothing is found and no further note is added.
  for (const auto& [plane_name, field] : clouds) {
    const OwnedDerivedField* found = nullptr;
    for (const auto& d : h.derived)
      if (d.name == plane_name) {
        found = &d;
        break;
      }
    if (!found) continue;
    // The canonical field is labelled "%", so a plane in other units, such as a 0 to 1 fraction,
    // must not be relabelled; 0.5 would then read as half a percent.
    if (found->units != "%") {
      h.notes.push_back(std::string(plane_name) + " not published as a canonical cloud-cover plane: units '" +
                        found->units + "' are not '%'");
      continue;
    }
    const auto sel = FieldSelector::entire_atmosphere(field);
    const std::string key = sel.key();
    if (should_process(options, key, key, G::Diagnostic)) {
      // Copied rather than moved, because the derived plane stays in the hour beside its canonical
      // twin.
      auto values = found->values;
      push_canonical_values(h, key, sel, "%", std::move(values));
    }
  }
  // Sounding volumes, or only the selected chart planes in the 2-D viewer
  // profile (which stores no volume).
  if (options.viewer_2d) {
    auto planes = isolate_panics("selected isobaric chart planes", [&]() {
      return build_chart_planes(file, t, cells, options.chart_selectors, progress);
    });
    if (planes)
      push_isobaric_recipe_planes(h, *planes, options);
    else
      h.notes.push_back("Selected isobaric chart planes unavailable: " + planes.error());
  } else if (options.core_fields) {
    // The shape is checked before the build starts, and a refusal is carried into built as an
    // error, so both kinds of failure share the omission note below.
    const auto admitted = preflight_iso_volume_shape(file.nz, cells);
    auto built = admitted
                     ? isolate_panics("isobaric volumes", [&]() { return build_iso_volumes(file, t, cells, progress); })
                     : std::expected<IsoVolumesResult, std::string>(std::unexpect, admitted.error());
    if (built) {
      // The recipe planes are copied out of the sounding volumes before those are moved into h.
      // Moving first would leave nothing to read here.
      push_isobaric_recipe_planes(h, built->sounding, options);
      push_isobaric_recipe_planes(h, built->chart_levels, options);
      h.volumes = std::move(built->sounding);
      fill_missing_surface(h, built->surface, options);
    } else {
      // The count covers canonical and derived fields stored up to now, so this must stay after
      // the 2-D passes.
      const std::string note = volume_omission_note(h.canonical.size() + h.derived.size(), built.error());
      if (progress) progress(note);
      h.notes.push_back(note);
    }
  }
  // Release the reader's per-time cache; a poisoned lock is no failure.
  try {
    // Nothing below asks the reader for this time again through the file; an exception while
    // clearing must not cost the finished fields.
    morvent::clear_cache(file);
  } catch (...) {
  }
  // The heavy recipe grids come last, once the reader's cache is gone.
  if (options.heavy_ecape) push_shared_heavy_recipe_grids(h, options, progress);
  return h;
}

}  // namespace sk_reruraro
