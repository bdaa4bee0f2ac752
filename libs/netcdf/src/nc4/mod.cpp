// The NetCDF-4 state of an open file: its HDF5 file, the two once-built
// metadata cells and the data reads by variable path.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <variant>
#include <mutex>

#include "../memory.hpp"
#include "../numeric_kind.hpp"
#include "base/checked.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "varlume/nc4.hpp"
#include "varlume/nc4_build.hpp"
#include "../paths.hpp"

namespace varlume {

// A cell that is filled once by the first successful build; readers of a
// filled cell take no lock.
class MetadataCell {
 public:
  // Two threads that find the cell empty may both run the build. The first to take the lock keeps
  // its group, the other drops its own, and both return the same pointer. A failed build stores
  // nothing, so the next call tries again.
  template <class Build>
  std::expected<const NcGroup*, NcError> get_or_build(Build&& build) const {
    // The acquire load pairs with the release store below: a reader that sees the pointer also
    // sees the finished group behind it.
    if (const NcGroup* g = value_.load(std::memory_order_acquire)) return g;
    auto built = build();  // no lock is held while building
    if (!built) return std::unexpected(built.error());
    std::lock_guard lock(mutex_);
    // Checked again under the lock, because another thread may have filled the cell during this
    // build. Replacing owned_ then would leave pointers already handed out dangling.
    if (!owned_) {
      owned_ = std::make_unique<NcGroup>(std::move(*built));
      // Published last, once owned_ holds the group. Neither is changed afterwards, so the pointer
      // lives as long as the cell.
      value_.store(owned_.get(), std::memory_order_release);
    }
    return owned_.get();
  }

 private:
  // Guards owned_; value_ is atomic and is read without it. The members are mutable because
  // filling the cell happens behind a const Nc4State.
  mutable std::mutex mutex_;
  mutable std::unique_ptr<NcGroup> owned_;
  mutable std::atomic<const NcGroup*> value_{nullptr};
};

// The cells hold a mutex and an atomic, so this struct can be neither copied nor moved. It is
// built on the heap and passed on by unique_ptr, which also keeps group pointers valid when that
// owner moves.
struct Nc4State {
  layra::Hdf5File hdf5;
  MetadataCell root_metadata;
  MetadataCell metadata_tree;
  // Must be set before the first metadata call: the cells keep whatever was built under the value
  // they saw, and a later change would not rebuild them.
  bool lenient = false;
};

NcFile::NcFile(NcFormat format, ClassicFile classic) : format_(format), classic_(std::move(classic)) {}
NcFile::NcFile(NcFormat format, std::unique_ptr<Nc4State> state) : format_(format), nc4_(std::move(state)) {}
// Defaulted in this file rather than where Nc4State is merely declared, since destroying or
// replacing the held state needs the complete type.
NcFile::NcFile(NcFile&&) noexcept = default;
NcFile& NcFile::operator=(NcFile&&) noexcept = default;
NcFile::~NcFile() = default;

const layra::Hdf5File& nc4_hdf5(const Nc4State& state) { return state.hdf5; }

std::expected<void, NcError> nc4_check_end_of_file(const Nc4State& state) {
  if (auto r = layra::check_end_of_file(state.hdf5); !r) return std::unexpected(NcError::from_hdf5(r.error()));
  return {};
}

layra::Result<layra::Hdf5File> open_hdf5_for_netcdf(const std::filesystem::path& path, const NcOpenOptions& options) {
  layra::OpenOptions o;
  o.chunk_cache_bytes = options.chunk_cache_bytes;
  o.chunk_cache_slots = options.chunk_cache_slots;
  o.decode_threads = options.decode_threads;
  // Zero means no limit was chosen by the caller and leaves the reader's own default in place; it
  // is not passed on as a limit of zero bytes.
  if (options.max_read_bytes != 0) o.max_read_bytes = options.max_read_bytes;
  // The registry is copied into the reader's options, so the caller's one is left as it was.
  // Without one, the default of layra::OpenOptions stands.
  if (options.filters) o.filter_registry = *options.filters;
  return layra::open_hdf5_file(path, std::move(o));
}

layra::Result<layra::Hdf5File> open_hdf5_for_netcdf(const std::filesystem::path& path) {
  return open_hdf5_for_netcdf(path, NcOpenOptions{});
}

std::expected<NcFile, NcError> open_nc4_file(const std::filesystem::path& path, const NcOpenOptions& options) {
  auto h = open_hdf5_for_netcdf(path, options);
  if (!h) return std::unexpected(NcError::from_hdf5(h.error()));
  auto state = std::make_unique<Nc4State>();
  state->hdf5 = std::move(*h);
  state->lenient = options.lenient;
  // Worked out before the return statement, which moves the state away.
  NcFormat format = nc4_has_nc3_strict(*state) ? NcFormat::Nc4Classic : NcFormat::Nc4;
  return NcFile(format, std::move(state));
}

// The presence of the attribute decides, and its value is not looked at. A root group that does
// not open counts as no, so opening a file does not fail here.
bool nc4_has_nc3_strict(const Nc4State& state) {
  auto root = layra::root_group(state.hdf5);
  if (!root) return false;
  return layra::group_attribute(*root, "_nc3_strict").has_value();
}

// Walks every subgroup on the first call. The pointer belongs to the state and must not outlive
// it.
std::expected<const NcGroup*, NcError> nc4_metadata_tree(const Nc4State& state) {
  return state.metadata_tree.get_or_build([&] { return build_nc4_metadata(state.hdf5, "/", state.lenient, true); });
}

// Builds the root group alone, in a cell of its own, so a caller that needs no subgroups does not
// pay for the walk. Unlimited lengths are then settled from the root's datasets only; the full
// tree also counts those in subgroups.
std::expected<const NcGroup*, NcError> nc4_root_metadata(const Nc4State& state) {
  return state.root_metadata.get_or_build([&] { return build_nc4_metadata(state.hdf5, "/", state.lenient, false); });
}

// ---- reads ----------------------------------------------------------------------

namespace {

struct Opened {
  layra::Hdf5Dataset dataset;
  NcType type;
};

// The common first step of the reads by name. A failed lookup passes its error on unchanged, while
// a datatype without a NetCDF counterpart becomes an invalid_data error naming the dataset.
std::expected<Opened, NcError> open_variable(const Nc4State& state, std::string_view name) {
  auto d = nc4_variable_dataset(state.hdf5, name);
  if (!d) return std::unexpected(d.error());
  auto t = nc_type_from_datatype(d->datatype);
  if (!t) {
    return std::unexpected(
        NcError::invalid_data("dataset '" + d->path + "' cannot be mapped to a NetCDF-4 type: " + t.error().message()));
  }
  return Opened{std::move(*d), std::move(*t)};
}

// Turns a typed read into f64 values. Integers of 64 bits can lose their low digits on the way:
// 9007199254740993 (2^53 + 1) becomes 9007199254740992.
template <class T>
std::expected<base::NdArray<double>, NcError> promote(layra::Result<base::NdArray<T>> r) {
  if (!r) return std::unexpected(NcError::from_hdf5(r.error()));
  if constexpr (std::is_same_v<T, double>) {
    // Already f64, so the buffer is handed on and no second one is allocated.
    return std::move(*r);
  } else {
    base::NdArray<double> out;
    out.shape = std::move(r->shape);
    // Reserving first gives the buffer its final address before the huge page advice, and the
    // insert below then fills it without reallocating.
    out.data.reserve(r->data.size());
    detail::advise_huge_pages(out.data);
    out.data.insert(out.data.end(), r->data.begin(), r->data.end());  // converts; no zeroing pass
    return out;
  }
}

template <class F>
std::expected<base::NdArray<double>, NcError> read_numeric(const NcType& type, F&& read) {
  // Two results are nested here: the outer one is empty when the kind is not numeric, the inner
  // one carries the outcome of the read itself. The tag is a value whose type is the element type
  // to read.
  auto r = detail::with_numeric_element(type.kind, [&](auto tag) { return promote(read(tag)); });
  if (!r) return std::unexpected(NcError::type_mismatch("numeric type", fmt_nc_type_debug(type)));
  return std::move(*r);
}

layra::SliceInfo to_slice_info(const NcSliceInfo& selection) {
  layra::SliceInfo sel;
  sel.reserve(selection.selections.size());
  for (const auto& e : selection.selections) {
    if (e.kind == NcSliceInfoElem::Kind::Index)
      sel.push_back(layra::SliceInfoElem::Index(e.index));
    else
      sel.push_back(layra::SliceInfoElem::Slice(e.start, e.end, e.step));
  }
  return sel;
}

std::expected<base::NdArray<double>, NcError> read_typed(const layra::Hdf5Dataset& d, const NcType& type,
                                                         const layra::SliceInfo* selection) {
  return read_numeric(type, [&](auto tag) -> layra::Result<base::NdArray<decltype(tag)>> {
    using T = decltype(tag);
    // The values are widened to f64 beside the typed result: both count.
    std::uint64_t n = layra::dataspace_element_count(d);
    // Only the selected elements count towards the limit. A selection that does not resolve leaves
    // n at the full element count.
    if (selection) {
      if (auto rs = layra::resolve_selection(*selection, d.shape)) n = rs->element_count;
    }
    // For 16-bit integers the check is given 2 + 8 = 10 bytes per element. For f64 it is 8,
    // because promote moves the buffer instead of making a second one.
    const std::uint64_t widened = std::is_same_v<T, double> ? 0 : sizeof(double);
    if (auto st = layra::check_read_within_limit(d, n, sizeof(T) + widened, "f64 values"); !st)
      return std::unexpected(layra::with_context(std::move(st.error()), d.path));
    return selection ? layra::read_typed_slice<T>(d, *selection) : layra::read_typed_dataset<T>(d);
  });
}

// ---- records never written ----------------------------------------------------
// A variable along an unlimited dimension is as long as the dimension, even
// when its dataset stores fewer records: the records it never wrote read as
// its fill value (the default fill of its type when it has none).

double default_fill(NcTypeKind kind) {
  // These values stand for records that were never stored, so they must equal what a stored
  // default fill gives after widening to f64.
  switch (kind) {
    case NcTypeKind::Byte:
      return -127.0;
    case NcTypeKind::Char:
      return 0.0;
    case NcTypeKind::Short:
      return -32767.0;
    case NcTypeKind::Int:
      return -2147483647.0;
    case NcTypeKind::Float:
      // The literal is rounded to float first and then widened, as a stored f32 is. The double
      // literal used in the default case is a slightly different number.
      return static_cast<double>(9.9692099683868690e+36f);
    case NcTypeKind::UByte:
      return 255.0;
    case NcTypeKind::UShort:
      return 65535.0;
    case NcTypeKind::UInt:
      return 4294967295.0;
    case NcTypeKind::Int64:
      // Has no exact f64 and rounds to -2^63, the same value a stored 64-bit fill has after
      // promote. The unsigned case below likewise rounds to 2^64.
      return static_cast<double>(std::int64_t{-9223372036854775806});
    case NcTypeKind::UInt64:
      return static_cast<double>(std::uint64_t{18446744073709551614ull});
    default:
      return 9.9692099683868690e+36;
  }
}

// The first value of a numeric or text attribute, as f64 (text: its first byte).
std::optional<double> first_attribute_value(const NcAttributeValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          if (v.empty()) return std::nullopt;
          // Goes through unsigned char so that byte 0xFF gives 255 and not -1 where char is
          // signed.
          return static_cast<double>(static_cast<unsigned char>(v.front()));
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          return std::nullopt;
        } else {
          if (v.empty()) return std::nullopt;
          return static_cast<double>(v.front());
        }
      },
      value);
}

// Exists only when padding is needed: the shape is the lengthened one, not the one the dataset
// stores.
struct ShortRecords {
  std::vector<std::uint64_t> shape;  // the variable's shape
  double fill = 0.0;
};

// The variable's shape and fill value when its dataset is shorter than one of
// its unlimited dimensions; nothing when the dataset holds every record (or
// the name is no variable of the metadata). A coordinate variable (a
// dimension scale holding values) is its dimension's: as long as it, when
// that dimension is unlimited.
std::optional<ShortRecords> short_records(const Nc4State& state, std::string_view name, const layra::Hdf5Dataset& d,
                                          const NcType& type) {
  // A dataset with no unlimited axis cannot fall short in this sense. Testing that first spares
  // fixed-size variables the metadata build below.
  bool unlimited_axis = false;
  if (d.max_shape) {
    for (auto m : *d.max_shape) unlimited_axis = unlimited_axis || m == std::numeric_limits<std::uint64_t>::max();
  }
  if (!unlimited_axis) return std::nullopt;
  // The full tree is needed, not the root metadata, because a variable in a subgroup can be the
  // one that makes the dimension longer.
  auto tree = nc4_metadata_tree(state);
  if (!tree) return std::nullopt;
  std::vector<NcDimension> dimensions;
  std::vector<NcAttribute> coordinate_attributes;
  const std::vector<NcAttribute>* attributes = nullptr;
  // Dimension scales are left out of the variables of the tree, so a coordinate variable is not
  // found here and takes the branch below.
  if (const NcVariable* v = find_variable(**tree, name)) {
    dimensions = v->dimensions;
    attributes = &v->attributes;
  } else if (auto own = nc4_coordinate_dimension_name(d); own && d.shape.size() == 1) {
    // The dimension of that name in the dataset's own group.
    const std::string_view trimmed = detail::trim_slashes(name);
    // For "grp/time" the cut is at 3 and the path starts as "grp/". The scale's own name is then
    // added, which may differ from the dataset's.
    const auto cut = trimmed.rfind('/');
    std::string path(cut == std::string_view::npos ? std::string_view{} : trimmed.substr(0, cut + 1));
    path += *own;
    const NcDimension* dim = find_dimension(**tree, path);
    if (!dim) return std::nullopt;
    dimensions.push_back(*dim);
    // Read leniently: if the attributes still fail, the list stays empty and the type's default
    // fill is used.
    if (auto atts = nc4_dataset_attributes(d, true)) coordinate_attributes = std::move(*atts);
    attributes = &coordinate_attributes;
  } else {
    return std::nullopt;
  }
  // The loop below indexes dimensions by axis, so both ranks must agree.
  if (dimensions.size() != d.shape.size()) return std::nullopt;
  ShortRecords r;
  r.shape = d.shape;
  bool shorter = false;
  for (std::size_t i = 0; i < r.shape.size(); ++i) {
    const auto& dim = dimensions[i];
    // With 3 x 4 values stored and an unlimited first dimension of length 5, the shape becomes 5 x
    // 4. Fixed dimensions are left alone, and no axis is ever made shorter, which pad_to_shape
    // relies on.
    if (dim.is_unlimited && dim.length > r.shape[i]) {
      r.shape[i] = dim.length;
      shorter = true;
    }
  }
  if (!shorter) return std::nullopt;
  r.fill = default_fill(type.kind);
  for (const auto& a : *attributes) {
    if (a.name != "_FillValue") continue;
    // An empty attribute or a list of strings yields no number and leaves the default fill
    // standing.
    if (auto f = first_attribute_value(a.value)) r.fill = *f;
    break;
  }
  return r;
}

// Places the stored elements (row-major over `stored`) into an array of
// `shape`, every other element being `fill`.
template <class T>
std::expected<std::vector<T>, NcError> pad_to_shape(const std::vector<T>& data, std::span<const std::uint64_t> stored,
                                                    std::span<const std::uint64_t> shape, const T& fill) {
  // The lengths come from file metadata, so their product is checked before it sizes an
  // allocation.
  auto total = base::checked_product<std::uint64_t>(shape);
  if (!total || *total > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(NcError::invalid_data("NetCDF-4 variable element count exceeds u64 capacity"));
  }
  // Everything starts as fill; the loop below then overwrites only the places that have stored
  // values.
  std::vector<T> out(static_cast<std::size_t>(*total), fill);
  const std::size_t rank = shape.size();
  if (rank == 0 || data.empty()) return out;
  const std::uint64_t run = stored[rank - 1];
  // A zero run would divide by zero and never advance the loop, and a partial last run would make
  // copy_n read past the data. Both cases return fill alone.
  if (run == 0 || data.size() % run != 0) return out;
  std::vector<std::uint64_t> index(rank, 0);  // index of the run's first element
  for (std::size_t from = 0; from < data.size(); from += static_cast<std::size_t>(run)) {
    std::uint64_t to = 0;
    // Row-major offset in the larger array. With 2 x 3 stored in a shape of 4 x 5, the second run
    // has index (1, 0) and lands at 1 * 5 + 0 = 5.
    for (std::size_t i = 0; i < rank; ++i) to = to * shape[i] + index[i];
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), run, out.begin() + static_cast<std::ptrdiff_t>(to));
    // Counts up like an odometer over all axes but the last, which the run itself covers. For rank
    // 1 the body does not execute.
    for (std::size_t i = rank - 1; i-- > 0;) {
      if (++index[i] < stored[i]) break;
      index[i] = 0;
    }
  }
  return out;
}

// The elements a selection picks from an array held in memory.
std::expected<base::NdArray<double>, NcError> select_in_memory(const base::NdArray<double>& a,
                                                               const layra::SliceInfo& selection) {
  std::vector<std::uint64_t> shape(a.shape.begin(), a.shape.end());
  auto r = layra::resolve_selection(selection, shape);
  if (!r) return std::unexpected(NcError::from_hdf5(r.error()));
  base::NdArray<double> out;
  out.shape.assign(r->shape.begin(), r->shape.end());
  out.data.reserve(static_cast<std::size_t>(r->element_count));
  // The loop below adds an element before it tests for the end, so an empty selection has to leave
  // here.
  if (r->element_count == 0) return out;
  const std::size_t rank = r->axes.size();
  std::vector<std::uint64_t> k(rank, 0);  // position within each axis's picks
  while (true) {
    std::uint64_t at = 0;
    // In a 4 x 5 array, with rows from 1 in steps of 2 and columns from 0 in steps of 1, k = (1,
    // 2) means row 3, column 2: offset 3 * 5 + 2 = 17.
    for (std::size_t i = 0; i < rank; ++i) at = at * shape[i] + r->axes[i].start + k[i] * r->axes[i].step;
    out.data.push_back(a.data[static_cast<std::size_t>(at)]);
    std::size_t i = rank;
    while (i-- > 0) {
      if (++k[i] < r->axes[i].count) break;
      k[i] = 0;
    }
    // The inner loop stops at a valid axis while picks remain. Once every axis has rolled over, i
    // wraps below zero to the largest size_t, which ends the walk; a scalar gets there after its
    // one element.
    if (i == static_cast<std::size_t>(-1)) break;
  }
  return out;
}

std::expected<base::NdArray<double>, NcError> read_whole(const Nc4State& state, std::string_view name,
                                                         const Opened& o) {
  auto r = read_typed(o.dataset, o.type, nullptr);
  if (!r) return r;
  // Asked after the stored values are read, so a failed read returns its own error without
  // building any metadata.
  auto s = short_records(state, name, o.dataset, o.type);
  if (!s) return r;
  auto padded = pad_to_shape<double>(r->data, o.dataset.shape, s->shape, s->fill);
  if (!padded) return std::unexpected(padded.error());
  base::NdArray<double> out;
  out.shape.assign(s->shape.begin(), s->shape.end());
  out.data = std::move(*padded);
  return out;
}

}  // namespace

// Works from a dataset without the file's state, so it returns the stored records and does no
// padding. A null selection reads all of them.
std::expected<base::NdArray<double>, NcError> read_dataset_f64(const layra::Hdf5Dataset& dataset,
                                                               const layra::SliceInfo* selection) {
  auto t = nc_type_from_datatype(dataset.datatype);
  if (!t) {
    return std::unexpected(NcError::invalid_data("dataset '" + dataset.path +
                                                 "' cannot be mapped to a NetCDF-4 type: " + t.error().message()));
  }
  return read_typed(dataset, *t, selection);
}

std::expected<std::vector<std::uint64_t>, NcError> nc4_read_shape(const Nc4State& state, std::string_view name) {
  TESSOR_ASSIGN_OR_RETURN(Opened o, open_variable(state, name));
  // The same test as in the reads, so the shape agrees with the array they return.
  if (auto s = short_records(state, name, o.dataset, o.type)) return std::move(s->shape);
  return std::move(o.dataset.shape);
}

std::expected<base::NdArray<double>, NcError> nc4_read_variable_f64(const Nc4State& state, std::string_view name) {
  auto o = open_variable(state, name);
  if (!o) return std::unexpected(o.error());
  return read_whole(state, name, *o);
}

std::expected<std::vector<std::uint64_t>, NcError> nc4_read_variable_f64_bands(const Nc4State& state,
                                                                               std::string_view name,
                                                                               const layra::F64BandSink& sink,
                                                                               const layra::F64RangeSink& convert) {
  TESSOR_ASSIGN_OR_RETURN(Opened o, open_variable(state, name));
  if (short_records(state, name, o.dataset, o.type)) {
    // Records past the stored ones exist only as fill: the padded whole.
    TESSOR_ASSIGN_OR_RETURN(auto whole, read_whole(state, name, o));
    // The whole array is a single band at offset 0. When convert is given and returns false, the
    // sink is not called, but the shape is still returned.
    if (!convert || convert(0, std::span<double>(whole.data))) sink(std::span<double>(whole.data));
    return std::vector<std::uint64_t>(whole.shape.begin(), whole.shape.end());
  }
  auto bands = [&](auto tag) -> std::expected<void, NcError> {
    using T = decltype(tag);
    auto r = convert ? layra::read_typed_dataset_bands<T>(o.dataset, convert, sink)
                     : layra::read_typed_dataset_bands<T>(o.dataset, sink);
    if (!r) return std::unexpected(NcError::from_hdf5(std::move(r.error())));
    return {};
  };
  auto done = detail::with_numeric_element(o.type.kind, bands);
  // An empty outer result means no element type fits the variable; an error of the read itself
  // sits inside it and is passed on next.
  if (!done) return std::unexpected(NcError::type_mismatch("numeric type", fmt_nc_type_debug(o.type)));
  TESSOR_TRY(std::move(*done));
  return o.dataset.shape;
}

// An empty optional inside a successful result means the placement was declined or stopped; an
// actual read failure is an error.
std::expected<std::optional<std::vector<std::uint64_t>>, NcError> nc4_read_variable_f64_placed(
    const Nc4State& state, std::string_view name, const layra::F64Target& target, const layra::F64RangeSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(Opened o, open_variable(state, name));
  if (short_records(state, name, o.dataset, o.type)) {
    // Records past the stored ones exist only as fill: the padded whole.
    TESSOR_ASSIGN_OR_RETURN(auto whole, read_whole(state, name, o));
    auto dest = target(whole.data.size());
    // The target may refuse by giving nothing. A span of any other size is turned down too, since
    // the copy below fills it exactly.
    if (!dest || dest->size() != whole.data.size()) return std::nullopt;
    std::copy(whole.data.begin(), whole.data.end(), dest->begin());
    // Releases the padded copy before the sink runs, so that it is not held beside the target
    // during that work.
    whole.data = {};
    if (!sink(0, *dest)) return std::nullopt;
    return std::vector<std::uint64_t>(whole.shape.begin(), whole.shape.end());
  }
  bool complete = false;
  auto placed = [&](auto tag) -> std::expected<void, NcError> {
    using T = decltype(tag);
    auto r = layra::read_typed_dataset_placed<T>(o.dataset, target, sink);
    if (!r) return std::unexpected(NcError::from_hdf5(std::move(r.error())));
    // Carries the reader's answer out of the lambda, whose own result only tells success from
    // failure.
    complete = *r;
    return {};
  };
  auto done = detail::with_numeric_element(o.type.kind, placed);
  if (!done) return std::unexpected(NcError::type_mismatch("numeric type", fmt_nc_type_debug(o.type)));
  TESSOR_TRY(std::move(*done));
  if (!complete) return std::nullopt;
  return o.dataset.shape;
}

std::expected<base::NdArray<double>, NcError> nc4_read_variable_slice_f64(const Nc4State& state, std::string_view name,
                                                                          const NcSliceInfo& selection) {
  auto o = open_variable(state, name);
  if (!o) return std::unexpected(o.error());
  layra::SliceInfo sel = to_slice_info(selection);
  // Positions count against the lengthened shape: with 3 records stored out of 5, index 4 is valid
  // and gives fill. The cost is a read of the whole variable, however small the selection.
  if (short_records(state, name, o->dataset, o->type)) {
    // Records past the stored ones exist only as fill: select from the whole.
    auto whole = read_whole(state, name, *o);
    if (!whole) return whole;
    return select_in_memory(*whole, sel);
  }
  return read_typed(o->dataset, o->type, &sel);
}

std::expected<std::vector<std::string>, NcError> nc4_read_strings(const Nc4State& state, std::string_view name) {
  auto o = open_variable(state, name);
  if (!o) return std::unexpected(o.error());
  const auto records = short_records(state, name, o->dataset, o->type);
  if (o->type.kind == NcTypeKind::String) {
    auto s = layra::read_strings(o->dataset);
    if (!s) return std::unexpected(NcError::from_hdf5(s.error()));
    if (!records) return std::move(*s);
    // Records of strings that were never written read as empty text; the fill value, being a
    // number, is not used.
    return pad_to_shape<std::string>(*s, o->dataset.shape, records->shape, std::string());
  }
  if (o->type.kind != NcTypeKind::Char) {
    return std::unexpected(NcError::type_mismatch("String", fmt_nc_type_debug(o->type)));
  }
  // Char: one text per row of the last axis, as classic files read.
  auto raw = layra::read_raw(o->dataset);
  if (!raw) return std::unexpected(NcError::from_hdf5(raw.error()));
  if (records) {
    auto padded =
        pad_to_shape<std::uint8_t>(*raw, o->dataset.shape, records->shape, static_cast<std::uint8_t>(records->fill));
    if (!padded) return std::unexpected(padded.error());
    *raw = std::move(*padded);
  }
  auto text_of = [](const std::uint8_t* p, std::size_t n) {
    std::string t = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(p), n));
    while (!t.empty() && t.back() == '\0') t.pop_back();
    return t;
  };
  // After padding, the bytes in raw follow the lengthened shape, so rows must be counted from that
  // one.
  const auto& shape = records ? records->shape : o->dataset.shape;
  // A scalar or a single axis is one text made of all its bytes.
  if (shape.size() < 2) return std::vector<std::string>{text_of(raw->data(), raw->size())};
  // A shape of 2 x 3 x 8 gives 2 * 3 = 6 texts of 8 bytes each, 48 bytes in all.
  const std::uint64_t width = shape.back();
  std::uint64_t rows = 1;
  for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
    auto m = base::checked_mul<std::uint64_t>(rows, shape[i]);
    if (!m) return std::unexpected(NcError::invalid_data("char string count exceeds u64 capacity"));
    rows = *m;
  }
  auto need = base::checked_mul<std::uint64_t>(rows, width);
  if (!need) return std::unexpected(NcError::invalid_data("char string byte count exceeds platform usize"));
  // The loop at the end takes pointers up to rows * width without further tests, so the buffer
  // must hold that many bytes.
  if (raw->size() < *need) {
    return std::unexpected(NcError::invalid_data(
        fmt::format("char variable '{}' data too short: need {} bytes, have {}", o->dataset.path, *need, raw->size())));
  }
  std::vector<std::string> out;
  if (width == 0) {
    // With no characters per row the byte check above passes for any number of rows, so the row
    // count needs a bound of its own before it sizes the list.
    if (rows > detail::kMaxEmptyRows) {
      return std::unexpected(
          NcError::invalid_data(fmt::format("char variable '{}' has {} rows of no characters; supported maximum is {}",
                                            o->dataset.path, rows, detail::kMaxEmptyRows)));
    }
    out.assign(static_cast<std::size_t>(rows), std::string());
    return out;
  }
  out.reserve(static_cast<std::size_t>(rows));
  // Only NUL bytes at the end of a row are dropped: "ab" padded to 4 bytes gives "ab", while a NUL
  // between characters stays.
  for (std::uint64_t k = 0; k < rows; ++k)
    out.push_back(text_of(raw->data() + k * width, static_cast<std::size_t>(width)));
  return out;
}

}  // namespace varlume
