// Windowed products over the stored hours of one run: plans, source fields
// with their fallbacks, the NaN-passing folds and the finished planes.
#include "brindle_weather/windowed_store.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <future>
#include <set>

#include <fmt/format.h>

#include "brindle_weather/run_manifest.hpp"
#include "hour_label.hpp"
#include "base/threads/start_thread.hpp"
#include "par/pool.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/manifest.hpp"
#include "sk_store/records.hpp"

namespace brindle_weather {

namespace sp = skarvel::products;
using sp::HrrrWindowedProduct;

namespace {

// Gathers the fixed part of a plan. The fold state (folded, acc, acc_min, failure and the fallback
// lists) is not set here and keeps the defaults of WindowPlan; fold_window_plane reads folded == 0
// as "no plane yet".
WindowPlan base_plan(std::vector<std::uint16_t> hours, std::string source, std::string units,
                     std::optional<std::uint16_t> window, WindowConversion conversion, WindowReduction reduction,
                     WindowSourceKind kind, std::size_t product) {
  WindowPlan p;
  p.hours = std::move(hours);
  p.source = std::move(source);
  p.units = std::move(units);
  p.window_hours = window;
  p.conversion = conversion;
  p.reduction = reduction;
  p.source_kind = kind;
  p.product = product;
  return p;
}

// QpfTotal is left out on purpose of the test: its plan reads the run total directly and ignores
// the differenced flag, so asking for it alone does not open the anchor file early.
bool is_qpf_window(HrrrWindowedProduct p) {
  return p == HrrrWindowedProduct::Qpf1h || p == HrrrWindowedProduct::Qpf6h || p == HrrrWindowedProduct::Qpf12h ||
         p == HrrrWindowedProduct::Qpf24h;
}

// Whether the anchor hour holds run totals and no hourly APCP.
bool run_is_differenced(const OpenedRunManifest& run, std::uint16_t anchor) {
  // Failures in this probe all answer false, which selects the hourly apcp_1h plans. Nothing is
  // reported from here; load_hour repeats the same resolve and open steps and carries their error
  // text into the blocked list.
  const auto it = run.manifest.hours.find(anchor);
  if (it == run.manifest.hours.end()) return false;
  auto path = resolve_run_member_store(run.run_dir, run.run_dir / it->second.file,
                                       fmt::format("hour {} file", detail::hour_label(anchor)));
  if (!path) return false;
  auto reader = sk_store::HourReader::open(*path);
  if (!reader) return false;
  // These are the two names kind_fields lists for RunTotalApcp, so a true result means read_kind
  // has a field to try at the anchor hour.
  const bool total = reader->variable("apcp_run_total") != nullptr || reader->variable("apcp") != nullptr;
  // A stored apcp_1h wins when both forms exist. The answer comes from the anchor hour alone and
  // is then applied to the whole window.
  return total && reader->variable("apcp_1h") == nullptr;
}

// The fields of a source kind in fallback order, with their accepted units.
struct KindField {
  // Views into string literals, so they stay valid for the whole program.
  std::string_view name;
  std::vector<std::string_view> units;
};

// The lists are built once and returned by reference. Their order is the order read_kind tries
// them in, and adding a second entry to a single-field kind also changes which error branch it
// takes there.
const std::vector<KindField>& kind_fields(WindowSourceKind k) {
  static const std::vector<KindField> hourly{{"apcp_1h", {"kg/m^2"}}};
  static const std::vector<KindField> total{{"apcp_run_total", {"kg/m^2"}}, {"apcp", {"kg/m^2"}}};
  // Position matters here: read_kind marks index 1 as TopOfHour and index 2 as HistoryInterval, so
  // a reordering would attach the wrong note to the product.
  static const std::vector<KindField> uh{
      {"uh_2to5km_max_1h", {"m^2/s^2"}}, {"uh_2to5km", {"m^2/s^2"}}, {"updraft_helicity_2to5km", {"m^2/s^2", "m2/s2"}}};
  static const std::vector<KindField> wind{{"wind_speed_10m_max_1h", {"m/s"}}};
  static const std::vector<KindField> t2{{"temperature_2m", {"K"}}};
  static const std::vector<KindField> rh{{"rh_2m", {"%"}}, {"relative_humidity_2m", {"%"}}};
  static const std::vector<KindField> td{{"dewpoint_2m", {"K"}}};
  static const std::vector<KindField> vpd{{"vpd_2m", {"hPa"}}};
  switch (k) {
    case WindowSourceKind::HourlyApcp:
      return hourly;
    case WindowSourceKind::RunTotalApcp:
      return total;
    case WindowSourceKind::UpdraftHelicity:
      return uh;
    case WindowSourceKind::Wind10mMax:
      return wind;
    case WindowSourceKind::Temperature2m:
      return t2;
    case WindowSourceKind::RelativeHumidity2m:
      return rh;
    case WindowSourceKind::Dewpoint2m:
      return td;
    case WindowSourceKind::Vpd2m:
      return vpd;
  }
  return hourly;
}

// Records which substitute supplied a plane. It does not change the fold; it decides which list
// the hour is added to, and so which note ends up in the product's source text.
enum class Fallback : std::uint8_t { None, TopOfHour, HistoryInterval };

// One hour of one kind, already widened to double and, for temperature, dewpoint and humidity,
// already adjusted by read_kind.
struct KindRead {
  std::vector<double> plane;
  Fallback fallback = Fallback::None;
};

// Reads one source kind at one hour, through its fallback chain.
std::expected<KindRead, std::string> read_kind(const sk_store::HourReader& reader, const sk_store::GridFile& grid,
                                               std::uint16_t hour, WindowSourceKind kind) {
  // Three endings are possible: the first field present is returned, a field that exists but fails
  // its check stops the search, and a list with nothing present ends in a message naming the
  // fallbacks. The wind kind alone goes on to the code after the loop.
  const auto& fields = kind_fields(kind);
  std::string first_absent;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    CheckedField f = read_checked_surface_field(reader, grid, hour, fields[i].name, fields[i].units);
    if (auto* present = std::get_if<CheckedFieldPresent>(&f)) {
      KindRead out;
      out.plane = widen_to_f64(present->values);
      // The accepted unit for both kinds is K, so the shift to degC is unconditional: 300 K
      // becomes 26.85. Doing it per plane means the window's max and min are already in degC,
      // while a range is unaffected by the shift.
      if (kind == WindowSourceKind::Temperature2m || kind == WindowSourceKind::Dewpoint2m) {
        for (double& v : out.plane) v -= 273.15;
      } else if (kind == WindowSourceKind::RelativeHumidity2m) {
        // Values just outside the physical range are pulled in, such as 101.3 to 100, before they
        // can become a window's max or min. NaN cells are passed over and stay missing.
        for (double& v : out.plane)
          if (!std::isnan(v)) v = std::clamp(v, 0.0, 100.0);
      }
      // The index i is the position in the uh list of kind_fields; i == 0 is the native hourly
      // maximum and leaves the fallback at None.
      if (kind == WindowSourceKind::UpdraftHelicity && i == 1) out.fallback = Fallback::TopOfHour;
      if (kind == WindowSourceKind::UpdraftHelicity && i == 2) out.fallback = Fallback::HistoryInterval;
      return out;
    }
    const bool absent = std::holds_alternative<CheckedFieldAbsent>(f);
    const std::string text = absent ? std::get<CheckedFieldAbsent>(f).text : std::get<CheckedFieldFailed>(f).text;
    // Kept for the combined messages below. When they are built it is known to describe an
    // absence, because a failure at i == 0 has already returned.
    if (i == 0) first_absent = text;
    // Wind has a single listed field but still counts as a chain, since its fallback is computed
    // from u_10m and v_10m after the loop rather than read from another entry.
    const bool chain = fields.size() > 1 || kind == WindowSourceKind::Wind10mMax;
    const bool last_of_chain = chain && i + 1 == fields.size() && kind != WindowSourceKind::Wind10mMax;
    // Kinds with one field and no substitute report that field's own text, whether it was absent
    // or failed.
    if (!chain) return std::unexpected(text);
    if (last_of_chain) {
      // Reached for the last entry whether it is absent or failed, so the message joins the first
      // field's absence with the last field's reason. The final return in this block serves
      // relative humidity, the one remaining kind with more than one entry.
      if (kind == WindowSourceKind::RunTotalApcp)
        return std::unexpected(
            fmt::format("{}; wrfout-lane '{}' fallback also unavailable: {}", first_absent, "apcp", text));
      if (kind == WindowSourceKind::UpdraftHelicity)
        return std::unexpected(fmt::format(
            "{}; hourly 'uh_2to5km' and wrfout-lane 'updraft_helicity_2to5km' fallbacks also unavailable: {}",
            first_absent, text));
      return std::unexpected(
          fmt::format("{}; wrfout-lane 'relative_humidity_2m' fallback also unavailable: {}", first_absent, text));
    }
    // Fallback happens on absence and not on error. A field with unexpected units or a read error
    // ends the search here, so that a substitute does not hide the problem.
    if (!absent) return std::unexpected(text);
  }
  // The 10 m wind: the hypotenuse of u_10m and v_10m at the top of the hour.
  CheckedField u = read_checked_surface_field(reader, grid, hour, "u_10m", {"m/s"});
  // Call this only after ruling out CheckedFieldPresent; std::get throws std::bad_variant_access
  // for a variant that holds neither text type.
  const auto chain_text = [&](const CheckedField& f) {
    return std::holds_alternative<CheckedFieldAbsent>(f) ? std::get<CheckedFieldAbsent>(f).text
                                                         : std::get<CheckedFieldFailed>(f).text;
  };
  if (!std::holds_alternative<CheckedFieldPresent>(u))
    return std::unexpected(
        fmt::format("{}; hypot(u_10m, v_10m) fallback also unavailable: {}", first_absent, chain_text(u)));
  CheckedField v = read_checked_surface_field(reader, grid, hour, "v_10m", {"m/s"});
  if (!std::holds_alternative<CheckedFieldPresent>(v))
    return std::unexpected(
        fmt::format("{}; hypot(u_10m, v_10m) fallback also unavailable: {}", first_absent, chain_text(v)));
  const auto& uu = std::get<CheckedFieldPresent>(u).values;
  const auto& vv = std::get<CheckedFieldPresent>(v).values;
  KindRead out;
  // The shorter component sets the plane's length, so the loop cannot index past either vector.
  const std::size_t n = std::min(uu.size(), vv.size());
  out.plane.resize(n);
  // Cell by cell wind speed: u = 3 and v = 4 give 5 m/s. The components are widened first so the
  // arithmetic is done in double.
  for (std::size_t i = 0; i < n; ++i) out.plane[i] = std::hypot(static_cast<double>(uu[i]), static_cast<double>(vv[i]));
  // The components are values at the hour itself, not a maximum over the preceding hour, hence the
  // mark that later puts a note in the source text.
  out.fallback = Fallback::TopOfHour;
  return out;
}

}  // namespace

// Both ends are included, and first > last gives an empty list. The counter is 32 bits wide so
// that last = 65535 still ends the loop; a 16-bit counter would wrap to 0 and run on.
std::vector<std::uint16_t> hour_range(std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> out;
  for (std::uint32_t h = first; h <= last; ++h) out.push_back(static_cast<std::uint16_t>(h));
  return out;
}

// Joins the labels with a comma and a space, in the order given; an empty list gives an empty
// string.
std::string hour_label_list(const std::vector<std::uint16_t>& hours) {
  std::string out;
  for (std::size_t i = 0; i < hours.size(); ++i) out += (i ? ", " : "") + detail::hour_label(hours[i]);
  return out;
}

std::vector<double> widen_to_f64(const std::vector<float>& values) { return {values.begin(), values.end()}; }

// Half the logical processors, held between 1 and 4: 2 gives 1, 6 gives 3, 16 gives 4. The result
// bounds how many hours are loaded at once, and 1 makes the caller load them on its own thread.
std::size_t windowed_hour_read_width() { return std::clamp<std::size_t>(par::logical_processor_count() / 2, 1, 4); }

// Needs anchor >= n, which both callers check first; otherwise the subtraction would wrap in 16
// bits.
std::expected<WindowPlan, std::string> plan_differenced_qpf_window(std::uint16_t anchor, std::uint16_t n,
                                                                   std::size_t product) {
  // For anchor 12 and n 6 the plan holds hours 6 and 12. For anchor 6 and n 6 the earlier hour is
  // 0, so hour 0 must then be among the given hours. The earlier hour has to stay first, because
  // the fold subtracts the first plane from the second.
  const auto first = static_cast<std::uint16_t>(anchor - n);
  return base_plan({first, anchor},
                   fmt::format("{} h APCP differenced from stored run-total accumulations (F{:03} minus F{:03}); this "
                               "store carries no native {} plane",
                               n, anchor, first, "apcp_1h"),
                   "in", n, WindowConversion::MmToInches, WindowReduction::Difference, WindowSourceKind::RunTotalApcp,
                   product);
}

std::expected<WindowPlan, std::string> plan_qpf_window(std::uint16_t anchor, bool differenced, std::uint16_t n,
                                                       std::size_t product) {
  // Must precede both branches, since each subtracts n from the unsigned anchor.
  if (anchor < n) return std::unexpected(fmt::format("{}-h QPF requires forecast hour >= {}", n, n));
  if (differenced) return plan_differenced_qpf_window(anchor, n, product);
  // The +1 is there because an hour's increment covers the hour ending at it: anchor 12 with n 6
  // sums hours 7 to 12, six planes, covering 6 to 12 h.
  return base_plan(hour_range(static_cast<std::uint16_t>(anchor - n + 1), anchor),
                   fmt::format("sum of {} stored hourly APCP increments ({})", n, "apcp_1h"), "in", n,
                   WindowConversion::MmToInches, WindowReduction::Sum, WindowSourceKind::HourlyApcp, product);
}

// Turns a product and the anchor hour into a plan without touching the store. An error here is a
// reason to block this one product, and the caller goes on with the rest. Whether the planned
// hours are available is checked by the caller.
std::expected<WindowPlan, std::string> plan_windowed_product(HrrrWindowedProduct p, std::uint16_t a, bool differenced) {
  // Kept in the plan so that the finished product can be looked up again by index, and used below
  // to decode the 2 m products.
  const std::size_t index = sp::windowed_product_index(p);
  using C = WindowConversion;
  using R = WindowReduction;
  using K = WindowSourceKind;
  switch (p) {
    case HrrrWindowedProduct::Qpf1h:
      // Checked before the differenced branch, which would otherwise compute hour 0 - 1.
      if (a < 1) return std::unexpected("1-h QPF requires forecast hour >= 1 because HRRR APCP windows start at 0-1 h");
      if (differenced) return plan_differenced_qpf_window(a, 1, index);
      return base_plan({a}, fmt::format("stored trailing 1 h APCP accumulation ({}) at F{:03}", "apcp_1h", a), "in", 1,
                       C::MmToInches, R::Direct, K::HourlyApcp, index);
    case HrrrWindowedProduct::Qpf6h:
      return plan_qpf_window(a, differenced, 6, index);
    case HrrrWindowedProduct::Qpf12h:
      return plan_qpf_window(a, differenced, 12, index);
    case HrrrWindowedProduct::Qpf24h:
      return plan_qpf_window(a, differenced, 24, index);
    case HrrrWindowedProduct::QpfTotal:
      if (a < 1) return std::unexpected("total QPF requires forecast hour >= 1");
      // The differenced flag plays no part here: the run total at the anchor is already the
      // answer, so a single plane is read and reduced by Direct.
      return base_plan({a}, fmt::format("stored run-total APCP accumulation (apcp_run_total, 0-{} h) at F{:03}", a, a),
                       "in", std::nullopt, C::MmToInches, R::Direct, K::RunTotalApcp, index);
    case HrrrWindowedProduct::Uh2to5km1hMax:
      if (a < 1)
        return std::unexpected("1-h UH max requires forecast hour >= 1 because native UH windows start at 0-1 h");
      return base_plan({a}, fmt::format("stored sub-hourly 1 h max 2-5 km UH plane (uh_2to5km_max_1h) at F{:03}", a),
                       "m^2/s^2", 1, C::None, R::Direct, K::UpdraftHelicity, index);
    case HrrrWindowedProduct::Uh2to5km3hMax:
      if (a < 3) return std::unexpected("3-h UH max requires forecast hour >= 3");
      // The subtraction relies on the check above. Anchor 3 gives hours 1 to 3.
      return base_plan(hour_range(static_cast<std::uint16_t>(a - 2), a),
                       "pointwise max of stored sub-hourly 1 h max 2-5 km UH planes across trailing 3 hours", "m^2/s^2",
                       3, C::None, R::Max, K::UpdraftHelicity, index);
    case HrrrWindowedProduct::Uh2to5kmRunMax:
      if (a < 1) return std::unexpected("run-max UH requires forecast hour >= 1");
      // Starts at hour 1, so hour 0 is not required. The window length is left unset because it
      // grows with the anchor.
      return base_plan(hour_range(1, a), "run max of stored sub-hourly 1 h max 2-5 km UH planes", "m^2/s^2",
                       std::nullopt, C::None, R::Max, K::UpdraftHelicity, index);
    case HrrrWindowedProduct::Wind10m1hMax:
      if (a < 1)
        return std::unexpected(
            "1-h 10 m wind max requires forecast hour >= 1 because native wind max windows start at 0-1 h");
      return base_plan({a},
                       fmt::format("stored sub-hourly 1 h max 10 m wind speed (wind_speed_10m_max_1h) at F{:03}", a),
                       "kt", 1, C::MsToKnots, R::Direct, K::Wind10mMax, index);
    case HrrrWindowedProduct::Wind10mRunMax:
      if (a < 1) return std::unexpected("run-max 10 m wind requires forecast hour >= 1");
      return base_plan(hour_range(1, a), "run max of stored sub-hourly 1 h max 10 m wind speeds", "kt", std::nullopt,
                       C::MsToKnots, R::Max, K::Wind10mMax, index);
    case HrrrWindowedProduct::Wind10m0To24hMax:
      if (a < 24) return std::unexpected("0-24 h 10 m wind max requires forecast hour >= 24");
      // This window is fixed rather than trailing: an anchor of 36 still reads hours 1 to 24. The
      // anchor serves only to show that the run has reached the end of the window.
      return base_plan(hour_range(1, 24), "max of stored sub-hourly 1 h max 10 m wind speeds across F001-F024", "kt",
                       24, C::MsToKnots, R::Max, K::Wind10mMax, index);
    case HrrrWindowedProduct::Wind10m24To48hMax:
      if (a < 48) return std::unexpected("24-48 h 10 m wind max requires forecast hour >= 48");
      // Starts at 25 because hour 24 belongs to the first day's window; 25 to 48 is again 24
      // hourly planes.
      return base_plan(hour_range(25, 48), "max of stored sub-hourly 1 h max 10 m wind speeds across F025-F048", "kt",
                       24, C::MsToKnots, R::Max, K::Wind10mMax, index);
    case HrrrWindowedProduct::Wind10m0To48hMax:
      if (a < 48) return std::unexpected("0-48 h 10 m wind max requires forecast hour >= 48");
      return base_plan(hour_range(1, 48), "max of stored sub-hourly 1 h max 10 m wind speeds across F001-F048", "kt",
                       48, C::MsToKnots, R::Max, K::Wind10mMax, index);
    default:
      break;
  }
  // The 2 m surface extremes: 13 + 9 variable + 3 statistic + window.
  const std::size_t k = index - 13;
  // Window changes fastest, then statistic, then variable. Index 27 gives k = 14, so variable 1
  // (relative humidity), statistic 4 % 3 = 1 (min) and window 2 (F001-F048). The tables below must
  // keep this order.
  const std::size_t variable = k / 9, statistic = k / 3 % 3, window = k % 3;
  static constexpr K kinds[] = {K::Temperature2m, K::RelativeHumidity2m, K::Dewpoint2m, K::Vpd2m};
  static constexpr std::string_view names[] = {"2 m temperature", "2 m relative humidity", "2 m dewpoint",
                                               "2 m vapor pressure deficit"};
  static constexpr std::string_view units[] = {"degC", "%", "degC", "hPa"};
  static constexpr R reductions[] = {R::Max, R::Min, R::Range};
  static constexpr std::string_view stat_labels[] = {"max", "min", "max-min range"};
  // Bounds are inclusive and share the window index, with length equal to last - first + 1: 48 -
  // 25 + 1 = 24.
  static constexpr std::uint16_t first[] = {1, 25, 1}, last[] = {24, 48, 48}, length[] = {24, 24, 48};
  static constexpr std::string_view window_labels[] = {"F001-F024", "F025-F048", "F001-F048"};
  static constexpr std::string_view descriptions[] = {"0-24 h 2 m surface snapshot window",
                                                      "24-48 h 2 m surface snapshot window",
                                                      "0-48 h 2 m surface snapshot window"};
  // Guards the four-entry tables, so it has to come before names, units or kinds is indexed. The
  // window and statistic indexes come from % 3 and stay within their tables.
  if (variable >= 4) return std::unexpected("unknown windowed product");
  if (a < last[window])
    return std::unexpected(
        fmt::format("{} requires forecast hour >= {}; use a HRRR extended cycle for 24-48 h products",
                    descriptions[window], last[window]));
  return base_plan(hour_range(first[window], last[window]),
                   fmt::format("pointwise {} of stored hourly {} snapshots across {}", stat_labels[statistic],
                               names[variable], window_labels[window]),
                   std::string(units[variable]), length[window], C::None, reductions[statistic], kinds[variable],
                   index);
}

// Reads one field and sorts the outcome three ways: present, absent, or failed. The split between
// the last two matters to read_kind, which tries a substitute for an absent field but gives up on
// a failed one.
CheckedField read_checked_surface_field(const sk_store::HourReader& reader, const sk_store::GridFile& grid,
                                        std::uint16_t hour, std::string_view name,
                                        const std::vector<std::string_view>& accepted_units) {
  auto plane = reader.read_grid_values_2d(grid, name);
  if (!plane) {
    // Only the unknown-variable error counts as absent. Other read errors are reported as
    // failures, so they do not trigger a fallback.
    if (plane.error().kind == sk_store::SkStoreErrorKind::UnknownVariable)
      return CheckedFieldAbsent{fmt::format("stored hour {} has no '{}' variable", detail::hour_label(hour), name)};
    return CheckedFieldFailed{
        fmt::format("read '{}' from stored hour {}: {}", name, detail::hour_label(hour), plane.error().message())};
  }
  const sk_store::SksVariableMeta* meta = reader.variable(name);
  const std::string units = meta ? meta->units : std::string();
  // Units are compared as exact text with no conversion, which is why the helicity list names both
  // 'm^2/s^2' and 'm2/s2' for one of its fields.
  if (std::find(accepted_units.begin(), accepted_units.end(), units) == accepted_units.end()) {
    std::string expected;
    // The joiner closes and reopens the quotes that the message puts around the whole list, giving
    // 'm^2/s^2' or 'm2/s2'.
    for (std::size_t i = 0; i < accepted_units.size(); ++i)
      expected += (i ? "' or '" : "") + std::string(accepted_units[i]);
    return CheckedFieldFailed{fmt::format("stored '{}' at {} has units '{}', expected '{}'", name,
                                          detail::hour_label(hour), units, expected)};
  }
  return CheckedFieldPresent{std::move(*plane)};
}

// Compares the hour under which the manifest lists a file with the hour the file itself states.
// Without it, a file listed under the wrong hour would be folded into the wrong place in a window
// with no sign of it.
std::expected<void, sk_store::SkStoreError> check_hour_metadata(const sk_store::HourReader& reader,
                                                                const std::filesystem::path& path, std::uint16_t hour) {
  if (reader.meta().forecast_hour != hour) {
    return std::unexpected(sk_store::SkStoreError::meta(
        fmt::format("manifest hour {} resolves to {}, whose metadata says {}", detail::hour_label(hour), path.string(),
                    detail::hour_label(reader.meta().forecast_hour))));
  }
  return {};
}

// Adds one hour's plane to the plan's running result. Planes must arrive in ascending hour order:
// Difference depends on it for its meaning, and Sum for repeatable rounding.
void fold_window_plane(WindowPlan& plan, const std::vector<double>& plane) {
  // The first plane seeds the result instead of being combined with zeros, which would be wrong
  // for the max of negative temperatures or for any min. Direct plans have one hour and are
  // complete after this step.
  if (plan.folded == 0) {
    plan.acc = plane;
    if (plan.reduction == WindowReduction::Range) plan.acc_min = plane;
    plan.folded = 1;
    return;
  }
  // Planes of unequal length shrink the result to the shorter one, which keeps the loops below in
  // bounds.
  const std::size_t n = std::min(plan.acc.size(), plane.size());
  plan.acc.resize(n);
  switch (plan.reduction) {
    case WindowReduction::Direct:
      break;
    case WindowReduction::Sum:
      // NaN spreads through the addition, so one missing hour leaves the cell missing instead of
      // giving a total that is too low.
      for (std::size_t i = 0; i < n; ++i) plan.acc[i] += plane[i];
      break;
    case WindowReduction::Max:
      // std::fmax returns the other operand when one is NaN. A cell therefore ends up missing only
      // if it was missing at all hours, unlike in Sum. Min and Range behave the same way.
      for (std::size_t i = 0; i < n; ++i) plan.acc[i] = std::fmax(plan.acc[i], plane[i]);
      break;
    case WindowReduction::Min:
      for (std::size_t i = 0; i < n; ++i) plan.acc[i] = std::fmin(plan.acc[i], plane[i]);
      break;
    case WindowReduction::Range: {
      // Range keeps the running max in acc and the running min in acc_min; both are cut to one
      // length so that they can be subtracted cell by cell at the end.
      const std::size_t m = std::min(n, plan.acc_min.size());
      plan.acc.resize(m);
      plan.acc_min.resize(m);
      for (std::size_t i = 0; i < m; ++i) {
        plan.acc[i] = std::fmax(plan.acc[i], plane[i]);
        plan.acc_min[i] = std::fmin(plan.acc_min[i], plane[i]);
      }
      break;
    }
    case WindowReduction::Difference:
      // Later minus earlier; a bucket reset (a negative difference) counts
      // as no precipitation, while a missing cell stays missing.
      for (std::size_t i = 0; i < n; ++i) {
        // At this point acc holds the earlier hour's total: 10 mm at F006 and 14.5 mm at F012 give
        // 4.5. The result overwrites acc, so this reduction fits plans of exactly two hours.
        const double d = plane[i] - plan.acc[i];
        plan.acc[i] = std::isnan(d) ? d : std::max(d, 0.0);
      }
      break;
  }
  ++plan.folded;
}

// Produces the output plane from the folded state and leaves the plan unchanged. Run it after the
// last fold: a range exists only as separate max and min until here.
std::vector<double> finish_window_plan(const WindowPlan& plan) {
  std::vector<double> out = plan.acc;
  if (plan.reduction == WindowReduction::Range) {
    out.resize(std::min(plan.acc.size(), plan.acc_min.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = plan.acc[i] - plan.acc_min[i];
  }
  // Units are converted once, after the reduction. Both conversions are plain positive factors, so
  // sums, differences and maxima come out the same apart from rounding: 12.7 mm gives 0.5 in, and
  // 10 m/s gives about 19.44 kt.
  if (plan.conversion == WindowConversion::MmToInches)
    for (double& v : out) v /= 25.4;
  else if (plan.conversion == WindowConversion::MsToKnots)
    for (double& v : out) v *= 1.9438445;
  return out;
}

// Problems with the run, the grid or the request fail the whole call, while a problem with one
// product puts its slug and reason in result.blocked and leaves the others running. Products are
// planned first, then the hours are loaded and folded, then the planes are finished.
std::expected<WindowedComputeResult, BrindleError> compute_windowed_store_product(
    const std::filesystem::path& root, std::string_view model, std::string_view run,
    const std::vector<std::uint16_t>& given_hours, const std::vector<std::string>& products) {
  // 1-2. The run.
  auto opened = open_run_manifest(root, model, run);
  if (!opened) return std::unexpected(BrindleError::from_store(std::move(opened.error())));
  if (opened->manifest.schema == sk_store::RUN_SCHEMA_V2) {
    return std::unexpected(BrindleError::from_store(sk_store::SkStoreError::meta(
        fmt::format("run {}/{} uses an exact-time ordinal axis; production batch/windowed rendering is disabled until "
                    "render requests carry exact lead and valid times",
                    model, run))));
  }
  // 3. The hours.
  if (given_hours.empty())
    return std::unexpected(BrindleError::plain("windowed compute needs at least one stored hour"));
  // Sorted and free of duplicates, as the binary search for missing hours and the choice of the
  // anchor below both require.
  std::vector<std::uint16_t> hours = given_hours;
  std::sort(hours.begin(), hours.end());
  hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
  // The latest of the given hours, not the latest in the manifest. Trailing and run-long windows
  // end here.
  const std::uint16_t anchor = hours.back();
  for (std::uint16_t h : hours) {
    // Because planned hours are later limited to this list, the manifest lookup with at() in
    // load_hour will find its entry.
    if (!opened->manifest.hours.contains(h)) {
      return std::unexpected(BrindleError::plain(
          fmt::format("available hour {} is not registered in {}/{}/run.json", detail::hour_label(h), model, run)));
    }
  }
  // 4-5. The grid.
  auto grid_path = resolve_run_member_store(opened->run_dir, opened->run_dir / "grid.skg", "grid file");
  if (!grid_path) return std::unexpected(BrindleError::from_store(std::move(grid_path.error())));
  auto grid = sk_store::GridFile::open(*grid_path);
  if (!grid) {
    return std::unexpected(
        BrindleError::plain(fmt::format("open {}: {}", grid_path->string(), grid.error().message())));
  }
  // The grid file is checked against the manifest here, and each loaded hour is checked against
  // the same manifest in load_hour, which ties the hours and the grid together.
  if (auto ok = sk_store::validate_grid(opened->manifest, grid->hash, grid->nx, grid->ny); !ok)
    return std::unexpected(BrindleError::from_store(std::move(ok.error())));

  // 6-7. Plans.
  WindowedComputeResult result;
  result.last_hour = anchor;
  std::vector<std::pair<std::string, WindowPlan>> plans;
  std::set<std::string> seen;
  // Filled in at the first QPF window product and reused, so the anchor file is probed at most
  // once, and not at all for a request without such products.
  std::optional<bool> differenced;
  for (const std::string& slug : products) {
    // A repeated slug is dropped silently, so it appears once in the result, at its first
    // position.
    if (!seen.insert(slug).second) continue;
    const auto product = sp::windowed_product_from_slug(slug);
    // An unknown slug ends the whole call, even when earlier slugs already have plans; it is not
    // listed as blocked.
    if (!product) return std::unexpected(BrindleError::plain(fmt::format("'{}' is not a windowed product slug", slug)));
    if (is_qpf_window(*product) && !differenced) differenced = run_is_differenced(*opened, anchor);
    auto plan = plan_windowed_product(*product, anchor, differenced.value_or(false));
    if (!plan) {
      result.blocked.push_back({slug, plan.error()});
      continue;
    }
    // Compared with the given hours, not the manifest. A 6-h QPF sum at anchor 12 with hour 9 not
    // given is blocked naming that hour, even if the run has it stored.
    std::vector<std::uint16_t> missing;
    for (std::uint16_t h : plan->hours)
      if (!std::binary_search(hours.begin(), hours.end(), h)) missing.push_back(h);
    if (!missing.empty()) {
      const std::string first = detail::hour_label(plan->hours.front()), last = detail::hour_label(plan->hours.back());
      const std::string window =
          plan->reduction == WindowReduction::Difference
              ? fmt::format("window {}-{} is differenced from the stored run totals at {} and {}, both required", first,
                            last, first, last)
              : fmt::format("window {}-{} needs every hour", first, last);
      result.blocked.push_back({slug, fmt::format("missing stored hour(s) {} ({}; gaps are never skipped)",
                                                  hour_label_list(missing), window)});
      continue;
    }
    plans.emplace_back(slug, std::move(*plan));
  }

  // 8. Every needed hour once, every needed kind once per hour.
  std::map<std::uint16_t, std::set<WindowSourceKind>> needed;
  for (const auto& [slug, plan] : plans)
    for (std::uint16_t h : plan.hours) needed[h].insert(plan.source_kind);
  // Finds the plans that still want a given hour, and optionally a given kind, leaving out those
  // that have failed. The pointers refer to elements of plans, so that vector must not grow while
  // they are in use. The search relies on plan.hours being ascending, as the planners build it.
  const auto open_plans_with = [&](std::uint16_t h, std::optional<WindowSourceKind> kind) {
    std::vector<WindowPlan*> out;
    for (auto& [slug, plan] : plans) {
      if (plan.failure) continue;
      if (kind && plan.source_kind != *kind) continue;
      if (std::binary_search(plan.hours.begin(), plan.hours.end(), h)) out.push_back(&plan);
    }
    return out;
  };
  // Hours are read a few at a time on helper threads and folded strictly in
  // hour order, so sums add in the same order as a serial fold.
  struct HourLoad {
    std::uint16_t hour = 0;
    std::optional<std::string> failure;  // the hour could not be opened or checked
    std::vector<std::pair<WindowSourceKind, std::expected<KindRead, std::string>>> kinds;
  };
  // Runs on helper threads, so it reads the shared manifest and grid but does not touch the plans;
  // what it finds goes back in the HourLoad. Failures are returned as text and fail just the plans
  // that need this hour.
  const auto load_hour = [&](std::uint16_t hour, std::vector<WindowSourceKind> kinds) {
    HourLoad load;
    load.hour = hour;
    const auto& entry = opened->manifest.hours.at(hour);
    auto path = resolve_run_member_store(opened->run_dir, opened->run_dir / entry.file,
                                         fmt::format("hour {} file", detail::hour_label(hour)));
    if (!path) {
      load.failure = path.error().message();
      return load;
    }
    auto reader = sk_store::HourReader::open(*path);
    if (!reader) {
      load.failure = fmt::format("open {}: {}", path->string(), reader.error().message());
      return load;
    }
    const auto& meta = reader->meta();
    // Identity, grid and hour are checked before a field is read, so values from another run, grid
    // or hour do not reach a fold.
    if (auto ok = sk_store::check_manifest_identity(opened->manifest, meta.model, meta.run); !ok) {
      load.failure = ok.error().message();
      return load;
    }
    if (auto ok = sk_store::validate_grid(opened->manifest, meta.grid_hash, meta.nx, meta.ny); !ok) {
      load.failure = ok.error().message();
      return load;
    }
    if (auto ok = check_hour_metadata(*reader, *path, hour); !ok) {
      load.failure = ok.error().message();
      return load;
    }
    // A kind that cannot be read keeps its error beside the others, so a missing humidity field
    // does not stop a temperature product at the same hour.
    for (WindowSourceKind kind : kinds) load.kinds.emplace_back(kind, read_kind(*reader, *grid, hour, kind));
    return load;
  };
  const std::size_t width = windowed_hour_read_width();
  std::vector<std::uint16_t> order;
  for (const auto& [hour, kinds] : needed) order.push_back(hour);
  // A batch is fully folded before the next is started. This limits the loaded planes to width
  // hours at a time and lets a failure in one batch cancel reads in later ones. With width 4, 48
  // hours take 12 batches.
  for (std::size_t first = 0; first < order.size(); first += width) {
    // The kinds still wanted at each hour of this batch.
    std::vector<std::future<HourLoad>> batch;
    for (std::size_t k = first; k < std::min(order.size(), first + width); ++k) {
      const std::uint16_t hour = order[k];
      // When all plans wanting this hour have already failed, its file is not opened.
      if (open_plans_with(hour, std::nullopt).empty()) continue;
      std::vector<WindowSourceKind> kinds;
      for (WindowSourceKind kind : needed.at(hour))
        if (!open_plans_with(hour, kind).empty()) kinds.push_back(kind);
      // With a width of 1 the load is deferred and runs on this thread inside get() below.
      batch.push_back(width > 1 ? base::async_or_deferred(load_hour, hour, kinds)
                                : std::async(std::launch::deferred, load_hour, hour, std::move(kinds)));
    }
    // Results are taken in the order they were launched, not the order they finish, which keeps
    // the fold in ascending hours.
    for (auto& pending : batch) {
      HourLoad load = pending.get();
      const std::uint16_t hour = load.hour;
      if (load.failure) {
        // Setting failure also removes the plan from later open_plans_with calls, so the first
        // reason found is the one reported.
        for (WindowPlan* p : open_plans_with(hour, std::nullopt)) p->failure = *load.failure;
        continue;
      }
      for (auto& [kind, plane] : load.kinds) {
        // Looked up again here because an earlier hour of the same batch may have failed a plan
        // after this load was launched.
        auto targets = open_plans_with(hour, kind);
        if (targets.empty()) continue;
        if (!plane) {
          for (WindowPlan* p : targets) p->failure = plane.error();
          continue;
        }
        // One plane read from the store serves all plans of its kind; the 1-h, 3-h and run-max
        // helicity products can share a single read of the anchor hour.
        for (WindowPlan* p : targets) {
          fold_window_plane(*p, plane->plane);
          if (plane->fallback == Fallback::TopOfHour) p->top_of_hour_fallback.push_back(hour);
          if (plane->fallback == Fallback::HistoryInterval) p->history_interval_fallback.push_back(hour);
        }
      }
    }
  }

  // 9. Finished products.
  for (auto& [slug, plan] : plans) {
    // Read failures are added after the products blocked during planning, so result.blocked is not
    // strictly in request order. The partly folded values of a failed plan are dropped.
    if (plan.failure) {
      result.blocked.push_back({slug, *plan.failure});
      continue;
    }
    const auto product = *sp::windowed_product_at(plan.product);
    WindowedStoreProduct out;
    out.slug = sp::windowed_product_slug(product);
    out.title = sp::windowed_product_title(product);
    out.units = plan.units;
    out.values = finish_window_plan(plan);
    out.hours = plan.hours;
    out.source = plan.source;
    // The two notes are independent: a window whose hours used different substitutes gets both,
    // each listing its own hours.
    if (!plan.top_of_hour_fallback.empty())
      out.source += fmt::format(
          " (top-of-hour instantaneous fallback at {}: no stored sub-hourly max field \u2014 a lower bound on the "
          "native sub-hourly max)",
          hour_label_list(plan.top_of_hour_fallback));
    if (!plan.history_interval_fallback.empty())
      out.source += fmt::format(
          " (WRF UP_HELI_MAX per-history-interval max at {}: reset each history frame \u2014 the exact trailing 1 h "
          "max at this hourly cadence)",
          hour_label_list(plan.history_interval_fallback));
    out.window_hours = plan.window_hours;
    out.conversion = plan.conversion;
    out.reduction = plan.reduction;
    out.source_kind = plan.source_kind;
    out.product = plan.product;
    result.products.push_back(std::move(out));
  }
  return result;
}

}  // namespace brindle_weather
