/*
 * Computes windowed products from the hourly fields of a stored run. windowed_inputs_from_store
 * lists the hours, gathers the selectors of the requested products, loads those fields for the
 * hours and converts them to display units. It then passes the hourly planes of each product to
 * reduce_hours, which folds them cell by cell into one plane. The product's index or its 2 m
 * factors decide the unit and the reduction.
 */
#include "windowed_inputs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "fmt/format.h"
#include "store_fields.hpp"

namespace skarvel::products::testing {
namespace {

// Picks the first folder by name, the same rule load_stored_hour uses; the two must agree, or the
// hours listed here would belong to another run.
std::optional<std::filesystem::path> first_subdir(const std::filesystem::path& p) {
  std::error_code ec;
  std::vector<std::filesystem::path> dirs;
  for (const auto& e : std::filesystem::directory_iterator(p, ec))
    if (e.is_directory()) dirs.push_back(e.path());
  if (dirs.empty()) return std::nullopt;
  std::sort(dirs.begin(), dirs.end());
  return dirs.front();
}

std::expected<std::vector<std::uint16_t>, std::string> stored_hours(const std::filesystem::path& root) {
  auto model = first_subdir(root);
  if (!model) return std::unexpected("no model folder under " + root.string());
  auto run = first_subdir(*model);
  if (!run) return std::unexpected("no run folder under " + model->string());
  std::vector<std::uint16_t> hours;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(*run, ec)) {
    const std::string stem = e.path().stem().string();
    unsigned h = 0;
    // Accepts names such as f012.sks, read as hour 12; the length test keeps out longer stems, and
    // the grid file fails on its extension.
    if (e.path().extension() == ".sks" && stem.size() == 4 && std::sscanf(stem.c_str(), "f%3u", &h) == 1)
      hours.push_back(static_cast<std::uint16_t>(h));
  }
  std::sort(hours.begin(), hours.end());
  if (hours.empty()) return std::unexpected("no stored hour in " + run->string());
  return hours;
}

// Magnus-type formula over water, in Celsius: 0 C gives 6.112 hPa and 20 C about 23.4 hPa.
float saturation_vapour_pressure_hpa(float t_c) { return 6.112f * std::exp(17.67f * t_c / (t_c + 243.5f)); }

}  // namespace

std::vector<double> reduce_hours(std::span<const std::vector<float>> planes, HourReduction r) {
  if (planes.empty()) return {};
  const std::size_t n = planes.front().size();
  // Starting from NaN leaves a cell missing when no hour gives it a finite value.
  std::vector<double> out(n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t k = 0; k < n; ++k) {
    // The infinite starting values are replaced by the first finite one, and `any` keeps them from
    // reaching the output. Hours of 3, NaN and 7 give maximum 7, minimum 3, sum 10 and range 4.
    double lo = INFINITY, hi = -INFINITY, sum = 0.0;
    bool any = false;
    for (const auto& p : planes) {
      if (k >= p.size() || !std::isfinite(p[k])) continue;
      const double v = p[k];
      any = true;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
    if (!any) continue;
    switch (r) {
      case HourReduction::Max:
        out[k] = hi;
        break;
      case HourReduction::Min:
        out[k] = lo;
        break;
      case HourReduction::Sum:
        out[k] = sum;
        break;
      case HourReduction::Range:
        out[k] = hi - lo;
        break;
    }
  }
  return out;
}

std::expected<WindowedStoreInputs, std::string> windowed_inputs_from_store(const std::filesystem::path& store_root,
                                                                           const std::vector<std::string>& slugs) {
  TESSOR_ASSIGN_OR_RETURN(auto hours, stored_hours(store_root));
  std::vector<HrrrWindowedProduct> products;
  std::vector<FieldSelector> selectors;
  for (const std::string& s : slugs) {
    const auto p = windowed_product_from_slug(s);
    if (!p) return std::unexpected(fmt::format("'{}' is not a windowed product slug", s));
    products.push_back(*p);
    // Products can share inputs, so a selector is kept once and read once per hour.
    for (const FieldSelector& sel : windowed_input_selectors(*p))
      if (std::find(selectors.begin(), selectors.end(), sel) == selectors.end()) selectors.push_back(sel);
  }
  std::vector<StoredHour> stored;
  for (std::uint16_t h : hours) {
    TESSOR_ASSIGN_OR_RETURN(auto one, load_stored_hour(store_root, selectors, h));
    stored.push_back(std::move(one));
  }
  WindowedStoreInputs out;
  out.model = stored.front().model;
  out.cycle_date = stored.front().cycle_date;
  out.cycle_hour = stored.front().cycle_hour;
  // The hours were loaded in ascending order, so the last entry is the latest.
  out.last_hour = stored.back().forecast_hour;
  out.bounds = stored.front().grid_bounds;
  // The planes of a selector over the hours, converted per value.
  auto planes = [&](const FieldSelector& sel,
                    auto convert) -> std::expected<std::vector<std::vector<float>>, std::string> {
    std::vector<std::vector<float>> v;
    for (const StoredHour& h : stored) {
      auto it = h.fields.find(sel);
      // load_stored_hour drops fields it cannot read, so this is where a gap becomes an error
      // instead of a shorter window.
      if (it == h.fields.end())
        return std::unexpected(fmt::format("stored hour {} holds no {}", h.forecast_hour, sel.key()));
      // The first field found supplies the grid and projection for the whole result; later calls
      // leave them alone.
      if (out.grid.lat_deg.empty()) {
        out.grid = it->second.grid;
        out.projection = it->second.projection;
      }
      std::vector<float> p = it->second.values;
      for (float& x : p) x = convert(x);
      v.push_back(std::move(p));
    }
    return v;
  };
  const auto same = [](float x) { return x; };
  const auto to_celsius = [](float x) { return x - 273.15f; };
  for (HrrrWindowedProduct p : products) {
    WindowedField f;
    f.slug = windowed_product_slug(p);
    f.source_note = "stored hours";
    const std::size_t i = windowed_product_index(p);
    const auto sel = windowed_input_selectors(p);
    std::expected<std::vector<std::vector<float>>, std::string> v;
    HourReduction r = HourReduction::Max;
    if (i <= 4) {
      // Accumulated totals go from millimetres to inches. Stored totals of 2, 5 and 9 mm give a
      // range of 7 mm, about 0.28 in.
      v = planes(sel[0], [](float x) { return x / 25.4f; });
      r = HourReduction::Range;
      f.units = "in";
      // The first hour is only the starting point of the growth, so it is not listed as
      // contributing.
      for (std::size_t k = 1; k < stored.size(); ++k) f.hours.push_back(stored[k].forecast_hour);
    } else if (i <= 7) {
      v = planes(sel[0], same);
      f.units = "m2/s2";
    } else if (i <= 12) {
      // Metres per second to knots: 20 becomes about 38.9.
      v = planes(sel[0], [](float x) { return x * 1.9438446f; });
      f.units = "kt";
    } else {
      // The dereference relies on two_metre_factors having a value for the products with an index
      // above 12.
      const auto fac = *two_metre_factors(p);
      r = fac.statistic == WindowedStatistic::Max   ? HourReduction::Max
          : fac.statistic == WindowedStatistic::Min ? HourReduction::Min
                                                    : HourReduction::Range;
      switch (fac.variable) {
        case WindowedVariable::Temperature:
        case WindowedVariable::Dewpoint:
          v = planes(sel[0], to_celsius);
          f.units = "degC";
          break;
        case WindowedVariable::RelativeHumidity:
          v = planes(sel[0], same);
          f.units = "%";
          break;
        // Needs two inputs in this order: temperature in sel[0] and relative humidity in sel[1].
        case WindowedVariable::VaporPressureDeficit: {
          TESSOR_ASSIGN_OR_RETURN(auto t, planes(sel[0], to_celsius));
          TESSOR_ASSIGN_OR_RETURN(auto rh, planes(sel[1], same));
          // The deficit is formed hour by hour before the reduction, because the extremes of
          // temperature and humidity may fall in different hours. At 20 C and 50 % it is about
          // 23.4 * 0.5 = 11.7 hPa.
          for (std::size_t h = 0; h < t.size(); ++h)
            for (std::size_t k = 0; k < t[h].size() && k < rh[h].size(); ++k)
              t[h][k] = saturation_vapour_pressure_hpa(t[h][k]) * (1.0f - rh[h][k] / 100.0f);
          v = std::move(t);
          f.units = "hPa";
          break;
        }
      }
    }
    if (!v) return std::unexpected(v.error());
    // Empty for the branches that set no hours of their own, and for accumulations when a single
    // hour is stored.
    if (f.hours.empty())
      for (const StoredHour& h : stored) f.hours.push_back(h.forecast_hour);
    f.values = reduce_hours(*v, r);
    out.fields.push_back(std::move(f));
  }
  return out;
}

}  // namespace skarvel::products::testing
