#include "sk_sat/abi/granule.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <variant>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/text/utf8.hpp"
#include "layra/attribute.hpp"
#include "layra/dataset.hpp"
#include "layra/file.hpp"
#include "layra/group.hpp"
#include "velloq/velloq.hpp"

namespace sk_sat {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The most entries a fixed-grid axis may have: the finest ABI grid, the
// full disk at 0.5 km, has 21696.
constexpr std::uint64_t kMaxAxisLength = 65536;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kU64Max : r;
}

SatError invalid(std::string text) { return sat_error(SatErrorKind::Invalid, std::move(text)); }
SatError reader(std::string text) { return sat_error(SatErrorKind::Reader, std::move(text)); }

std::string list_text(std::span<const std::uint64_t> v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(v[i]);
  }
  return s + "]";
}

std::vector<std::uint64_t> to_u64(std::span<const std::size_t> v) { return {v.begin(), v.end()}; }

// Every HDF5 file this reader opens itself: 64 MiB of chunk cache in 521
// slots, decoded on the calling thread, and no read holding more than
// kAbiReadLimit.
layra::OpenOptions hdf5_options() {
  layra::OpenOptions o;
  o.chunk_cache_bytes = 67108864;
  o.chunk_cache_slots = 521;
  o.decode_threads = 1;
  o.max_read_bytes = kAbiReadLimit;
  return o;
}

varlume::NcOpenOptions netcdf_options() {
  varlume::NcOpenOptions o;
  o.chunk_cache_bytes = 67108864;
  o.chunk_cache_slots = 521;
  o.decode_threads = 1;
  o.max_read_bytes = kAbiReadLimit;
  return o;
}

// Calls fn(T{}) with the element type of a numeric HDF5 datatype: 32- and
// 64-bit floats, 8- to 64-bit integers of either sign. False for any other.
template <class F>
bool with_numeric_type(const layra::Datatype& dt, F&& fn) {
  if (const auto* f = std::get_if<layra::FloatingPoint>(&dt.v)) {
    if (f->size == 4) return fn(float{}), true;
    if (f->size == 8) return fn(double{}), true;
    return false;
  }
  if (const auto* x = std::get_if<layra::FixedPoint>(&dt.v)) {
    switch (x->size) {
      case 1:
        return x->is_signed ? (fn(std::int8_t{}), true) : (fn(std::uint8_t{}), true);
      case 2:
        return x->is_signed ? (fn(std::int16_t{}), true) : (fn(std::uint16_t{}), true);
      case 4:
        return x->is_signed ? (fn(std::int32_t{}), true) : (fn(std::uint32_t{}), true);
      case 8:
        return x->is_signed ? (fn(std::int64_t{}), true) : (fn(std::uint64_t{}), true);
      default:
        return false;
    }
  }
  return false;
}

// Every element of an attribute as 64-bit floats; none when it is not
// numeric or its value does not read.
std::optional<std::vector<double>> hdf5_attribute_values(const layra::Hdf5Dataset& d, std::string_view name) {
  auto a = layra::dataset_attribute(d, name);
  if (!a) return std::nullopt;
  std::optional<std::vector<double>> out;
  with_numeric_type(a->datatype, [&](auto tag) {
    using T = decltype(tag);
    auto v = layra::attribute_read_values<T>(*a);
    if (!v) return;
    out.emplace(v->begin(), v->end());
  });
  return out;
}

// The elements of the dataset's "valid_range" attribute as 64-bit floats.
std::optional<std::vector<double>> read_hdf5_valid_range(const layra::Hdf5Dataset& d) {
  return hdf5_attribute_values(d, "valid_range");
}

// The first element of the dataset's attribute of that name as a 64-bit
// float; none when it is missing or not numeric.
std::optional<double> hdf5_attribute_f64(const layra::Hdf5Dataset& d, std::string_view name) {
  auto a = layra::dataset_attribute(d, name);
  if (!a) return std::nullopt;
  auto v = layra::read_f64(*a);
  if (!v) return std::nullopt;
  return *v;
}

// A value of a signed integer word read as the unsigned value of its bits.
double as_unsigned(double v, unsigned bits) {
  return bits != 0 && v < 0 ? v + std::ldexp(1.0, static_cast<int>(bits)) : v;
}

// The fill value and the range ends of an "_Unsigned" variable are words of
// the variable's type, read like its values.
void apply_unsigned(CfPacking& p, unsigned bits) {
  p.unsigned_bits = bits;
  if (bits == 0) return;
  if (p.fill_value) p.fill_value = as_unsigned(*p.fill_value, bits);
  if (p.valid_range)
    p.valid_range.emplace(as_unsigned(p.valid_range->first, bits), as_unsigned(p.valid_range->second, bits));
}

CfPacking hdf5_packing(const layra::Hdf5Dataset& d, std::optional<std::string>& units) {
  CfPacking p;
  p.scale_factor = hdf5_attribute_f64(d, "scale_factor").value_or(1.0);
  p.add_offset = hdf5_attribute_f64(d, "add_offset").value_or(0.0);
  p.fill_value = hdf5_attribute_f64(d, "_FillValue");
  if (auto r = read_hdf5_valid_range(d); r && r->size() >= 2) p.valid_range.emplace((*r)[0], (*r)[1]);
  units.reset();
  if (auto a = layra::dataset_attribute(d, "units")) {
    if (auto s = layra::attribute_read_string(*a)) units = std::move(*s);
  }
  std::optional<std::string> marker;
  if (auto a = layra::dataset_attribute(d, "_Unsigned")) {
    if (auto s = layra::attribute_read_string(*a)) marker = std::move(*s);
  }
  const auto* fixed = std::get_if<layra::FixedPoint>(&d.datatype.v);
  // A size of more than 8 bytes is no integer width the marker can name.
  apply_unsigned(
      p, unsigned_marker_bits(marker, fixed && fixed->is_signed, fixed && fixed->size <= 8 ? 8 * fixed->size : 0));
  return p;
}

CfPacking netcdf_packing(const velloq::Variable& v, std::optional<std::string>& units) {
  CfPacking p;
  auto number = [&](std::string_view name) -> std::optional<double> {
    const auto* a = v.attribute(name);
    return a ? a->as_f64() : std::nullopt;
  };
  p.scale_factor = number("scale_factor").value_or(1.0);
  p.add_offset = number("add_offset").value_or(0.0);
  p.fill_value = number("_FillValue");
  if (const auto* a = v.attribute("valid_range")) {
    if (auto r = a->as_f64_values(); r && r->size() >= 2) p.valid_range.emplace((*r)[0], (*r)[1]);
  }
  units.reset();
  if (const auto* a = v.attribute("units")) {
    if (auto s = a->as_string()) units = std::string(*s);
  }
  std::optional<std::string_view> marker;
  if (const auto* a = v.attribute("_Unsigned")) marker = a->as_string();
  const auto kind = v.kind();
  const unsigned width = kind == varlume::NcTypeKind::Byte    ? 8
                         : kind == varlume::NcTypeKind::Short ? 16
                         : kind == varlume::NcTypeKind::Int   ? 32
                         : kind == varlume::NcTypeKind::Int64 ? 64
                                                              : 0;
  apply_unsigned(p, unsigned_marker_bits(marker, width != 0, width));
  return p;
}

std::string unsupported_type(const layra::Hdf5Dataset& d) {
  return "unsupported HDF5 numeric dataset type for " + d.path + ": " + layra::fmt_datatype_debug(d.datatype);
}

// The unpacked values go to `dest` when they fill it exactly, else to the
// variable's own storage.
float* destination(UnpackedVariable& v, std::span<float> dest, std::size_t n) {
  v.count = n;
  if (dest.data() && dest.size() == n) {
    v.placed = dest;
    return dest.data();
  }
  v.values.resize(n);
  return v.values.data();
}

template <class T>
void unpack_typed(std::span<const T> raw, const CfPacking& p, float* out) {
  constexpr std::size_t kBlock = 4096;
  double wide[kBlock];
  for (std::size_t at = 0; at < raw.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, raw.size() - at);
    for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<double>(raw[at + i]);
    unpack_cf_values(std::span<const double>(wide, n), p, out + at);
  }
}

using ReadOutcome = std::expected<UnpackedVariable, SatError>;

// Whether a whole variable of `declared` values may be read: its refusal,
// or none. Sizes are checked before anything is read.
using Admit = std::function<std::optional<SatError>(std::uint64_t declared)>;

// A fixed-grid axis of at most kMaxAxisLength entries.
std::optional<SatError> admit_axis(std::string_view name, std::uint64_t n) {
  if (n <= kMaxAxisLength) return std::nullopt;
  return invalid("GOES ABI fixed grid axis " + std::string(name) + " has " + std::to_string(n) +
                 " entries, more than the " + std::to_string(kMaxAxisLength) + " an ABI grid can have");
}

std::string grid_text(std::uint64_t nx, std::uint64_t ny) {
  return " does not match grid " + std::to_string(nx) + "x" + std::to_string(ny);
}

// A dataset read by name through the HDF5 reader, whole or by a selection;
// a whole read is first put to `admit`.
ReadOutcome read_hdf5_dataset(const std::filesystem::path& path, std::string_view name,
                              const std::optional<PixelWindow>& window, std::span<float> dest,
                              const Admit& admit = {}) {
  auto file = layra::open_hdf5_file(path, hdf5_options());
  if (!file) return std::unexpected(reader(file.error().message()));
  auto d = layra::resolve_dataset_path(*file, name);
  if (!d) return std::unexpected(reader(d.error().message()));
  if (!window && admit) {
    std::uint64_t n = 1;
    for (const auto dim : d->shape) n = saturating_mul(n, dim);
    if (auto refused = admit(n)) return std::unexpected(std::move(*refused));
  }
  UnpackedVariable out;
  out.name = std::string(name);
  if (window && d->shape.size() != 2) {
    return std::unexpected(
        invalid("window reads require a 2D HDF5 dataset; " + std::string(name) + " has shape " + list_text(d->shape)));
  }
  const CfPacking p = hdf5_packing(*d, out.units);
  layra::SliceInfo selection;
  if (window) {
    selection.push_back(layra::SliceInfoElem::Slice(window->y_start, saturating_add(window->y_start, window->y_count)));
    selection.push_back(layra::SliceInfoElem::Slice(window->x_start, saturating_add(window->x_start, window->x_count)));
    out.shape = {window->y_count, window->x_count};
  } else {
    out.shape = d->shape;
  }
  std::optional<SatError> failure;
  const bool numeric = with_numeric_type(d->datatype, [&](auto tag) {
    using T = decltype(tag);
    auto r = window ? layra::read_typed_slice<T>(*d, selection) : layra::read_typed_dataset<T>(*d);
    if (!r) {
      failure = reader(r.error().message());
      return;
    }
    unpack_typed<T>(std::span<const T>(r->data), p, destination(out, dest, r->data.size()));
  });
  if (!numeric) return std::unexpected(invalid(unsupported_type(*d)));
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

// The access layer's variable `name`, or none when it lists no variable of
// that name. A lookup that fails for another reason (the file's NetCDF-4
// metadata does not build: a group that does not open, an attribute set
// that does not read, anywhere in the file) is refused with the reader's
// text: taken as absent, it would send the read to the HDF5 fallback or
// report the variable missing.
std::expected<std::optional<velloq::Variable>, SatError> find_variable(const velloq::File& file,
                                                                       std::string_view name) {
  if (auto v = file.variable(name)) return v;
  auto lookup = varlume::nc_variable(file.nc(), name);
  if (!lookup && lookup.error().kind != varlume::NcErrorKind::VariableNotFound &&
      lookup.error().kind != varlume::NcErrorKind::GroupNotFound)
    return std::unexpected(reader(lookup.error().message()));
  return std::optional<velloq::Variable>{};
}

// The whole variable: through the access layer when it lists the name,
// else through the HDF5 reader; its declared size is first put to `admit`.
ReadOutcome read_unpacked_variable(const velloq::File& file, std::string_view name, std::span<float> dest = {},
                                   const Admit& admit = {}) {
  auto found = find_variable(file, name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& v = *found;
  if (!v) return read_hdf5_dataset(file.path(), name, std::nullopt, dest, admit);
  UnpackedVariable out;
  out.name = std::string(name);
  const CfPacking p = netcdf_packing(*v, out.units);
  std::uint64_t expected = 1;
  for (const auto& dim : v->dimensions()) expected = saturating_mul(expected, dim.len());
  if (admit) {
    if (auto refused = admit(expected)) return std::unexpected(std::move(*refused));
  }
  // Bands are unpacked straight into the target while they fit it; past it
  // the values move to the variable's own storage.
  const bool into_target = dest.data() && dest.size() == expected;
  if (!into_target && expected <= velloq::kElementLimit) out.values.reserve(static_cast<std::size_t>(expected));
  std::uint64_t count = 0;
  bool in_target = into_target;
  const auto streamed = file.try_read_array_f64_bands(name, [&](std::span<double> band) {
    if (in_target && count + band.size() > dest.size()) {
      out.values.assign(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(count));
      in_target = false;
    }
    if (in_target) {
      unpack_cf_values(band, p, dest.data() + count);
    } else {
      const std::size_t at = out.values.size();
      out.values.resize(at + band.size());
      unpack_cf_values(band, p, out.values.data() + at);
    }
    count += band.size();
    return true;
  });
  if (streamed) {
    out.shape = to_u64(*streamed);
    out.count = count;
    if (in_target) out.placed = dest.first(static_cast<std::size_t>(count));
    return out;
  }
  out.values.clear();
  auto r = v->read_array_f64();
  if (!r) return std::unexpected(reader(r.error().message()));
  out.shape = to_u64(r->shape());
  unpack_cf_values(r->values(), p, destination(out, dest, r->values().size()));
  return out;
}

// One window of a dataset through the HDF5 reader.
ReadOutcome read_hdf5_window(const std::filesystem::path& path, std::string_view name, const PixelWindow& w,
                             std::span<float> dest) {
  return read_hdf5_dataset(path, name, w, dest);
}

// One window of a variable, with the HDF5 reader as the fallback.
ReadOutcome read_netcdf_window(const velloq::File& file, std::string_view name, const PixelWindow& w,
                               std::span<float> dest) {
  auto found = find_variable(file, name);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& v = *found;
  if (!v) return read_hdf5_window(file.path(), name, w, dest);
  if (v->dimensions().size() != 2) {
    return std::unexpected(invalid("window reads require a 2D variable; " + std::string(name) + " has shape " +
                                   list_text(to_u64(v->shape()))));
  }
  UnpackedVariable out;
  out.name = std::string(name);
  const CfPacking p = netcdf_packing(*v, out.units);
  velloq::NcSliceInfo sel;
  sel.selections.push_back(velloq::NcSliceInfoElem::range(w.y_start, saturating_add(w.y_start, w.y_count)));
  sel.selections.push_back(velloq::NcSliceInfoElem::range(w.x_start, saturating_add(w.x_start, w.x_count)));
  auto r = v->read_array_f64_slice(sel);
  if (r) {
    out.shape = to_u64(r->shape());
    unpack_cf_values(r->values(), p, destination(out, dest, r->values().size()));
    return out;
  }
  auto fallback = read_hdf5_window(file.path(), name, w, dest);
  if (fallback) return fallback;
  return std::unexpected(invalid("failed to read " + std::string(name) + " slice through velloq (" +
                                 r.error().message() + "); HDF5 fallback failed: " + fallback.error().text));
}

std::expected<void, SatError> check_against(std::string_view name, const UnpackedVariable& v, std::uint64_t nx,
                                            std::uint64_t ny, std::string_view words) {
  const std::uint64_t n = v.count;
  const std::uint64_t expected = saturating_mul(nx, ny);
  const std::string grid = grid_text(nx, ny);
  if (n != expected) {
    return std::unexpected(invalid("GOES ABI variable " + std::string(name) + " " + std::string(words) + "length " +
                                   std::to_string(n) + grid));
  }
  const bool flat = v.shape.size() == 1 && v.shape[0] == n;
  const bool rows = v.shape.size() == 2 && v.shape[0] == ny && v.shape[1] == nx;
  if (!flat && !rows) {
    return std::unexpected(invalid("GOES ABI variable " + std::string(name) + " " + std::string(words) + "shape " +
                                   list_text(v.shape) + grid));
  }
  return {};
}

// A whole variable read holds nx * ny values, flat or as [ny, nx].
std::expected<void, SatError> check_plane_against_grid(const UnpackedVariable& v, std::uint64_t nx, std::uint64_t ny) {
  return check_against(v.name, v, nx, ny, "");
}

// A window read holds x_count * y_count values, flat or as [y_count, x_count].
std::expected<void, SatError> check_window_against_grid(std::string_view name, const UnpackedVariable& v,
                                                        std::uint64_t x_count, std::uint64_t y_count) {
  return check_against(name, v, x_count, y_count, "window ");
}

std::expected<double, SatError> numeric_projection_attribute(const velloq::Variable& v, std::string_view name) {
  for (const auto& a : v.attributes()) {
    if (a.name != name) continue;
    if (auto x = a.as_f64()) return *x;
    break;
  }
  return std::unexpected(invalid("missing numeric projection attribute: " + std::string(name)));
}

std::expected<velloq::File, SatError> open_access_layer(const std::filesystem::path& path) {
  auto f = velloq::File::open_with_options(path, netcdf_options());
  if (!f) {
    const auto& e = f.error();
    return std::unexpected(reader(e.kind == velloq::ErrorKind::Netcdf ? e.netcdf.message() : e.message()));
  }
  return std::move(*f);
}

// The granule's axes and projection through an open handle; `name` is the
// parsed file name.
std::expected<AbiGranule, SatError> granule_from(const velloq::File& file, const std::filesystem::path& path,
                                                 GoesFileName name) {
  auto x = read_unpacked_variable(file, "x", {}, [](std::uint64_t n) { return admit_axis("x", n); });
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = read_unpacked_variable(file, "y", {}, [](std::uint64_t n) { return admit_axis("y", n); });
  if (!y) return std::unexpected(std::move(y.error()));
  if (x->count == 0 || y->count == 0) {
    return std::unexpected(invalid("GOES ABI file has empty fixed grid axes: " + base::fs::display_path(path)));
  }
  auto found = find_variable(file, "goes_imager_projection");
  if (!found) return std::unexpected(std::move(found.error()));
  auto& proj = *found;
  if (!proj) return std::unexpected(invalid("variable not found: goes_imager_projection"));
  AbiGranule g;
  double* fields[] = {&g.projection.perspective_point_height_m, &g.projection.semi_major_axis_m,
                      &g.projection.semi_minor_axis_m, &g.projection.longitude_of_projection_origin_deg};
  static constexpr std::string_view kNames[] = {"perspective_point_height", "semi_major_axis", "semi_minor_axis",
                                                "longitude_of_projection_origin"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = numeric_projection_attribute(*proj, kNames[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    *fields[i] = *value;
  }
  if (const auto* a = proj->attribute("sweep_angle_axis")) {
    if (auto s = a->as_string(); s && sweep_axis_is_y(*s)) g.projection.sweep_angle_axis = SweepAngleAxis::Y;
  }
  g.path = path;
  g.product_id = std::move(name.product_id);
  g.satellite = std::move(name.satellite);
  g.sector = granule_sector(g.product_id);
  g.scan_start = name.start;
  g.scan_end = name.end;
  g.channel = name.channel;
  const auto xs = x->view();
  const auto ys = y->view();
  g.x_scan_rad.assign(xs.begin(), xs.end());
  g.y_scan_rad.assign(ys.begin(), ys.end());
  g.nx = g.x_scan_rad.size();
  g.ny = g.y_scan_rad.size();
  return g;
}

// A granule opened: its file name parsed before the file is touched, then
// the access layer's handle and the identity, axes and projection read
// through it. The handle stays open for the variables' reads.
struct OpenGranule {
  velloq::File file;
  AbiGranule granule;
};
std::expected<OpenGranule, SatError> open_granule(const std::filesystem::path& path) {
  auto name = parse_goes_file_name(std::string_view(path.native()));
  if (!name) return std::unexpected(std::move(name.error()));
  auto file = open_access_layer(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto granule = granule_from(*file, path, std::move(*name));
  if (!granule) return std::unexpected(std::move(granule.error()));
  return OpenGranule{std::move(*file), std::move(*granule)};
}

// The planes of several variables of one granule, whole or one window; the
// granule is opened once. See read_abi_variable and read_abi_window.
std::expected<AbiPlanes, SatError> read_planes(const std::filesystem::path& path,
                                               std::span<const std::string_view> names,
                                               const std::optional<PixelWindow>& window, const PlaneTarget& target) {
  if (window && (window->x_count == 0 || window->y_count == 0)) {
    return std::unexpected(invalid(
        "empty GOES ABI window requested for " + std::string(names.empty() ? std::string_view() : names.front()) +
        ": x_count=" + std::to_string(window->x_count) + " y_count=" + std::to_string(window->y_count)));
  }
  auto opened = open_granule(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const velloq::File& file = opened->file;
  AbiGranule& granule = opened->granule;
  AbiPlanes out;
  if (window) {
    const std::uint64_t x_end = saturating_add(window->x_start, window->x_count);
    const std::uint64_t y_end = saturating_add(window->y_start, window->y_count);
    if (x_end > granule.nx || y_end > granule.ny) {
      return std::unexpected(invalid("GOES ABI window " + std::to_string(window->x_start) + ".." +
                                     std::to_string(x_end) + " x " + std::to_string(window->y_start) + ".." +
                                     std::to_string(y_end) + " exceeds grid " + std::to_string(granule.nx) + "x" +
                                     std::to_string(granule.ny)));
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i];
    const std::uint64_t count =
        window ? saturating_mul(window->x_count, window->y_count) : saturating_mul(granule.nx, granule.ny);
    std::span<float> dest;
    if (target) {
      auto placed = target(i, count);
      if (!placed) return std::unexpected(std::move(placed.error()));
      dest = *placed;
    }
    // A whole variable of another size than the grid is refused as the
    // check after the read would, before it is read.
    const Admit fits_grid = [&](std::uint64_t declared) -> std::optional<SatError> {
      if (declared == count) return std::nullopt;
      return invalid("GOES ABI variable " + std::string(n) + " length " + std::to_string(declared) +
                     grid_text(granule.nx, granule.ny));
    };
    auto v = window ? read_netcdf_window(file, n, *window, dest) : read_unpacked_variable(file, n, dest, fits_grid);
    if (!v) return std::unexpected(std::move(v.error()));
    auto fits = window ? check_window_against_grid(n, *v, window->x_count, window->y_count)
                       : check_plane_against_grid(*v, granule.nx, granule.ny);
    if (!fits) return std::unexpected(std::move(fits.error()));
    out.planes.push_back(std::move(*v));
  }
  if (window) {
    const auto xs = static_cast<std::ptrdiff_t>(window->x_start);
    const auto ys = static_cast<std::ptrdiff_t>(window->y_start);
    granule.x_scan_rad.assign(granule.x_scan_rad.begin() + xs,
                              granule.x_scan_rad.begin() + xs + static_cast<std::ptrdiff_t>(window->x_count));
    granule.y_scan_rad.assign(granule.y_scan_rad.begin() + ys,
                              granule.y_scan_rad.begin() + ys + static_cast<std::ptrdiff_t>(window->y_count));
    granule.nx = window->x_count;
    granule.ny = window->y_count;
  }
  out.granule = std::move(granule);
  return out;
}

}  // namespace

float quiet_nan() noexcept { return std::bit_cast<float>(kNanBits); }

std::string projection_debug_text(const GoesImagerProjection& p) {
  return "GoesImagerProjection { perspective_point_height_m: " + base::num::debug_float(p.perspective_point_height_m) +
         ", semi_major_axis_m: " + base::num::debug_float(p.semi_major_axis_m) +
         ", semi_minor_axis_m: " + base::num::debug_float(p.semi_minor_axis_m) +
         ", longitude_of_projection_origin_deg: " + base::num::debug_float(p.longitude_of_projection_origin_deg) +
         ", sweep_angle_axis: " + (p.sweep_angle_axis == SweepAngleAxis::Y ? "Y" : "X") + " }";
}

void unpack_cf_values(std::span<const double> raw, const CfPacking& packing, float* out) {
  // Sums at or beyond this magnitude round to an infinity in 32 bits.
  constexpr double kFloatRoundsToInf = 3.4028235677973366e38;
  const float nan = quiet_nan();
  const double scale = packing.scale_factor;
  const double offset = packing.add_offset;
  const bool has_fill = packing.fill_value.has_value();
  const double fill = packing.fill_value.value_or(0.0);
  const bool has_range = packing.valid_range.has_value();
  const double lo = has_range ? packing.valid_range->first : -std::numeric_limits<double>::infinity();
  const double hi = has_range ? packing.valid_range->second : std::numeric_limits<double>::infinity();
  const bool wrap = packing.unsigned_bits != 0;
  const double modulus = wrap ? std::ldexp(1.0, static_cast<int>(packing.unsigned_bits)) : 0.0;
  if (std::isfinite(scale) && std::isfinite(offset) && !std::isnan(fill) && !std::isnan(lo) && !std::isnan(hi)) {
    // The same rules as selects, so that the loop vectorises: a raw value
    // is usable when it is finite, at least 0.5 from the fill value and
    // inside the range; only sums inside the 32-bit range are narrowed.
    const double near_fill = has_fill ? 0.5 : -1.0;
    const double big = std::numeric_limits<double>::max();
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const double r = wrap && raw[i] < 0.0 ? raw[i] + modulus : raw[i];
      const bool usable = (r >= -big) & (r <= big) & !(std::fabs(r - fill) < near_fill) & (r >= lo) & (r <= hi);
      const double sum = r * scale + offset;
      const bool over = sum >= kFloatRoundsToInf;
      const bool under = sum <= -kFloatRoundsToInf;
      const float narrow = static_cast<float>((usable & !over & !under) ? sum : 0.0);
      out[i] = !usable ? nan : over ? inf : under ? -inf : narrow;
    }
    return;
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const double r = wrap && raw[i] < 0.0 ? raw[i] + modulus : raw[i];
    if (!std::isfinite(r) || (has_fill && std::fabs(r - fill) < 0.5) || (has_range && (r > hi || r < lo))) {
      out[i] = nan;
      continue;
    }
    const double product = r * scale;
    const double sum = product + offset;
    if (sum >= kFloatRoundsToInf) {
      out[i] = std::numeric_limits<float>::infinity();
    } else if (sum <= -kFloatRoundsToInf) {
      out[i] = -std::numeric_limits<float>::infinity();
    } else if (std::isnan(sum)) {
      out[i] = nan;
    } else {
      out[i] = static_cast<float>(sum);
    }
  }
}

std::vector<float> unpack_cf_values(std::span<const double> raw, const CfPacking& packing) {
  std::vector<float> out(raw.size());
  unpack_cf_values(raw, packing, out.data());
  return out;
}

unsigned unsigned_marker_bits(std::optional<std::string_view> marker, bool signed_integer, unsigned width_bits) {
  if (!marker || !signed_integer) return 0;
  if (width_bits != 8 && width_bits != 16 && width_bits != 32 && width_bits != 64) return 0;
  std::string text(*marker);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text == "true" ? width_bits : 0;
}

bool sweep_axis_is_y(std::string_view text) {
  const std::string t = base::utf8::trim(text);
  return t == "y" || t == "Y";
}

std::expected<AbiGranule, SatError> open_abi_granule(const std::filesystem::path& path) {
  auto opened = open_granule(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->granule);
}

std::expected<AbiVariable, SatError> read_abi_variable(const std::filesystem::path& path, std::string_view name) {
  const std::string_view names[] = {name};
  auto r = read_abi_variable(path, names);
  if (!r) return std::unexpected(std::move(r.error()));
  auto& plane = r->planes.front();
  return AbiVariable{std::move(r->granule), std::move(plane.name), std::move(plane.values), std::move(plane.units)};
}

std::expected<AbiVariable, SatError> read_abi_window(const std::filesystem::path& path, std::string_view name,
                                                     std::uint64_t x_start, std::uint64_t x_count,
                                                     std::uint64_t y_start, std::uint64_t y_count) {
  const std::string_view names[] = {name};
  auto r = read_abi_window(path, names, PixelWindow{x_start, x_count, y_start, y_count});
  if (!r) return std::unexpected(std::move(r.error()));
  auto& plane = r->planes.front();
  return AbiVariable{std::move(r->granule), std::move(plane.name), std::move(plane.values), std::move(plane.units)};
}

std::expected<AbiPlanes, SatError> read_abi_variable(const std::filesystem::path& path,
                                                     std::span<const std::string_view> names,
                                                     const PlaneTarget& target) {
  return read_planes(path, names, std::nullopt, target);
}

std::expected<AbiPlanes, SatError> read_abi_window(const std::filesystem::path& path,
                                                   std::span<const std::string_view> names, const PixelWindow& window,
                                                   const PlaneTarget& target) {
  return read_planes(path, names, window, target);
}

}  // namespace sk_sat
