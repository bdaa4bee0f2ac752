// Slab reads through reused buffers: the plain case (a chunked NetCDF-4
// variable whose dataset has the variable's shape) is read by layra into
// the scratch and widened straight into the result; everything else is the
// ordinary slab read.
#include "velloq/slice_reusing.hpp"

#include <cstdint>
#include <optional>

#include "../memory.hpp"
#include "../numeric_kind.hpp"
#include "layra/group.hpp"
#include "varlume/nc4.hpp"
#include "varlume/nc4_build.hpp"

namespace velloq {

namespace {

// The stored elements widened to f64, in the result's row-major order.
template <class T>
std::optional<std::vector<double>> widened(const layra::Hdf5Dataset& d, const layra::SliceInfo& selection,
                                           layra::SliceScratch& scratch) {
  auto r = layra::read_typed_slice_reusing<T>(d, selection, scratch);
  if (!r || !*r) return std::nullopt;
  std::vector<double> out;
  out.reserve((*r)->size());
  varlume::detail::advise_huge_pages(out);
  out.insert(out.end(), (*r)->begin(), (*r)->end());  // converts; no zeroing pass
  return out;
}

std::optional<std::vector<double>> read_plain(const layra::Hdf5Dataset& d, varlume::NcTypeKind kind,
                                              const layra::SliceInfo& selection, layra::SliceScratch& scratch) {
  auto r = varlume::detail::with_numeric_element(
      kind, [&](auto tag) { return widened<decltype(tag)>(d, selection, scratch); });
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

Result<DataArray> read_array_f64_slice_reusing(const File& file, std::string_view name, const NcSliceInfo& selection,
                                               layra::SliceScratch& scratch) {
  const auto ordinary = [&] { return file.read_array_f64_slice(name, selection); };
  if (!file.is_nc4() || !file.nc().nc4()) return ordinary();
  auto v = varlume::nc_variable(file.nc(), name);
  if (!v) return ordinary();
  const varlume::NcVariable& var = **v;
  auto shape = resolved_variable_shape(var.dimensions, file.overrides());
  if (!shape) return ordinary();
  std::vector<std::string> names;
  for (const auto& d : var.dimensions) names.push_back(d.name);
  if (has_overridden_dimension(names, file.overrides())) return ordinary();
  if (!validate_selection(name, *shape, selection)) return ordinary();
  auto d = varlume::nc4_variable_dataset(varlume::nc4_hdf5(*file.nc().nc4()), name);
  // Records the dataset does not store yet read as fill: the ordinary read.
  if (!d || d->shape != *shape) return ordinary();
  auto type = varlume::nc_type_from_datatype(d->datatype);
  if (!type) return ordinary();
  layra::SliceInfo sel;
  std::vector<std::size_t> result_shape;
  for (std::size_t i = 0; i < selection.selections.size(); ++i) {
    const auto& e = selection.selections[i];
    if (e.kind == NcSliceInfoElem::Kind::Index) {
      sel.push_back(layra::SliceInfoElem::Index(e.index));
      continue;
    }
    if (e.step != 1) return ordinary();
    sel.push_back(layra::SliceInfoElem::Slice(e.start, e.end, e.step));
    result_shape.push_back(static_cast<std::size_t>(std::min(e.end, (*shape)[i]) - e.start));
  }
  auto values = read_plain(*d, type->kind, sel, scratch);
  if (!values) return ordinary();
  std::uint64_t n = 1;
  for (const auto s : result_shape) n *= s;
  if (n != values->size()) return ordinary();
  return DataArray(std::move(result_shape), std::move(*values));
}

}  // namespace velloq
