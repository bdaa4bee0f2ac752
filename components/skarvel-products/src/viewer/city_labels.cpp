// City labels: label sets, density, scoring, thinning and label items.
#include "skarvel/products/city_labels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "city_tables.hpp"
#include "skarvel_render/map/projection.hpp"

namespace skarvel::products {
namespace {

// Kilometres in one degree of latitude. A degree of longitude is this times the cosine of the
// latitude.
constexpr double kKmPerDeg = 111.32;
constexpr double kRad = std::numbers::pi / 180.0;

// The numeric values index the three-row style tables in style_for, so the order must match those
// rows.
enum class Tier : std::uint8_t { Major, Secondary, Tertiary };

// The tables are searched from major to tertiary, so a key present in more than one takes the
// highest tier. Callers treat an unknown key as Major.
std::optional<Tier> tier_of(std::string_view key) {
  for (const auto& r : kMajorCities)
    if (r.key == key) return Tier::Major;
  for (const auto& r : kSecondaryCities)
    if (r.key == key) return Tier::Secondary;
  for (const auto& r : kTertiaryCities)
    if (r.key == key) return Tier::Tertiary;
  return std::nullopt;
}

// Stops at the largest value when a product would overflow, so a raised label limit cannot wrap
// round to a small one. The division tests for overflow without causing it.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

struct Box {
  double lon0, lon1, lat0, lat1;
};

// Flat approximation in square kilometres: one degree by one degree at latitude 60 is 111.32 by
// 55.66, about 6196. The 0.25 floor on the cosine keeps boxes from shrinking to nothing near the
// poles; it takes effect beyond about 75.5 degrees.
double box_area(double lat_span, double lon_span, double mid_lat) {
  return (lat_span * kKmPerDeg) * (lon_span * kKmPerDeg * std::max(std::abs(std::cos(mid_lat * kRad)), 0.25));
}

// The shared area is measured against the smaller box, so a small box wholly inside a large one
// counts as nearly or fully overlapped, not slightly. Boxes that merely touch give 0.
double overlap_fraction(const Box& a, const Box& b) {
  const double la = std::max(a.lat0, b.lat0), lb = std::min(a.lat1, b.lat1);
  const double oa = std::max(a.lon0, b.lon0), ob = std::min(a.lon1, b.lon1);
  // Written as negated comparisons so that a NaN edge also ends here with 0.
  if (!(la < lb) || !(oa < ob)) return 0.0;
  const double area = box_area(lb - la, ob - oa, (la + lb) / 2.0);
  if (!(area > 0.0)) return 0.0;
  const double aa = box_area(a.lat1 - a.lat0, a.lon1 - a.lon0, (a.lat0 + a.lat1) / 2.0);
  const double ab = box_area(b.lat1 - b.lat0, b.lon1 - b.lon0, (b.lat0 + b.lat1) / 2.0);
  // The 1 square kilometre floor prevents division by zero for degenerate boxes, and the outer
  // limit keeps the fraction at or below 1.
  return std::min(area / std::max(std::min(aa, ab), 1.0), 1.0);
}

// Orders doubles by their bit patterns so that every value, NaN included, has a fixed place and
// the sorts get a consistent comparison. Negative zero comes before positive zero, and positive
// infinity is above all finite scores.
int total_order(double a, double b) {
  const auto key = [](double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    // For negative numbers this flips every bit except the sign, because their magnitude bits grow
    // in the opposite direction to their value. Non-negative numbers are left unchanged.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  const auto ka = key(a), kb = key(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// The label carries a box from the table's full radius, while thin_box uses the radius limited by
// tier. Only thin_box takes part in the overlap test.
struct Scored {
  CityLabel label;
  Box thin_box;
};

// The measures of a domain that every candidate is scored against.
struct DomainMeasures {
  GeoBounds bounds;
  double lat_c = 0.0, lon_c = 0.0;
  double diagonal_km = 1.0, half_width_km = 1.0, half_height_km = 1.0;
};

// The three lengths are held to at least 1 km because scoring divides by them, and an empty or
// point-like domain would otherwise give zero.
DomainMeasures domain_measures(const GeoBounds& b) {
  DomainMeasures m;
  m.bounds = b;
  m.lat_c = (b.south + b.north) / 2.0;
  m.lon_c = (b.west + b.east) / 2.0;
  m.diagonal_km = std::max(haversine_km(b.south, b.west, b.north, b.east), 1.0);
  // The width is taken at the central latitude: 10 degrees across at latitude 60 is 556.6 km, so
  // the half width is 278.3 km.
  m.half_width_km = std::max(std::abs(std::cos(m.lat_c * kRad) * (b.east - b.west)) * kKmPerDeg * 0.5, 1.0);
  m.half_height_km = std::max(std::abs(b.north - b.south) * kKmPerDeg * 0.5, 1.0);
  return m;
}

// Distance to the nearest of the four edges. The factor k is the caller's cosine for the row's
// latitude and turns longitude degrees into comparable lengths.
double edge_clearance_km(const CityRow& row, const GeoBounds& b, double k) {
  return std::min({std::abs(row.lat - b.south) * kKmPerDeg, std::abs(b.north - row.lat) * kKmPerDeg,
                   std::abs(row.lon - b.west) * k * kKmPerDeg, std::abs(b.east - row.lon) * k * kKmPerDeg});
}

// Candidate i of n: none when it does not qualify for the set's kind.
std::optional<Scored> score_city_label_candidate(const CityRow& row, std::size_t i, std::size_t n,
                                                 CityLabelSetKind kind, const DomainMeasures& m) {
  const GeoBounds& b = m.bounds;
  const Tier tier = tier_of(row.key).value_or(Tier::Major);
  // Lower tiers have their radius capped, so their boxes reach less far into the domain and take
  // less room during thinning.
  const double r = tier == Tier::Major       ? row.radius
                   : tier == Tier::Secondary ? std::min(row.radius, 1.05)
                                             : std::min(row.radius, 0.58);
  const double k = std::max(std::abs(std::cos(row.lat * kRad)), 0.25);
  // Half the box width in degrees of longitude, a third wider than the half height and then
  // stretched by latitude. With r = 0.6 at latitude 60, k is 0.5 and the result is 1.6.
  const double a = 4.0 / 3.0 * r / k;
  // A city-focus set needs the city itself inside the bounds. For other sets it is enough that its
  // box touches them, so a city just outside can still qualify.
  const bool qualifies =
      kind == CityLabelSetKind::CityFocus
          ? (b.west <= row.lon && row.lon <= b.east && b.south <= row.lat && row.lat <= b.north)
          : (row.lat - r <= b.north && b.west <= row.lon + a && b.east >= row.lon - a && row.lat + r >= b.south);
  if (!qualifies) return std::nullopt;
  const double d = haversine_km(m.lat_c, m.lon_c, row.lat, row.lon);
  const double e = edge_clearance_km(row, b, k);
  // The weights add up to 1: clearance from the edges, nearness to the centre, then position in
  // the candidate list. A clearance of half the shorter half side, a distance of a quarter of the
  // diagonal and first place give 0.275 + 0.2625 + 0.1 = 0.6375. The floor under n - 1 avoids
  // dividing by zero for a single candidate.
  const double score = 0.55 * std::min(std::max(e / std::min(m.half_width_km, m.half_height_km), 0.0), 1.0) +
                       0.35 * std::min(std::max(1.0 - d / m.diagonal_km, 0.0), 1.0) +
                       0.1 * (1.0 - static_cast<double>(i) / std::max(static_cast<double>(n) - 1.0, 1.0));
  // The box stored in the label uses the uncapped radius, unlike a above.
  const double a0 = 4.0 / 3.0 * row.radius / k;
  Scored s;
  s.label = CityLabel{std::string(row.key),
                      std::string(row.label),
                      row.lon,
                      row.lat,
                      row.lon - a0,
                      row.lon + a0,
                      row.lat - row.radius,
                      row.lat + row.radius,
                      i,
                      d,
                      e,
                      score};
  s.thin_box = Box{row.lon - a, row.lon + a, row.lat - r, row.lat + r};
  return s;
}

// Highest score first (ties: nearer the centre, then earlier), each kept
// when it is far enough from and overlaps little enough with every label
// kept before it, up to the set's label count.
std::vector<CityLabel> thin_city_labels(std::vector<Scored> scored, const CityLabelSet& set) {
  // Candidate indexes are unique, so the last comparison settles every remaining tie and the order
  // is fully determined.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) {
    if (int c = total_order(x.label.score, y.label.score); c != 0) return c > 0;
    if (int c = total_order(x.label.center_distance_km, y.label.center_distance_km); c != 0) return c < 0;
    return x.label.candidate_index < y.label.candidate_index;
  });
  std::vector<Scored> accepted;
  // The limit is tested only after a label has been added, so a limit of zero has to be handled
  // before the loop.
  if (set.max_labels > 0) {
    for (const Scored& x : scored) {
      bool ok = true;
      // Only accepted labels can block a candidate. One that was rejected leaves its space free
      // for lower scores.
      for (const Scored& y : accepted) {
        if (haversine_km(x.label.lat, x.label.lon, y.label.lat, y.label.lon) < set.min_spacing_km ||
            overlap_fraction(x.thin_box, y.thin_box) > set.max_overlap) {
          ok = false;
          break;
        }
      }
      if (ok) accepted.push_back(x);
      if (accepted.size() >= set.max_labels) break;
    }
  }
  std::vector<CityLabel> out;
  for (auto& a : accepted) out.push_back(std::move(a.label));
  return out;
}

}  // namespace

// Great-circle distance on a sphere of radius 6371 km. One degree along a meridian comes to about
// 111.19 km, slightly less than the flat constant used for edges and areas.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kRad, p2 = lat2 * kRad;
  const double dp = (lat2 - lat1) * kRad, dl = (lon2 - lon1) * kRad;
  const double a =
      std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * 6371.0;
}

// Values after the kind are the label limit, the minimum spacing in kilometres, the largest
// allowed overlap and the focus key. Named regions are tested before cities, and an unknown slug
// gets a default-constructed set.
CityLabelSet city_label_set_for_domain(std::string_view slug) {
  if (slug == "conus") return {CityLabelSetKind::National, 16, 360.0, 0.2, {}};
  for (std::string_view s : {"midwest", "oklahoma", "southeast", "northeast", "great_lakes", "southern_plains",
                             "pacific_northwest", "rockies_high_plains"})
    if (slug == s) return {CityLabelSetKind::Regional, 8, 220.0, 0.35, {}};
  for (std::string_view s : {"california", "california_square", "california_southwest"})
    if (slug == s) return {CityLabelSetKind::Regional, 7, 150.0, 0.35, {}};
  if (slug == "reno_square") return {CityLabelSetKind::Regional, 4, 110.0, 0.35, {}};
  // Only keys from the major table make a domain a city-focus one, and that same key becomes the
  // focus.
  for (const auto& r : kMajorCities)
    if (r.key == slug) return {CityLabelSetKind::CityFocus, 4, 55.0, 0.8, std::string(slug)};
  return {};
}

// Raises the label count while relaxing spacing and overlap, since a higher limit alone would
// change little if thinning still rejected the extra labels. The national set of 16 labels, 360 km
// and 0.2 becomes 32, 252 km and 0.38 when Dense, and 64, 162 km and 0.6 when Full.
CityLabelSet apply_city_label_density(CityLabelSet set, CityLabelDensity density) {
  if (set.kind == CityLabelSetKind::NoLabels) return set;
  switch (density) {
    case CityLabelDensity::Off:
      return CityLabelSet{};
    case CityLabelDensity::Major:
      break;
    case CityLabelDensity::Dense:
      set.max_labels = saturating_mul(set.max_labels, 2);
      // The floor stops compact sets from crowding: 55 km would scale to 38.5 km and stays there,
      // while anything scaled below 35 km is raised to it.
      set.min_spacing_km = std::max(set.min_spacing_km * 0.7, 35.0);
      set.max_overlap = std::min(set.max_overlap + 0.18, 0.9);
      break;
    case CityLabelDensity::Full:
      set.max_labels = saturating_mul(set.max_labels, 4);
      set.min_spacing_km = std::max(set.min_spacing_km * 0.45, 20.0);
      set.max_overlap = std::min(set.max_overlap + 0.4, 0.97);
      break;
  }
  // These limits also apply to the Major density, which skips the scaling above.
  set.min_spacing_km = std::max(set.min_spacing_km, 0.0);
  set.max_overlap = std::clamp(set.max_overlap, 0.0, 1.0);
  return set;
}

// The density decides only which tables are used here; the limits in the set are taken as given.
// The caller therefore adjusts the set first, as place_city_labels does.
std::vector<CityLabel> select_city_labels(const CityDomain& domain, const CityLabelSet& set,
                                          const CityLabelOptions& options) {
  if (set.kind == CityLabelSetKind::NoLabels || options.density == CityLabelDensity::Off) return {};
  std::vector<const CityRow*> candidates;
  auto take = [&](std::span<const CityRow> table) {
    for (const CityRow& r : table) {
      // An empty city list means no filter.
      if (!options.cities.empty() &&
          std::find(options.cities.begin(), options.cities.end(), r.key) == options.cities.end())
        continue;
      // Pointers are enough because the rows live in static tables.
      candidates.push_back(&r);
    }
  };
  // Tables are added from major to tertiary, and the position in this list feeds the score, so
  // major cities get the larger order bonus. The comparisons below depend on the density values
  // being in ascending order.
  take(kMajorCities);
  if (options.density >= CityLabelDensity::Dense) take(kSecondaryCities);
  if (options.density >= CityLabelDensity::Full) take(kTertiaryCities);
  const GeoBounds& b = domain.bounds;
  const DomainMeasures measures = domain_measures(b);
  const std::size_t n = candidates.size();
  std::vector<Scored> scored;
  // Both i and n count candidates that later fail to qualify, so a city's order bonus does not
  // depend on which others lie in the domain.
  for (std::size_t i = 0; i < n; ++i) {
    if (auto s = score_city_label_candidate(*candidates[i], i, n, set.kind, measures)) scored.push_back(std::move(*s));
  }
  std::vector<CityLabel> out = thin_city_labels(std::move(scored), set);
  if (set.kind == CityLabelSetKind::CityFocus) {
    const bool present =
        std::any_of(out.begin(), out.end(), [&](const CityLabel& l) { return l.key == set.focus_key; });
    // Thinning may drop the focus city in favour of a better-scored neighbour, so it is put back
    // here. It must still be among the candidates and inside the bounds; a city filter that
    // excludes it is respected.
    if (!present) {
      for (const CityRow* row : candidates) {
        if (row->key != set.focus_key) continue;
        if (b.west <= row->lon && row->lon <= b.east && b.south <= row->lat && row->lat <= b.north) {
          const double k = std::max(std::abs(std::cos(row->lat * kRad)), 0.25);
          const double a0 = 4.0 / 3.0 * row->radius / k;
          const double e = edge_clearance_km(*row, b, k);
          // The reinserted label skips scoring: its infinite score ranks it above the others, and
          // its index and centre distance are simply zero.
          out.insert(out.begin(),
                     CityLabel{std::string(row->key), std::string(row->label), row->lon, row->lat, row->lon - a0,
                               row->lon + a0, row->lat - row->radius, row->lat + row->radius, 0, 0.0, e,
                               std::numeric_limits<double>::infinity()});
        }
        break;
      }
    }
  }
  // The focus label goes first whatever its score, which also protects it from the cut below.
  std::stable_sort(out.begin(), out.end(), [&](const CityLabel& x, const CityLabel& y) {
    const bool fx = !set.focus_key.empty() && x.key == set.focus_key;
    const bool fy = !set.focus_key.empty() && y.key == set.focus_key;
    if (fx != fy) return fx;
    if (int c = total_order(x.score, y.score); c != 0) return c > 0;
    return total_order(x.center_distance_km, y.center_distance_km) < 0;
  });
  // Putting the focus city back can leave one label too many. Cutting after the sort removes the
  // lowest-ranked one.
  if (out.size() > set.max_labels) out.resize(static_cast<std::size_t>(set.max_labels));
  return out;
}

namespace {

struct LabelStyle {
  double marker_radius;
  render::Rgba fill, ring;
  double ring_width;
  render::Rgba text, halo;
  std::int32_t halo_width;
  std::uint8_t scale;
  std::int32_t dx, dy;
};

// Focus is checked before the kind and ignores the tier. The last table serves the other labels of
// a city-focus set. A marker radius of 0 with transparent colours, as in the third national row,
// leaves the text without a visible marker.
LabelStyle style_for(CityLabelSetKind kind, Tier tier, bool focus) {
  using R = render::Rgba;
  if (focus)
    return {4, R{255, 255, 255, 240}, R{23, 29, 37, 255}, 2, R{23, 29, 37, 255}, R{255, 255, 255, 240}, 2, 2, 8, -4};
  const int t = static_cast<int>(tier);
  if (kind == CityLabelSetKind::National) {
    const LabelStyle s[3] = {
        {2, R{255, 255, 255, 220}, R{38, 48, 60, 220}, 1, R{28, 34, 42, 245}, R{255, 255, 255, 220}, 2, 1, 6, -2},
        {1, R{255, 255, 255, 185}, R{40, 49, 61, 185}, 1, R{58, 67, 77, 215}, R{255, 255, 255, 190}, 1, 1, 4, -1},
        {0, R{0, 0, 0, 0}, R{0, 0, 0, 0}, 0, R{82, 92, 103, 180}, R{255, 255, 255, 170}, 1, 1, 2, 0}};
    return s[t];
  }
  if (kind == CityLabelSetKind::Regional) {
    const LabelStyle s[3] = {
        {3, R{255, 255, 255, 230}, R{28, 34, 42, 235}, 1, R{24, 31, 39, 250}, R{255, 255, 255, 230}, 2, 1, 6, -2},
        {2, R{255, 255, 255, 200}, R{35, 42, 51, 200}, 1, R{50, 59, 69, 225}, R{255, 255, 255, 205}, 1, 1, 5, -1},
        {1, R{255, 255, 255, 165}, R{0, 0, 0, 0}, 0, R{74, 83, 94, 200}, R{255, 255, 255, 170}, 1, 1, 4, 0}};
    return s[t];
  }
  const LabelStyle s[3] = {
      {3, R{255, 255, 255, 230}, R{35, 44, 55, 235}, 1, R{28, 34, 42, 255}, R{255, 255, 255, 230}, 2, 1, 7, -3},
      {2, R{255, 255, 255, 205}, R{44, 54, 66, 205}, 1, R{42, 50, 61, 230}, R{255, 255, 255, 210}, 2, 1, 5, -2},
      {1, R{255, 255, 255, 180}, R{0, 0, 0, 0}, 0, R{66, 74, 84, 205}, R{255, 255, 255, 185}, 1, 1, 4, -1}};
  return s[t];
}

// Keeps what precedes the first comma, without surrounding spaces or tabs: "Reno, NV" becomes
// "Reno". Text without a comma is returned unchanged.
std::string short_label(const std::string& label) {
  const auto comma = label.find(',');
  if (comma == std::string::npos) return label;
  std::string_view s(label.data(), comma);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// The chosen labels projected with the panel's frame over its grid and
// appended as text items, each with the style of its tier and its display
// class.
std::expected<void, std::string> add_city_label_items(render::RenderRequest& request, const CityLabelSet& set,
                                                      const std::vector<CityLabel>& labels,
                                                      const CityLabelOptions& options, const CityDomain& domain,
                                                      std::span<const float> grid_lat, std::span<const float> grid_lon,
                                                      const FrameSettingsChoice& frame) {
  std::vector<std::pair<double, double>> points;
  points.reserve(labels.size());
  // The points as f32, as the grid holds its own.
  for (const CityLabel& l : labels) points.emplace_back(static_cast<float>(l.lat), static_cast<float>(l.lon));
  // Points go in as latitude then longitude, in label order, so xy[i] belongs to labels[i]. A
  // projection error returns before anything is appended, leaving the request's annotations as
  // they were.
  TESSOR_ASSIGN_OR_RETURN(auto xy,
                          render::projected_map_with_extent(grid_lat, grid_lon, projected_map_options(frame), points));
  const GeoBounds& b = domain.bounds;
  const double c_lat = (b.south + b.north) / 2.0, c_lon = (b.west + b.east) / 2.0;
  // The request may already hold annotations, so the second pass finds the new ones from this
  // offset.
  const std::size_t first = request.annotations.size();
  std::size_t outside_major = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const CityLabel& l = labels[i];
    const Tier tier = tier_of(l.key).value_or(Tier::Major);
    const bool focus = set.kind == CityLabelSetKind::CityFocus && l.key == set.focus_key;
    const LabelStyle st = style_for(set.kind, tier, focus);
    const auto [x, y] = xy[i];
    render::TextAnnotation a;
    // National maps keep the full label; the other kinds use the part before the comma.
    a.text = set.kind == CityLabelSetKind::National ? l.label : short_label(l.label);
    a.x = x;
    a.y = y;
    a.marker_radius = st.marker_radius;
    a.marker_outline_width = st.ring_width;
    a.halo_width = st.halo_width;
    a.offset_x = st.dx;
    a.offset_y = st.dy;
    a.size_class = st.scale;
    a.bold = focus;
    a.halo_color = st.halo;
    a.color = st.text;
    a.marker_color = st.fill;
    a.marker_outline_color = st.ring;
    // The anchor depends on the quadrant around the domain centre: 8 for north-west, 7 for
    // north-east, 6 for south-west and 5 for south-east. A city exactly on a centre line counts as
    // south or west.
    a.anchor = static_cast<std::uint8_t>(5 + 2 * (l.lat > c_lat ? 1 : 0) + (l.lon <= c_lon ? 1 : 0));
    request.annotations.push_back(std::move(a));
    if (tier != Tier::Major) ++outside_major;
  }
  // Display classes.
  const std::size_t g = outside_major < 3 ? outside_major : std::min<std::size_t>((outside_major + 1) / 2, 4);
  std::size_t seen = 0;
  // A second pass is needed because the quota depends on the total counted in the first.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    render::TextAnnotation& a = request.annotations[first + i];
    const Tier tier = tier_of(labels[i].key).value_or(Tier::Major);
    // Major cities, and every label at Major density, keep the annotation's default class.
    if (tier == Tier::Major || options.density <= CityLabelDensity::Major) continue;
    if (options.density == CityLabelDensity::Dense) {
      a.tier = 1;
    } else {
      // Labels arrive ranked, so the quota goes to the best-placed ones. With six outside the
      // major tier, the first three get class 1 and the rest class 2.
      a.tier = seen < g ? 1 : 2;
      ++seen;
    }
  }
  return {};
}

}  // namespace

// Having nothing to place is a success that leaves the request untouched: no projected domain, no
// label set or no label chosen. Only a failed projection gives an error. The density is applied to
// the set before selection, which relies on the adjusted limits.
std::expected<void, std::string> place_city_labels(render::RenderRequest& request, const CityLabelOptions& options,
                                                   const CityDomain& domain, std::span<const float> grid_lat,
                                                   std::span<const float> grid_lon, const FrameSettingsChoice& frame) {
  if (!request.projected_domain) return {};
  const CityLabelSet set = apply_city_label_density(city_label_set_for_domain(domain.slug), options.density);
  if (set.kind == CityLabelSetKind::NoLabels) return {};
  const auto labels = select_city_labels(domain, set, options);
  if (labels.empty()) return {};
  return add_city_label_items(request, set, labels, options, domain, grid_lat, grid_lon, frame);
}

}  // namespace skarvel::products
