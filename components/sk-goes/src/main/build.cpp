/*
 * Builds the two GOES pack files, cloud-water path and cloud-top, and returns a JSON build record
 * for each. A command checks its options, fixes the plane order, then decodes its granules
 * straight into one shared float mapping owned by the plane set. Derived CWP and navigation fill
 * their own slots in that mapping, after which the planes are appended in the fixed order, which
 * normally copies nothing. Metadata is filled only after the last append, because it hashes the
 * payload and moves the plane tables out of the set. The file is written last, so an earlier
 * refusal leaves the destination untouched.
 */
#include "sk_goes/main/build.hpp"

#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <new>
#include <utility>
#include <limits>
#include <tuple>

#include "base/fs.hpp"
#include "json/writer.hpp"
#include "sk_goes/main/decode.hpp"
#include "sk_goes/main/whole_file.hpp"
#include "sk_goes/pack/file.hpp"
#include "sk_sat/navigation/fixed_grid.hpp"
#include "velloq/velloq.hpp"

namespace sk_goes {

// The micrometre factor 10^-6 and the g cm^-3 to g m^-3 factor 10^6 cancel, so no other constant
// appears: tau 10, r_e 12 um and density 1 give (2/3) * 10 * 12 * 1 = 80 g m^-2.
const std::string_view kCwpFormula = "CWP[g m^-2] = (2/3) * tau * r_e[um] * rho[g cm^-3]";
const std::string_view kRegridText =
    "none: planes are on the granules' own fixed grid, bit-identical; any join to the pairs_with_schema sibling's "
    "grid is the consumer's explicit choice";
// Begins with a space so that it can follow another sentence directly. Only the CWP command passes
// it on; cloud-top passes an empty hint.
const std::string_view kMixedGridHint =
    " The ABI cloud suite publishes cloud-top height and pressure on a coarser fixed grid than the CWP trio, so they "
    "get their own pack: run `sk_goes cloud-top` for the same scan and pair the two by (satellite, sector, "
    "scan_start).";

namespace {

using sk_sat::CloudProduct;

std::string path_text(const std::filesystem::path& p) { return base::fs::display_path(p); }

// The pack plane of a granule's primary variable.
std::string plane_name(CloudProduct p) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a product is added. Acm leaves the switch and takes the return below it.
  switch (p) {
    case CloudProduct::Acha:
      return "cloud_top_height_m";
    case CloudProduct::Ctp:
      return "cloud_top_pressure_hpa";
    case CloudProduct::Actp:
      return "phase";
    case CloudProduct::Cod:
      return "cod";
    case CloudProduct::Cps:
      return "cps";
    case CloudProduct::Acm:
      break;
  }
  return "cloud_mask";
}

// Pads to five digits: 7 gives "a00007" and 123456 gives "a123456". Up to index 99999 the text
// order of the keys equals the order of appending, so the sorted `arrays` map lists entries in
// payload order.
std::string array_key(std::uint64_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return "a" + digits;
}

// Copies by position, so both types must keep the order x start, x count, y start, y count. No
// window stays nullopt, not a window of zeros.
std::optional<PixelWindow> window_of(const GoesToolOptions& o) {
  if (!o.window) return std::nullopt;
  return PixelWindow{(*o.window)[0], (*o.window)[1], (*o.window)[2], (*o.window)[3]};
}

// Both commands call this before decoding, which is why later code may dereference `o.out`
// unchecked.
std::expected<void, std::string> check_out(const GoesToolOptions& o) {
  if (!o.out) return std::unexpected(std::string("--out is required (the pack destination)"));
  std::error_code ec;
  // The error_code overload does not throw. A path that does not exist yet or cannot be examined
  // counts as no directory and passes here; a real problem with it then surfaces when the pack is
  // written.
  if (std::filesystem::is_directory(*o.out, ec)) {
    return std::unexpected("--out " + path_text(*o.out) + " is a directory; give the pack file path");
  }
  return {};
}

// The metadata values taken from the first granule and the plane set.
template <class Meta>
void fill_common(Meta& m, const DecodedGranule& first, const std::vector<const DecodedGranule*>& granules,
                 const GoesToolOptions& o, GoesPlaneSet& set) {
  // Scan identity, projection and axes come from this one granule and stand for the whole pack, so
  // the callers run check_one_scan first. `schema` is not set here; each caller sets its own.
  const auto& g = first.granule;
  m.status = "READY";
  m.satellite = g.satellite.code();
  m.sector = sk_sat::sector_text(g.sector);
  m.scan_start = sk_sat::utc_time_text(g.scan_start);
  m.scan_end = sk_sat::utc_time_text(g.scan_end);
  // Rows follow the order of the inputs, not the order of the planes.
  for (const auto* d : granules) m.sources.push_back(source_entry_of(*d));
  if (o.window) m.window = *o.window;
  const auto& p = g.projection;
  m.projection = ProjectionEntry{p.perspective_point_height_m, p.semi_major_axis_m, p.semi_minor_axis_m,
                                 p.longitude_of_projection_origin_deg,
                                 p.sweep_angle_axis == sk_sat::SweepAngleAxis::Y ? "y" : "x"};
  m.nx = g.nx;
  m.ny = g.ny;
  m.x_scan_rad = g.x_scan_rad;
  m.y_scan_rad = g.y_scan_rad;
  // Moving these tables empties them in the set but leaves the stored floats and their count
  // alone, so payload() still works below and in the caller's write. No plane may be appended
  // after this point.
  m.planes = std::move(set.planes);
  m.plane_order = std::move(set.plane_order);
  m.arrays = std::move(set.arrays);
  m.payload_bytes = set.payload().size();
  // Covers the planes only, not the header or the metadata, since the digest is itself a metadata
  // field.
  m.content_sha256 = goes_sha256_hex(set.payload());
}

void write_build_head(json::Writer& w, std::string_view schema, const PackCommon& m, const GoesToolOptions& o,
                      std::uint64_t file_bytes, const std::vector<const DecodedGranule*>& granules) {
  // This object is left open on return: the caller adds the members of its family and then closes
  // it.
  w.begin_object();
  w.key("schema");
  // Names the schema of this printed record; the pack's own schema goes inside the "pack" object
  // below.
  w.string(schema);
  w.key("status");
  w.string("READY");
  w.key("pack");
  w.begin_object();
  w.key("path");
  w.string(path_text(*o.out));
  w.key("schema");
  w.string(m.schema);
  w.key("bytes");
  // The length of the whole file, which exceeds `payload_bytes` by the 64-byte header and the
  // metadata.
  w.u64(file_bytes);
  w.key("payload_bytes");
  w.u64(m.payload_bytes);
  w.key("content_sha256");
  w.string(m.content_sha256);
  w.end_object();
  w.key("scan");
  w.begin_object();
  w.key("satellite");
  w.string(m.satellite);
  w.key("sector");
  w.string(m.sector);
  w.key("scan_start");
  w.string(m.scan_start);
  w.key("scan_end");
  w.string(m.scan_end);
  w.key("granules");
  w.begin_array();
  for (const auto* g : granules) w.string(path_text(g->path));
  w.end_array();
  w.end_object();
  w.key("nx");
  w.u64(m.nx);
  w.key("ny");
  w.u64(m.ny);
  json::write_member(w, "window", m.window);
  json::write_member(w, "planes", m.plane_order);
  json::write_member(w, "sources", m.sources);
}

// The build records of the two pack families, as indented JSON text.
std::string write_cwp_build_record(const PackMeta& m, const GoesToolOptions& o, std::uint64_t file_bytes,
                                   const std::vector<const DecodedGranule*>& granules) {
  json::Writer w = goes_record_writer();
  write_build_head(w, "nimbra-obs.goes-cwp-build.v1", m, o, file_bytes, granules);
  json::write_member(w, "cwp_counts", m.cwp_counts);
  json::write_member(w, "coefficients", m.coefficients);
  w.end_object();
  return w.take(true);
}

std::string write_cloudtop_build_record(const CloudTopMeta& m, const GoesToolOptions& o, std::uint64_t file_bytes,
                                        const std::vector<const DecodedGranule*>& granules) {
  json::Writer w = goes_record_writer();
  write_build_head(w, "nimbra-obs.goes-cloudtop-build.v1", m, o, file_bytes, granules);
  json::write_member(w, "pairs_with_schema", m.pairs_with_schema);
  json::write_member(w, "regrid", m.regrid);
  json::write_member(w, "sibling", m.sibling);
  w.end_object();
  return w.take(true);
}

// The planes of one pack in payload order, decoded in place: `slots` maps
// each plane name to its index, and the payload is reserved once the first
// granule tells the grid, after the planes are known to fit a pack.
struct PlaneLayout {
  GoesPlaneSet set;
  // Must be complete before the first granule is decoded: its length sets the size of the
  // reservation and its positions decide the slots. The commands append in this same order.
  std::vector<std::string> order;
  // Pixels per plane, taken from the first granule that gets a reservation; 0 means nothing is
  // reserved.
  std::uint64_t n = 0;
  std::string_view family;  // "cwp" or "cloud-top"

  [[nodiscard]] std::size_t index(std::string_view name) const {
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i] == name) return i;
    // An unknown name yields one past the last plane, which is no valid slot, so callers pass only
    // names that are in `order`.
    return order.size();
  }
  // The target of a granule's primary and DQF planes.
  sk_sat::PlaneTarget target(std::string primary, std::string dqf) {
    // The callback keeps a pointer to this layout, so the layout must neither move nor end while a
    // decode can still call it. The names are moved in and owned by the callback.
    return [this, primary = std::move(primary), dqf = std::move(dqf)](
               std::size_t plane, std::uint64_t count) -> std::expected<std::span<float>, sk_sat::SatError> {
      std::uint64_t bytes = 0;
      // Sizes the whole pack, not just this granule. A CWP pack without optional inputs has 9
      // planes, so 2500 x 1500 = 3750000 pixels need 3750000 * 9 * 4 = 135000000 bytes. The
      // overflow flag keeps a wrapped product from passing as a small one.
      const bool overflow = __builtin_mul_overflow(count, std::uint64_t{order.size()} * sizeof(float), &bytes);
      if (overflow || bytes > kGoesPackPlaneCeiling) {
        return std::unexpected(
            sk_sat::sat_error(sk_sat::SatErrorKind::Invalid,
                              "the " + std::string(family) + " pack of this scan would hold " +
                                  std::to_string(order.size()) + " planes of " + std::to_string(count) + " pixels, " +
                                  (overflow ? std::string("more than 18446744073709551615") : std::to_string(bytes)) +
                                  " bytes, more than the " + std::to_string(kGoesPackPlaneCeiling) +
                                  " bytes of planes a GOES pack may hold; --window packs a part of the grid"));
      }
      // Only the first usable count reserves. All slots then exist before any is filled, so the
      // mapping need not move while decoded granules hold spans into it.
      if (n == 0 && count != 0 && count <= velloq::kElementLimit) {
        n = count;
        set.reserve(order.size() * n);
      }
      // A granule whose pixel count differs from the reserved one gets an empty span, because
      // slots are n floats wide and a larger plane would run into its neighbour.
      if (count != n || n == 0) return {};
      // Plane 0 is the primary variable; any other number is taken as the DQF plane.
      return set.slot(index(plane == 0 ? primary : dqf), n);
    };
  }
  // The place of a plane, or none when nothing was reserved for this grid.
  [[nodiscard]] std::optional<std::span<float>> place(std::string_view name, std::uint64_t count) const {
    // Callers must handle nullopt by using a buffer of their own, which append then copies in.
    if (n == 0 || count != n) return std::nullopt;
    return set.slot(index(name), n);
  }
  // Appends the planes in order (in place when they were decoded there).
  std::expected<void, std::string> append(std::string_view name, std::span<const float> values, std::uint64_t ny,
                                          std::uint64_t nx) {
    return push_goes_plane(set, name, values, ny, nx);
  }
};

}  // namespace

void GoesPlaneSet::reserve(std::uint64_t floats) {
  // Never shrinks, and a repeated or smaller request keeps the mapping and the pointers into it.
  if (floats <= capacity) return;
  // Checked before the multiplication below, whose wrapped result would map far too few bytes.
  if (floats > std::numeric_limits<std::size_t>::max() / sizeof(float)) throw std::bad_alloc();
  const std::size_t bytes = static_cast<std::size_t>(floats) * sizeof(float);
  auto grown = base::AnonymousMapping::map_or_throw(bytes);
  // Fewer page faults while the planes are decoded into it; a refusal
  // changes nothing else.
  (void)::madvise(grown.data(), bytes, MADV_HUGEPAGE);
  // Carries over only the appended floats. Data decoded into slots beyond `used` would be lost, so
  // growth must not happen between decoding and appending.
  if (used != 0) std::memcpy(grown.data(), storage.data(), static_cast<std::size_t>(used) * 4);
  storage = std::move(grown);
  capacity = floats;
}

std::expected<void, std::string> push_goes_plane(GoesPlaneSet& set, std::string_view name,
                                                 std::span<const float> values, std::uint64_t ny, std::uint64_t nx) {
  static_assert(std::endian::native == std::endian::little, "pack planes are stored as little-endian float32");
  std::uint64_t expected = 0;
  // An overflowing shape saturates instead of wrapping: 2^32 by 2^32 would wrap to 0 and let an
  // empty plane match.
  if (__builtin_mul_overflow(ny, nx, &expected)) expected = std::numeric_limits<std::uint64_t>::max();
  // Checked before anything changes, so a refused plane leaves the set as it was.
  if (values.size() != expected) {
    return std::unexpected("plane " + std::string(name) + " holds " + std::to_string(values.size()) +
                           " values but the declared shape [" + std::to_string(ny) + ", " + std::to_string(nx) +
                           "] needs " + std::to_string(expected));
  }
  const std::uint64_t n = values.size();
  // At least doubles, so repeated appends do not copy every time: planes of 100 floats grow the
  // capacity 100, 200, 400. With a layout's full reservation in place this does not trigger.
  if (set.used + n > set.capacity) set.reserve(std::max(set.used + n, 2 * set.capacity));
  float* at = set.values() + set.used;
  // A plane decoded into its slot already sits at this address and is not copied. memmove is used
  // because the source may lie in the same mapping and overlap. Appending out of layout order
  // would overwrite slots that are still waiting to be appended.
  if (values.data() != at && n != 0) std::memmove(at, values.data(), static_cast<std::size_t>(n) * 4);
  const std::string key = array_key(set.next_array++);
  // Offset and length are in bytes while `used` counts floats: the second plane of 3750000 floats
  // starts at byte 15000000 and is 15000000 bytes long.
  set.arrays.insert_or_assign(key, ArrayEntry{"<f4", {ny, nx}, set.used * 4, n * 4});
  // A repeated name points to its newest array here, while `plane_order` lists it again and the
  // earlier array entry remains.
  set.planes.insert_or_assign(std::string(name), key);
  set.plane_order.emplace_back(name);
  set.used += n;
  return {};
}

std::expected<SiblingEntry, std::string> read_pairs_with_pack(const std::filesystem::path& path,
                                                              std::string_view satellite, std::string_view sector,
                                                              std::string_view scan_start) {
  auto file = map_whole_file(path);
  if (!file) {
    return std::unexpected("cannot read the --pairs-with pack " + path_text(path) + ": " +
                           base::fs::os_error_text(file.error()));
  }
  // Accepts only the CWP family, v2 or v1, and checks the payload digest too, so a damaged sibling
  // is refused before its digest is recorded. The pack's payload views the mapped file, which
  // therefore has to stay alive beside it.
  auto pack = read_goes_pack(file->bytes());
  if (!pack) return std::unexpected(std::move(pack.error()));
  const auto& m = pack->meta;
  // The entries refer to strings held by `pack` and the caller, without copies. Their order
  // decides which difference is reported when several fields differ.
  const std::tuple<std::string_view, const std::string&, std::string_view> fields[] = {
      {"satellite", m.satellite, satellite}, {"sector", m.sector, sector}, {"scan start", m.scan_start, scan_start}};
  for (const auto& [what, theirs, ours] : fields) {
    if (theirs != ours) {
      return std::unexpected("--pairs-with " + path_text(path) + " is a different scan: its " + std::string(what) +
                             " is " + theirs + ", these granules' " + std::string(what) + " is " + std::string(ours) +
                             ". The two packs of one scan pair on (satellite, sector, scan_start); pairing across "
                             "scans would place cloud tops on the wrong cloud");
    }
  }
  // Records the bare file name, so the entry does not depend on the directory. A path ending in a
  // slash has an empty file name, and then the whole path is used.
  const auto name = path.filename();
  // The sibling's grid is recorded, not compared, because the two families may stand on different
  // grids.
  return SiblingEntry{m.schema, path_text(name.empty() ? path : name), m.content_sha256, m.nx, m.ny, m.window};
}

namespace {

// The granules of one command, decoded in order into the layout.
std::expected<std::vector<DecodedGranule>, std::string> decode_all(
    PlaneLayout& layout, const std::vector<std::pair<std::string, CloudProduct>>& inputs,
    const std::optional<PixelWindow>& window) {
  std::vector<DecodedGranule> decoded;
  decoded.reserve(inputs.size());
  for (const auto& [path, product] : inputs) {
    // Results keep the input order, which the commands rely on when they pick granules by index.
    // The first failure ends the command's decoding.
    auto d = decode_goes_granule(path, product, window, layout.target(plane_name(product), dqf_plane_name(product)));
    if (!d) return std::unexpected(std::move(d.error()));
    decoded.push_back(std::move(*d));
  }
  return decoded;
}

// Navigation into the lat and lon places (or planes of their own).
struct Navigation {
  // Filled only when the layout has no places; `lat` and `lon` then view it, so this object must
  // outlive their use.
  sk_sat::LatLonPlanes own;
  std::span<float> lat;
  std::span<float> lon;
};
Navigation navigate(PlaneLayout& layout, const sk_sat::AbiGranule& g) {
  Navigation nav;
  const std::uint64_t count = g.nx * g.ny;
  const auto lat = layout.place("lat", count);
  const auto lon = layout.place("lon", count);
  // Both places depend on the same count, so they are present or absent together.
  if (lat && lon) {
    nav.lat = *lat;
    nav.lon = *lon;
    sk_sat::fixed_grid_to_latlon_into(g.x_scan_rad, g.y_scan_rad, g.projection, nav.lat, nav.lon);
  } else {
    nav.own = sk_sat::fixed_grid_to_latlon(g);
    nav.lat = nav.own.lat;
    nav.lon = nav.own.lon;
  }
  return nav;
}

}  // namespace

std::expected<std::string, std::string> run_goes_cwp(const GoesToolOptions& o) {
  if (!o.cod) return std::unexpected(std::string("--cod is required (the cloud optical depth granule)"));
  if (!o.cps) return std::unexpected(std::string("--cps is required (the cloud particle size granule)"));
  if (!o.actp) return std::unexpected(std::string("--actp is required (the cloud-top phase granule)"));
  if (auto out = check_out(o); !out) return std::unexpected(std::move(out.error()));
  // The trio comes first in this fixed order: later code reads indices 0, 1 and 2 as COD, CPS and
  // ACTP, and treats everything from index 3 on as optional.
  std::vector<std::pair<std::string, CloudProduct>> inputs{
      {*o.cod, CloudProduct::Cod}, {*o.cps, CloudProduct::Cps}, {*o.actp, CloudProduct::Actp}};
  if (o.acha) inputs.emplace_back(*o.acha, CloudProduct::Acha);
  if (o.ctp) inputs.emplace_back(*o.ctp, CloudProduct::Ctp);
  PlaneLayout layout;
  layout.family = "cwp";
  // With --acha alone the full order is cwp, phase, cod, cps, cloud_top_height_m, lat, lon, then
  // four DQF planes in input order: 11 planes.
  layout.order = {"cwp", "phase", "cod", "cps"};
  for (std::size_t i = 3; i < inputs.size(); ++i) layout.order.push_back(plane_name(inputs[i].second));
  layout.order.insert(layout.order.end(), {"lat", "lon"});
  for (const auto& in : inputs) layout.order.push_back(dqf_plane_name(in.second));

  auto decoded = decode_all(layout, inputs, window_of(o));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::vector<const DecodedGranule*> granules;
  // The pointers stay valid because the decoded vector is complete and is not resized afterwards.
  for (const auto& d : *decoded) granules.push_back(&d);
  // From here on the COD granule's grid, times and projection speak for all inputs, so this has to
  // pass first.
  if (auto one = check_one_scan(granules, kMixedGridHint); !one) return std::unexpected(std::move(one.error()));
  DecodedGranule& cod = (*decoded)[0];
  DecodedGranule& cps = (*decoded)[1];
  DecodedGranule& actp = (*decoded)[2];
  const std::uint64_t ny = cod.granule.ny;
  const std::uint64_t nx = cod.granule.nx;
  std::vector<float> own_cwp;
  std::span<float> cwp_plane;
  if (auto place = layout.place("cwp", nx * ny)) {
    cwp_plane = *place;
  } else {
    own_cwp.resize(cod.values().size());
    cwp_plane = own_cwp;
  }
  // Fills the CWP slot directly when there is one. It must run before the appends, which record
  // that slot as finished data.
  auto counts = sk_sat::derive_cwp(cod.values(), cps.values(), actp.values(), cwp_plane);
  if (!counts) return std::unexpected(std::move(counts.error()));
  const Navigation nav = navigate(layout, cod.granule);

  // Must repeat `layout.order` name for name, including the optional planes and the DQF planes, so
  // that each append finds its plane in place.
  std::vector<std::pair<std::string, std::span<const float>>> planes{
      {"cwp", cwp_plane}, {"phase", actp.values()}, {"cod", cod.values()}, {"cps", cps.values()}};
  for (std::size_t i = 3; i < decoded->size(); ++i) {
    planes.emplace_back(plane_name((*decoded)[i].product), (*decoded)[i].values());
  }
  planes.emplace_back("lat", nav.lat);
  planes.emplace_back("lon", nav.lon);
  for (auto& d : *decoded) planes.emplace_back(dqf_plane_name(d.product), d.dqf());
  for (const auto& [name, values] : planes) {
    if (auto r = layout.append(name, values, ny, nx); !r) return std::unexpected(std::move(r.error()));
  }

  PackMeta m;
  m.schema = std::string(kCwpSchemaV2);
  fill_common(m, cod, granules, o, layout.set);
  const auto& c = *counts;
  // The last value, `finite`, sums the classes that yield a number. With 10 clear, 20 liquid, 5
  // supercooled, 3 mixed, 2 ice and 1 unknown it is 40; unknown pixels and both missing counts
  // stay out.
  m.cwp_counts = CwpRow{c.clear_zero,    c.liquid,        c.supercooled,
                        c.mixed,         c.ice,           c.unknown,
                        c.phase_missing, c.input_missing, c.clear_zero + c.liquid + c.supercooled + c.mixed + c.ice};
  // The three flags are positional: provisional ice coefficient, provisional ice branch for mixed
  // phase, and zero for clear sky.
  m.coefficients =
      CoefficientTable{std::string(kCwpFormula), sk_sat::kLiquidDensity, sk_sat::kIceDensity, true, true, true};
  auto written = write_cwp_pack(*o.out, m, layout.set.payload());
  if (!written) return std::unexpected(std::move(written.error()));

  return write_cwp_build_record(m, o, *written, granules);
}

std::expected<std::string, std::string> run_goes_cloud_top(const GoesToolOptions& o) {
  if (!o.acha && !o.ctp) {
    return std::unexpected(
        std::string("cloud-top needs at least one of --acha (cloud-top height) or --ctp (cloud-top pressure); an empty "
                    "vertical-placement pack is not a product"));
  }
  const std::pair<const std::optional<std::string>*, std::string_view> trio[] = {
      {&o.cod, "--cod"}, {&o.cps, "--cps"}, {&o.actp, "--actp"}};
  // Refuses rather than ignores a trio granule, naming the first one given in the order cod, cps,
  // actp.
  for (const auto& [given, flag] : trio) {
    if (*given) {
      return std::unexpected("cloud-top does not take " + std::string(flag) +
                             ": the CWP trio is on a different fixed grid and belongs in the `sk_goes cwp` pack. Two "
                             "packs per scan, paired by (satellite, sector, scan_start)");
    }
  }
  if (auto out = check_out(o); !out) return std::unexpected(std::move(out.error()));
  std::vector<std::pair<std::string, CloudProduct>> inputs;
  if (o.acha) inputs.emplace_back(*o.acha, CloudProduct::Acha);
  if (o.ctp) inputs.emplace_back(*o.ctp, CloudProduct::Ctp);
  PlaneLayout layout;
  layout.family = "cloud-top";
  // With both inputs the order is height, pressure, lat, lon and the two DQF planes, 6 in all;
  // with one input it is 4.
  for (const auto& in : inputs) layout.order.push_back(plane_name(in.second));
  layout.order.insert(layout.order.end(), {"lat", "lon"});
  for (const auto& in : inputs) layout.order.push_back(dqf_plane_name(in.second));

  auto decoded = decode_all(layout, inputs, window_of(o));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::vector<const DecodedGranule*> granules;
  for (const auto& d : *decoded) granules.push_back(&d);
  if (auto one = check_one_scan(granules, ""); !one) return std::unexpected(std::move(one.error()));
  // The height granule when --acha is given, otherwise the pressure granule.
  DecodedGranule& first = (*decoded)[0];
  const std::uint64_t ny = first.granule.ny;
  const std::uint64_t nx = first.granule.nx;

  CloudTopMeta m;
  m.schema = std::string(kCloudTopSchemaV2);
  // Done before navigation and writing, so a sibling from another scan is refused before that work
  // starts and no pack is produced.
  if (o.pairs_with) {
    auto sibling =
        read_pairs_with_pack(*o.pairs_with, first.granule.satellite.code(), sk_sat::sector_text(first.granule.sector),
                             sk_sat::utc_time_text(first.granule.scan_start));
    if (!sibling) return std::unexpected(std::move(sibling.error()));
    m.sibling = std::move(*sibling);
  }
  const Navigation nav = navigate(layout, first.granule);
  std::vector<std::pair<std::string, std::span<const float>>> planes;
  for (auto& d : *decoded) planes.emplace_back(plane_name(d.product), d.values());
  planes.emplace_back("lat", nav.lat);
  planes.emplace_back("lon", nav.lon);
  for (auto& d : *decoded) planes.emplace_back(dqf_plane_name(d.product), d.dqf());
  for (const auto& [name, values] : planes) {
    if (auto r = layout.append(name, values, ny, nx); !r) return std::unexpected(std::move(r.error()));
  }
  fill_common(m, first, granules, o, layout.set);
  // Set whether or not a sibling was given; only `sibling` depends on --pairs-with.
  m.pairs_with_schema = cwp_schema_v2();
  m.regrid = std::string(kRegridText);
  auto written = write_cloudtop_pack(*o.out, m, layout.set.payload());
  if (!written) return std::unexpected(std::move(written.error()));

  return write_cloudtop_build_record(m, o, *written, granules);
}

}  // namespace sk_goes
