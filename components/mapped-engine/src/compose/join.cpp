// The joins of compose: exact coordinate subsets, the terrain supplement
// binding, the contributing-source (donor) binding with its three time
// alignments, and the stamping of a manifest-bound member.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/time.hpp"
#include "base/result.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "mapped_engine/compose/compose.hpp"
#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/frames/frames.hpp"
#include "mapped_engine/frames/report_rows.hpp"
#include "mapped_engine/netcdf/selectors.hpp"

namespace mapped_engine {

namespace {

// std::fmod keeps the sign of its first argument, so a negative remainder is lifted by one turn:
// -90 gives -90, then 270, while 450 gives 90. This lets longitudes written in the -180..180 and
// 0..360 conventions be compared by plain equality.
double reduce_360(double v) {
  double r = std::fmod(v, 360.0);
  if (r < 0) r += 360.0;
  return r;
}

// The array with one axis cut to the indices, in their order.
FieldArray take_along(const FieldArray& a, std::size_t axis, std::span<const std::size_t> indices) {
  // Row-major layout: outer counts the blocks before the cut axis and inner is the run of
  // contiguous values behind one index. For shape {2, 3, 4} cut on axis 1, outer is 2, length is 3
  // and inner is 4.
  std::size_t outer = 1, inner = 1;
  for (std::size_t i = 0; i < axis; ++i) outer *= a.shape[i];
  for (std::size_t i = axis + 1; i < a.shape.size(); ++i) inner *= a.shape[i];
  const std::size_t length = a.shape[axis];
  FieldArray out;
  out.shape = a.shape;
  out.shape[axis] = indices.size();
  out.data.resize(outer * indices.size() * inner);
  double* to = out.data.data();
  for (std::size_t o = 0; o < outer; ++o)
    for (const auto index : indices) {
      // Start of one run in the source. With shape {2, 3, 4}, axis 1, o = 1 and index = 2 the
      // offset is (1 * 3 + 2) * 4 = 20. Neither the axis nor the indices are bounds-checked here,
      // so callers must have shown that both fit the array.
      const double* from = a.data.data() + (o * length + index) * inner;
      std::copy(from, from + inner, to);
      to += inner;
    }
  return out;
}

// IEEE equality of shape and every value (a NaN equals nothing).
bool same_join_array(const FieldArray& a, const FieldArray& b) {
  // The data sizes are compared as well as the shapes because the loop below indexes both buffers
  // using a's length alone.
  if (a.shape != b.shape || a.data.size() != b.data.size()) return false;
  for (std::size_t i = 0; i < a.data.size(); ++i)
    if (!(a.data[i] == b.data[i])) return false;
  return true;
}

// A record without a reference time is treated as its own cycle, as for an analysis valid at the
// moment it was issued.
base::time::Instant record_cycle_of(const MappedField& f) { return f.reference_time.value_or(f.valid_time); }

// The set makes the list ascending and free of duplicates, so the output does not depend on the
// order in which frames were visited.
json::Value join_time_list(const std::set<base::time::Instant>& times) {
  json::Value::Array a;
  for (const auto t : times) a.emplace_back(format_utc_timestamp(t));
  return a;
}

// Gives the first and last index in primary order, not the minimum and maximum: {6, 5, 4} becomes
// [6, 4]. The list must not be empty, since front() and back() are undefined on an empty vector;
// both binders ensure this by calling check_primary_axes first.
json::Value index_range(const std::vector<std::size_t>& indices) {
  return json::Value::Array{json::Value(static_cast<std::uint64_t>(indices.front())),
                            json::Value(static_cast<std::uint64_t>(indices.back()))};
}

// Yields 1 for rising indices, -1 for falling ones and 0 when first and last coincide, as with a
// single index. Looking at the two ends is enough because the indices were already shown to move
// in steps of one. Needs a non-empty list.
json::Value index_direction(const std::vector<std::size_t>& indices) {
  const int d = indices.back() > indices.front() ? 1 : indices.back() < indices.front() ? -1 : 0;
  return json::Value(d);
}

json::Value join_shape_pair(std::size_t a, std::size_t b) {
  return json::Value::Array{json::Value(static_cast<std::uint64_t>(a)), json::Value(static_cast<std::uint64_t>(b))};
}

// Runs before the index lookup because an empty primary axis would pass
// exact_coordinate_subset_indices with an empty result, which index_range and index_direction
// cannot take.
Outcome<void> check_primary_axes(const PrimaryBindingContext& primary) {
  if (primary.latitude.empty() || primary.longitude.empty())
    return std::unexpected(refuse_frame_invalid(
        "the primary grid carries no latitude or longitude coordinates to bind a composition against"));
  return {};
}

}  // namespace

// Returns one source index per primary coordinate, in primary order, so that cutting the source by
// the result lines it up with the primary grid. Matching is exact, with no tolerance and no
// nearest neighbour: a coordinate that differs in the last bit refuses the join.
Outcome<std::vector<std::size_t>> exact_coordinate_subset_indices(std::span<const double> source,
                                                                  std::span<const double> primary,
                                                                  std::string_view axis_name, bool modulo_360) {
  std::vector<double> src(source.begin(), source.end());
  std::vector<double> pri(primary.begin(), primary.end());
  // Both sides are reduced, so a primary -90 finds a source 270. The reduction works on the
  // copies, leaving the callers' coordinates untouched. Latitudes are passed with this off, since
  // they do not wrap.
  if (modulo_360) {
    for (auto& v : src) v = reduce_360(v);
    for (auto& v : pri) v = reduce_360(v);
  }
  std::vector<std::size_t> out;
  out.reserve(pri.size());
  for (const double p : pri) {
    const auto matches = positions_equal_to(src, p);
    // Zero matches means the source lacks the point; two or more means the choice would be
    // ambiguous. A source longitude axis holding both 0 and 360 reduces to two zeros, so a primary
    // longitude of 0 is refused against it.
    if (matches.size() != 1)
      return std::unexpected(refuse_frame_invalid("primary " + std::string(axis_name) + " coordinate np.float64(" +
                                                  repr_float(p) + ") has " + std::to_string(matches.size()) +
                                                  " exact matches in the terrain grid"));
    out.push_back(matches.front());
  }
  // The indices must form one unbroken run in either direction. {4, 5, 6} and {6, 5, 4} pass, {4,
  // 6} fails for its gap, and {358, 359, 0, 1} fails because a run across the end of the source
  // axis is not contiguous in index space. Fewer than two indices pass as they are.
  if (out.size() >= 2) {
    bool up = true, down = true;
    for (std::size_t i = 1; i < out.size(); ++i) {
      up = up && out[i] == out[i - 1] + 1;
      // Written as an addition on the left because the indices are unsigned and out[i - 1] - 1
      // would wrap around at zero.
      down = down && out[i] + 1 == out[i - 1];
    }
    if (!up && !down)
      return std::unexpected(
          refuse_frame_invalid("primary " + std::string(axis_name) + " is not a contiguous terrain-grid subset"));
  }
  return out;
}

// Turns a missing axis into a refusal, so subset_rows_columns can pass it on instead of handling
// an empty optional.
Outcome<std::size_t> borrowed_axis_position(std::span<const std::string> axes, std::string_view letter) {
  if (const auto at = axis_position(axes, letter)) return *at;
  return std::unexpected(refuse_frame_invalid("a borrowed field declares axes " + repr_string_list(axes) +
                                              " with no '" + std::string(letter) + "' axis to subset along"));
}

// Finds the row and column axes by their letters rather than by position, so an array with further
// axes, such as a vertical one, keeps those whole and in place while y and x are cut.
Outcome<FieldArray> subset_rows_columns(const FieldArray& array, std::span<const std::string> axes,
                                        std::span<const std::size_t> rows, std::span<const std::size_t> columns) {
  TESSOR_ASSIGN_OR_RETURN(auto y, borrowed_axis_position(axes, "y"));
  TESSOR_ASSIGN_OR_RETURN(auto x, borrowed_axis_position(axes, "x"));
  // take_along reads without bounds checks, so each index is tested here first. The rank test
  // comes before the shape lookup because the axes list and the array's shape are separate data,
  // and the list may name more axes than the array has.
  const auto fits = [&](std::size_t axis, std::span<const std::size_t> indices) {
    return axis < array.shape.size() &&
           std::all_of(indices.begin(), indices.end(), [&](std::size_t i) { return i < array.shape[axis]; });
  };
  if (!fits(y, rows) || !fits(x, columns))
    return std::unexpected(
        refuse_frame_invalid("a borrowed field's array of shape " +
                             format_shape_list(std::vector<std::uint64_t>(array.shape.begin(), array.shape.end())) +
                             " does not span its source grid"));
  // The first cut changes only the length of the y axis, so position x still refers to the same
  // axis in the intermediate array.
  return take_along(take_along(array, y, rows), x, columns);
}

std::string array_sha256(const FieldArray& array) {
  const std::vector<std::uint64_t> shape(array.shape.begin(), array.shape.end());
  return array_values_sha256(shape, array.data);
}

// Follows the form of Python's datetime repr, in which hour and minute are written even when zero
// but zero seconds are left out: 06:00 ends in ", 6, 0)" and 06:00:30 in ", 6, 0, 30)". An instant
// that to_civil cannot convert falls back to its raw Unix seconds, so building a refusal text does
// not itself fail.
std::string repr_datetime(base::time::Instant t) {
  const auto c = base::time::to_civil(t);
  if (!c) return "datetime.datetime(unix " + std::to_string(t.unix_s) + ")";
  std::string s = "datetime.datetime(" + std::to_string(c->year) + ", " + std::to_string(c->month) + ", " +
                  std::to_string(c->day) + ", " + std::to_string(c->hour) + ", " + std::to_string(c->minute);
  if (c->second != 0) s += ", " + std::to_string(c->second);
  return s + ")";
}

// Mirrors a Python tuple, with None standing for a frame that has no member.
std::string repr_frame_key(const ValidTimeKey& key) {
  return "(" + repr_datetime(key.valid_time) + ", " + (key.member ? repr_string(*key.member) : "None") + ")";
}

std::string repr_frame_key_list(std::span<const ValidTimeKey> keys) {
  std::string s = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) s += (i ? ", " : "") + repr_frame_key(keys[i]);
  return s + "]";
}

// Prints the cycles in the order given. bind_contributing_sources passes them from a set, so its
// messages list them ascending and without repeats.
Refusal refuse_mixed_source_cycles(std::string_view label, std::span<const base::time::Instant> cycles) {
  std::string s = std::string(label) + " cannot span mixed primary source cycles [";
  for (std::size_t i = 0; i < cycles.size(); ++i) s += (i ? ", " : "") + repr_datetime(cycles[i]);
  return refuse_frame_invalid(s + "]");
}

// Wraps the coordinate refusal and keeps its text in parentheses, so the reader still sees which
// axis and value failed. The contributing-source join uses this; the terrain join passes the
// coordinate refusal on as it stands.
Refusal refuse_cross_grid(std::string_view binding_name, const Refusal& inner) {
  return refuse_frame_invalid("contributing source binding " + repr_string(binding_name) + " is cross-grid (" +
                              inner.message +
                              "); borrowing a field across grids requires a horizontal regrid capability this "
                              "composition does not declare, so it refuses rather than interpolate");
}

bool binds_terrain_height(std::span<const std::string> fields) {
  return std::find(fields.begin(), fields.end(), "terrain_height") != fields.end();
}

// Proves that the supplement is one constant terrain field covering the primary grid, cuts it once
// per primary frame while checking that the cuts agree, and stores a single shared subset plus
// per-frame metadata. The binding's record lists the evidence: index ranges, digests and times.
// resolve_terrain_binding later places the subset into a frame.
Outcome<TerrainBinding> bind_terrain_exact_subset(const PrimaryBindingContext& primary,
                                                  const AssembledSource& supplement, std::string_view time_alignment) {
  const bool exact = time_alignment == "valid_time_exact";
  if (!exact && time_alignment != "cycle_invariant_broadcast") {
    const std::array<std::string_view, 2> allowed{"cycle_invariant_broadcast", "valid_time_exact"};
    return std::unexpected(refuse_frame_invalid("terrain supplement time_alignment must be one of " +
                                                repr_str_list(allowed) + ", got " + repr_string(time_alignment)));
  }
  // A field may have just one provider; without this refusal the supplement would silently replace
  // terrain decoded from the primary source.
  if (primary.covered_fields.contains("terrain_height"))
    return std::unexpected(
        refuse_frame_invalid("terrain has two providers: the primary source and the declared supplement"));
  std::set<std::string> names;
  for (const auto& [k, _] : supplement.fields) names.insert(k.name);
  // Requiring exactly this one name also rules out an empty supplement, which the begin() calls
  // further down depend on.
  if (names != std::set<std::string>{"terrain_height"}) {
    const std::vector<std::string> list(names.begin(), names.end());
    return std::unexpected(
        refuse_frame_invalid("terrain supplement decoded unexpected fields " + repr_string_list(list)));
  }
  TESSOR_TRY(check_primary_axes(primary));
  TESSOR_ASSIGN_OR_RETURN(auto rows,
                          exact_coordinate_subset_indices(supplement.latitude, primary.latitude, "latitude", false));
  TESSOR_ASSIGN_OR_RETURN(auto columns,
                          exact_coordinate_subset_indices(supplement.longitude, primary.longitude, "longitude", true));
  // Each record must be exactly latitude by longitude. The cuts below use axes 0 and 1 directly
  // instead of looking them up by letter, so a record with an extra dimension has to be refused
  // here.
  const std::vector<std::size_t> grid_shape{supplement.latitude.size(), supplement.longitude.size()};
  const FieldArray& first = supplement.fields.begin()->second.values;
  for (const auto& [k, f] : supplement.fields) {
    if (f.values.shape != grid_shape)
      return std::unexpected(refuse_frame_invalid(
          "terrain supplement record at " + format_utc_timestamp(k.valid_time) + " has shape " +
          format_shape_list(std::vector<std::uint64_t>(f.values.shape.begin(), f.values.shape.end())) +
          ", not the supplement grid's " +
          format_shape_list(std::vector<std::uint64_t>(grid_shape.begin(), grid_shape.end()))));
    // The first record is compared with itself too, and since NaN equals nothing, a supplement
    // holding a NaN is refused even when it has a single valid time.
    if (!same_join_array(f.values, first))
      return std::unexpected(refuse_frame_invalid("terrain supplement changes across supplied valid times"));
  }
  // The pointers refer into the supplement's own table and are used only within this call; the
  // returned binding holds copies.
  std::map<ValidTimeKey, const MappedField*> by_key;
  for (const auto& [k, f] : supplement.fields) by_key.emplace(k.time_key(), &f);
  std::vector<ValidTimeKey> keys;
  for (const auto& [k, _] : primary.frame_keys) keys.push_back(k);
  const auto missing = missing_time_keys(std::span<const ValidTimeKey>(keys), by_key);
  if (exact && !missing.empty())
    return std::unexpected(
        refuse_frame_invalid("terrain supplement lacks exact primary valid time(s) " + repr_frame_key_list(missing)));
  // A broadcast spreads one terrain over times it was not supplied for, which is allowed within a
  // single primary cycle only. Having no frames fails this test as well, since the count is then 0
  // and not 1.
  if (!exact) {
    std::set<std::string> cycles;
    for (const auto& [_, c] : primary.frame_keys) cycles.insert(format_valid_time_text(c));
    if (cycles.size() != 1) {
      const std::vector<std::string> list(cycles.begin(), cycles.end());
      return std::unexpected(refuse_frame_invalid(
          "cycle-invariant terrain broadcast cannot span mixed primary source cycles " + repr_string_list(list)));
    }
  }
  TerrainBinding binding;
  std::set<base::time::Instant> broadcast;
  bool have = false;
  for (const auto& k : keys) {
    const auto at = by_key.find(k);
    // A frame with its own supplement record uses that one; another frame falls back to the first
    // record. Their values were shown to be equal above, so the choice affects only the metadata
    // copied into the frame entry, such as source references and cycle.
    const MappedField& serving = at != by_key.end() ? *at->second : supplement.fields.begin()->second;
    if (at == by_key.end()) broadcast.insert(k.valid_time);
    FieldArray candidate = take_along(take_along(serving.values, 0, rows), 1, columns);
    // The first cut becomes the shared subset and later cuts must equal it, so one array can stand
    // for each frame in the binding.
    if (!have) {
      binding.subset = std::move(candidate);
      have = true;
    } else if (!same_join_array(candidate, binding.subset)) {
      return std::unexpected(refuse_frame_invalid("terrain subset changes across primary valid times"));
    }
    binding.frames.emplace(
        k, TerrainFrameEntry{serving.axes, serving.source_references, serving.missing_count, serving.reference_time});
  }
  if (!have) return std::unexpected(refuse_frame_invalid("terrain composition has no primary valid time to bind to"));
  json::Value::Object r;
  // These two entries are written for the broadcast alignment only; a record of an exact binding
  // has neither key, which a reader of the record must allow for.
  if (!exact) {
    r.emplace("broadcast_primary_valid_times", join_time_list(broadcast));
    r.emplace("time_alignment", std::string(time_alignment));
  }
  std::set<base::time::Instant> matched;
  for (const auto& k : keys) matched.insert(k.valid_time);
  json::Value::Array supplied;
  // One entry per supplement record, so a valid time repeats if several members supply it.
  for (const auto& [k, _] : supplement.fields) supplied.emplace_back(format_utc_timestamp(k.valid_time));
  r.emplace("coordinate_match", "exact_equivalent_contiguous_subset");
  r.emplace("field", "terrain_height");
  r.emplace("invariant_across_all_supplement_times", true);
  r.emplace("latitude_index_direction", index_direction(rows));
  r.emplace("latitude_index_range", index_range(rows));
  // The coordinates are hashed as one-dimensional arrays. The digests cover the primary's values
  // as given, before the modulo-360 reduction, so the same grid in another longitude convention
  // gives a different longitude digest.
  const std::vector<std::uint64_t> nlat{primary.latitude.size()}, nlon{primary.longitude.size()};
  r.emplace("latitude_sha256", array_values_sha256(nlat, primary.latitude));
  r.emplace("longitude_equivalence", "modulo_360_exact");
  r.emplace("longitude_index_direction", index_direction(columns));
  r.emplace("longitude_index_range", index_range(columns));
  r.emplace("longitude_sha256", array_values_sha256(nlon, primary.longitude));
  // Every primary frame is served; the list keeps one entry per frame key.
  json::Value::Array all;
  for (const auto& k : keys) all.emplace_back(format_utc_timestamp(k.valid_time));
  r.emplace("matched_primary_valid_times", std::move(all));
  r.emplace("primary_shape", join_shape_pair(primary.latitude.size(), primary.longitude.size()));
  r.emplace("schema", std::string(kExactSubsetBindingSchema));
  r.emplace("status", "PASS");
  r.emplace("supplement_shape", join_shape_pair(supplement.latitude.size(), supplement.longitude.size()));
  r.emplace("supplement_valid_times", std::move(supplied));
  // The first record can stand for the whole supplement because the others were found equal to it.
  r.emplace("terrain_full_sha256", array_sha256(first));
  r.emplace("terrain_subset_sha256", array_sha256(binding.subset));
  binding.record = json::Value(std::move(r));
  return binding;
}

// Needs only the binding, not the supplement, to fill in one frame. The key must be one of the
// primary frame keys the binding was built from, including its member; another key is refused.
Outcome<void> resolve_terrain_binding(const TerrainBinding& binding, AssembledSource& frame, const ValidTimeKey& key) {
  const auto at = binding.frames.find(key);
  if (at == binding.frames.end())
    return std::unexpected(
        refuse_frame_invalid("terrain composition has no binding for " + format_utc_timestamp(key.valid_time)));
  MappedField f;
  f.name = "terrain_height";
  f.axes = at->second.axes;
  f.source_references = at->second.source_references;
  f.member = key.member;
  // A copy, since the same subset has to serve the binding's other frames.
  f.values = binding.subset;
  f.missing_count = at->second.missing_count;
  f.valid_time = key.valid_time;
  // The valid time is the frame's own, but the reference time stays that of the supplement record,
  // so a broadcast field still shows which cycle it came from.
  f.reference_time = at->second.source_cycle;
  // Replaces a terrain field already stored under this key.
  frame.fields.insert_or_assign(FieldKey{key.valid_time, key.member, "terrain_height"}, std::move(f));
  return {};
}

// Validates the donor, maps the primary grid onto the donor grid, then decides for each field and
// primary valid time which donor record serves it. The result holds donor keys and indices, not
// field values; check_contributing_source_fields does the actual cutting later and needs a donor
// with the same keys and grid.
Outcome<CrossSourceBinding> bind_contributing_sources(const PrimaryBindingContext& primary,
                                                      const AssembledSource& donor, const FieldSourceBinding& binding) {
  const auto& t = binding.time_alignment;
  if (t != "valid_time_exact" && t != "source_cycle_analysis_broadcast" && t != "cycle_invariant_broadcast") {
    const std::array<std::string_view, 3> allowed{"cycle_invariant_broadcast", "source_cycle_analysis_broadcast",
                                                  "valid_time_exact"};
    return std::unexpected(refuse_frame_invalid("binding time_alignment must be one of " + repr_str_list(allowed) +
                                                ", got " + repr_string(t)));
  }
  const std::string name = repr_string(binding.name);
  const std::string prefix = "contributing source binding " + name;
  std::set<std::optional<std::string>> members;
  for (const auto& [k, _] : donor.valid_time_cycles) members.insert(k.member);
  // Members are taken from the donor's cycle map. A lone absent member counts as one and passes;
  // zero members are refused along with several, and this makes the later begin() valid.
  if (members.size() != 1)
    return std::unexpected(refuse_frame_invalid(prefix + " decoded " + std::to_string(members.size()) +
                                                " members; cross-source borrowing has no member-alignment capability "
                                                "and requires a single-member donor"));
  const auto donor_member = *members.begin();
  std::set<std::string> decoded, bound(binding.fields.begin(), binding.fields.end());
  for (const auto& [k, _] : donor.fields) decoded.insert(k.name);
  // The sets must be equal in both directions: an extra decoded field is refused just like a
  // missing one. This is what lets index.at(field) below find an entry for each bound field.
  if (decoded != bound) {
    const std::vector<std::string> a(decoded.begin(), decoded.end()), b(bound.begin(), bound.end());
    return std::unexpected(refuse_frame_invalid(prefix + " decoded fields " + repr_string_list(a) +
                                                " instead of the bound " + repr_string_list(b)));
  }
  if (const auto both = keys_in_name_list(primary.covered_fields, binding.fields); !both.empty())
    return std::unexpected(refuse_frame_invalid("field " + repr_string(*both.begin()) +
                                                " has two providers: the primary decode and contributing source "
                                                "binding " +
                                                name));
  // The ladder matters only if some donor field has a vertical axis, so a donor of surface fields
  // may carry any ladder. Levels must agree exactly in number, value and order, because the
  // borrowed array is not cut or reordered along the vertical. One comparison covers the donor,
  // hence the break.
  for (const auto& [_, f] : donor.fields)
    if (std::find(f.axes.begin(), f.axes.end(), "vertical") != f.axes.end()) {
      bool same = donor.vertical.size() == primary.vertical.size();
      for (std::size_t i = 0; same && i < donor.vertical.size(); ++i) same = donor.vertical[i] == primary.vertical[i];
      if (!same)
        return std::unexpected(refuse_frame_invalid(
            prefix +
            " borrows a vertical-bearing field on a different vertical ladder; cross-ladder borrowing "
            "requires a vertical interpolation capability this composition does not declare"));
      break;
    }
  TESSOR_TRY(check_primary_axes(primary));
  const auto cross_grid = [&](const Refusal& inner) { return std::unexpected(refuse_cross_grid(binding.name, inner)); };
  CrossSourceBinding out;
  // The errors are unpacked by hand, not with the macro, so that they can be wrapped by
  // refuse_cross_grid.
  auto rows = exact_coordinate_subset_indices(donor.latitude, primary.latitude, "latitude", false);
  if (!rows) return cross_grid(rows.error());
  auto columns = exact_coordinate_subset_indices(donor.longitude, primary.longitude, "longitude", true);
  if (!columns) return cross_grid(columns.error());
  out.latitude_indices = std::move(*rows);
  out.longitude_indices = std::move(*columns);
  std::vector<ValidTimeKey> keys;
  std::set<base::time::Instant> cycle_set;
  for (const auto& [k, c] : primary.frame_keys) {
    keys.push_back(k);
    cycle_set.insert(c);
  }
  const std::vector<base::time::Instant> cycles(cycle_set.begin(), cycle_set.end());
  // Groups records by field and then by valid time, in ascending time order. The member is dropped
  // from the key, which works because the donor was required to have a single one. The pointers
  // refer into the donor and do not outlive this call.
  std::map<std::string, std::map<base::time::Instant, std::pair<const FieldKey*, const MappedField*>>> index;
  for (const auto& [k, f] : donor.fields) index[k.name].emplace(k.valid_time, std::pair{&k, &f});
  std::set<base::time::Instant> matched, broadcast;
  json::Value::Object digests;
  for (const auto& field : binding.fields) {
    const auto& records = index.at(field);
    // The record that fills primary times the donor lacks. It stays null under valid_time_exact,
    // where nothing may be broadcast.
    const std::pair<const FieldKey*, const MappedField*>* carrier = nullptr;
    if (t == "valid_time_exact") {
      std::set<base::time::Instant> present;
      // The map is walked in ascending order, so hinting at the end makes each insertion constant
      // time.
      for (const auto& [time, record] : records) present.insert(present.end(), time);
      std::string missing;
      // Only valid times are compared here, not members: the single donor record at a time serves
      // each primary member at that time.
      for (const auto& time : valid_times_absent_from_set(std::span<const ValidTimeKey>(keys), present))
        missing += (missing.empty() ? "" : ", ") + repr_datetime(time);
      if (!missing.empty())
        return std::unexpected(refuse_frame_invalid(prefix + " lacks " + repr_string(field) +
                                                    " at primary valid time(s) [" + missing + "]"));
    } else if (t == "source_cycle_analysis_broadcast") {
      if (cycles.size() != 1)
        return std::unexpected(refuse_mixed_source_cycles("source-cycle analysis broadcast", cycles));
      if (records.size() != 1)
        return std::unexpected(refuse_frame_invalid(prefix + " supplies " + repr_string(field) + " at " +
                                                    std::to_string(records.size()) +
                                                    " valid times; the analysis broadcast requires exactly one "
                                                    "analysis record"));
      const auto& only = *records.begin();
      // The single record must be valid at the primary's cycle time. For a 00 UTC cycle with
      // frames at 00, 06 and 12, a 00 UTC record is accepted and carried to 06 and 12; a 06 UTC
      // record is refused although one of the frames has that time.
      if (only.first != cycles.front())
        return std::unexpected(refuse_frame_invalid(
            prefix + " supplies " + repr_string(field) + " at " + format_utc_timestamp(only.first) +
            ", which is not the primary source cycle " + format_utc_timestamp(cycles.front()) +
            "; a hybrid borrows its initialization state from the SAME cycle's analysis"));
      carrier = &only.second;
    } else {
      if (cycles.size() != 1) return std::unexpected(refuse_mixed_source_cycles("cycle-invariant broadcast", cycles));
      // An entry exists in the index only once a record was put in it, so begin() is valid. Each
      // record is compared with the earliest, itself included, so a NaN in the field refuses the
      // broadcast.
      const auto& earliest = records.begin()->second;
      for (const auto& [_, r] : records)
        if (!same_join_array(r.second->values, earliest.second->values))
          return std::unexpected(refuse_frame_invalid(prefix + " field " + repr_string(field) +
                                                      " changes across supplied valid times; the cycle-invariant "
                                                      "broadcast is for proven statics only"));
      carrier = &earliest;
    }
    bool first = true;
    for (const auto& k : keys) {
      const auto at = records.find(k.valid_time);
      const std::pair<const FieldKey*, const MappedField*>* serving = nullptr;
      // A record at the frame's own time wins over the carrier under the broadcast rules too. With
      // static records at 00 and 06 and frames at 00, 06 and 12, the first two count as matched
      // and 12 as broadcast from 00. Both sets are shared across fields, so a time can end up in
      // both when the fields are supplied at different times.
      if (at != records.end()) {
        serving = &at->second;
        matched.insert(k.valid_time);
      } else {
        broadcast.insert(k.valid_time);
        serving = carrier;
        if (!serving)
          return std::unexpected(refuse_frame_invalid(
              prefix + " has no record for " + repr_string(field) + " at " + format_utc_timestamp(k.valid_time) +
              " and no carrier to broadcast; the " + t + " clock rule left the borrow unresolved"));
      }
      // One cut per field, for the first frame key, feeds the digest in the receipt and is then
      // dropped. It also checks the axes and shape of that one record early; records serving other
      // times are checked when their frame is filled.
      if (first) {
        TESSOR_ASSIGN_OR_RETURN(auto cut, subset_rows_columns(serving->second->values, serving->second->axes,
                                                              out.latitude_indices, out.longitude_indices));
        digests.emplace(field, array_sha256(cut));
        first = false;
      }
      // The entry is keyed by field and valid time without a member, so frames that differ only in
      // member share it and write the same donor key again.
      out.borrow.insert_or_assign({field, k.valid_time}, *serving->first);
    }
  }
  std::set<base::time::Instant> donor_cycles;
  std::map<base::time::Instant, std::string> donor_times;
  for (const auto& [k, f] : donor.fields) {
    donor_cycles.insert(record_cycle_of(f));
    // Keeps one text per valid time, however many fields share it, and the map puts the texts in
    // time order.
    donor_times.try_emplace(k.valid_time, valid_time_text(k.time_key()));
  }
  json::Value::Object r;
  r.emplace("binding", binding.name);
  r.emplace("broadcast_primary_valid_times", join_time_list(broadcast));
  r.emplace("coordinate_match", "exact_equivalent_contiguous_subset");
  r.emplace("donor_member", donor_member ? json::Value(*donor_member) : json::Value(nullptr));
  r.emplace("donor_shape", join_shape_pair(donor.latitude.size(), donor.longitude.size()));
  r.emplace("donor_source_cycles", join_time_list(donor_cycles));
  json::Value::Array donor_time_texts;
  for (const auto& [_, text] : donor_times) donor_time_texts.emplace_back(text);
  r.emplace("donor_valid_times", std::move(donor_time_texts));
  r.emplace("field_subset_sha256", std::move(digests));
  json::Value::Array sorted;
  // Read from the set, so the receipt lists the fields sorted and without repeats, whatever order
  // the binding declared them in.
  for (const auto& f : bound) sorted.emplace_back(f);
  r.emplace("fields", std::move(sorted));
  r.emplace("grid_alignment", binding.grid_alignment);
  r.emplace("latitude_index_range", index_range(out.latitude_indices));
  r.emplace("longitude_equivalence", "modulo_360_exact");
  r.emplace("longitude_index_range", index_range(out.longitude_indices));
  r.emplace("matched_primary_valid_times", join_time_list(matched));
  r.emplace("primary_shape", join_shape_pair(primary.latitude.size(), primary.longitude.size()));
  r.emplace("schema", std::string(kCrossSourceBindingSchema));
  r.emplace("source_id", binding.source_id);
  r.emplace("status", "PASS");
  r.emplace("time_alignment", t);
  out.receipt = json::Value(std::move(r));
  return out;
}

// Besides checking, this writes the borrowed fields into the frame: each donor record chosen for
// the frame's valid time is cut to the primary grid and stored under the frame's key. On a refusal
// partway, fields already written stay in the frame.
Outcome<void> check_contributing_source_fields(const CrossSourceBinding& binding, const AssembledSource& donor,
                                               AssembledSource& frame, const ValidTimeKey& key) {
  for (const auto& [entry, donor_key] : binding.borrow) {
    // The map is ordered by field first, so the entries for one valid time are scattered and the
    // whole map is scanned. A valid time with no entries leaves the frame unchanged and still
    // succeeds.
    if (entry.second != key.valid_time) continue;
    // The binding remembers keys instead of pointers, so the record is looked up anew and its
    // absence is reported rather than assumed impossible.
    const auto at = donor.fields.find(donor_key);
    if (at == donor.fields.end())
      return std::unexpected(refuse_frame_invalid("the contributing source no longer carries " +
                                                  repr_string(entry.first) + " at " +
                                                  format_utc_timestamp(donor_key.valid_time)));
    const MappedField& d = at->second;
    TESSOR_ASSIGN_OR_RETURN(auto cut,
                            subset_rows_columns(d.values, d.axes, binding.latitude_indices, binding.longitude_indices));
    MappedField f;
    f.name = entry.first;
    f.axes = d.axes;
    f.source_references = d.source_references;
    // The field takes the member of the receiving frame, not the donor's, so that it sits beside
    // the primary fields of that frame.
    f.member = key.member;
    // Counted on the cut, so the number describes the primary grid and not the donor's full one.
    // This has to come before the move on the next line, which empties cut.
    f.missing_count = count_nan_values(cut);
    f.values = std::move(cut);
    f.valid_time = key.valid_time;
    f.reference_time = d.reference_time;
    frame.fields.insert_or_assign(FieldKey{key.valid_time, key.member, entry.first}, std::move(f));
  }
  return {};
}

// Stamps the member onto a frame whose fields have none. The frame is taken by value and handed
// back, so a caller must use the returned one.
Outcome<AssembledSource> check_composition_input_manifest(AssembledSource frame, const std::string& member) {
  std::set<std::optional<std::string>> members;
  for (const auto& [k, _] : frame.fields) members.insert(k.member);
  // Passes only if the fields' members reduce to the single value "absent". One named member among
  // unnamed ones is enough to refuse, and so is a frame without fields, whose set is empty.
  if (members != std::set<std::optional<std::string>>{std::nullopt}) {
    std::vector<std::string> texts;
    // Lists only the named members, so in a mixed frame the unnamed ones do not appear in the
    // message.
    for (const auto& m : members)
      if (m) texts.push_back(*m);
    return std::unexpected(
        refuse(RefusalClass::ManifestMismatch,
               "the composition input manifest binds explicit member " + repr_string(member) +
                   ", but the decoded records already encode product-defined member(s) " + repr_string_list(texts) +
                   "; an explicit member binding replaces ABSENT product membership only, so stamping it here would "
                   "overwrite a producer-declared identity"));
  }
  // The member is part of the key, and map keys cannot be changed in place, so the table is
  // rebuilt. The member is set both in the field and in its key to keep the two in agreement.
  FieldTable fields;
  for (auto& [k, f] : frame.fields) {
    f.member = member;
    fields.emplace(FieldKey{k.valid_time, member, k.name}, std::move(f));
  }
  frame.fields = std::move(fields);
  // The cycle map is re-keyed in the same way; otherwise looking up a stamped field's time key in
  // it would miss.
  CycleMap cycles;
  for (const auto& [k, c] : frame.valid_time_cycles) cycles.emplace(ValidTimeKey{k.valid_time, member}, c);
  frame.valid_time_cycles = std::move(cycles);
  return frame;
}

}  // namespace mapped_engine
