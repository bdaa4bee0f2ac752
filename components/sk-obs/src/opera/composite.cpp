// The composite dataset of a frame, whole or one window of it, read and
// widened to f64.
#include <cstdint>
#include <type_traits>
#include <variant>

#include "layra/types.hpp"
#include "sk_obs/opera/frame.hpp"

namespace sk_obs::opera {

namespace {

// T is the element type as stored; the result is f64 whatever T is. Without a window the whole
// dataset is read.
template <class T>
std::expected<std::vector<double>, ObsError> widen_dataset(const layra::Hdf5Dataset& d,
                                                           const std::optional<CompositeWindow>& window) {
  // Rows are the first axis and the slice ends are exclusive: row0 10 with rows 5 reads rows 10 to
  // 14.
  auto a = window
               ? layra::read_typed_slice<T>(d, {layra::SliceInfoElem::Slice(window->row0, window->row0 + window->rows),
                                                layra::SliceInfoElem::Slice(window->col0, window->col0 + window->cols)})
               : layra::read_typed_dataset<T>(d);
  if (!a) {
    return std::unexpected(obs_error(ObsErrorKind::Input, "cannot read the composite dataset: " + a.error().message()));
  }
  // Stored f64 needs no conversion, so its buffer is handed over without a second allocation. The
  // other branch holds source and result at once.
  if constexpr (std::is_same_v<T, double>) {
    return std::move(a->data);
  } else {
    auto src = std::move(a->data);
    std::vector<double> out(src.size());
    // Exact for the types used here: f64 represents each f32 value and each integer of up to 32
    // bits.
    for (std::size_t k = 0; k < src.size(); ++k) out[k] = static_cast<double>(src[k]);
    return out;
  }
}

// Calls read(T*) with the element type the dataset widens from; none for a
// storage type that is not one of the eight.
template <class R, class Read>
std::optional<R> with_composite_type(const layra::Datatype& dt, Read&& read) {
  // The null pointers only carry a type for template deduction; the callables passed in never
  // dereference them.
  if (const auto* f = std::get_if<layra::FloatingPoint>(&dt.v)) {
    if (f->size == 8) return read(static_cast<double*>(nullptr));
    if (f->size == 4) return read(static_cast<float*>(nullptr));
  } else if (const auto* i = std::get_if<layra::FixedPoint>(&dt.v)) {
    switch (i->size) {
      case 4:
        return i->is_signed ? read(static_cast<std::int32_t*>(nullptr)) : read(static_cast<std::uint32_t*>(nullptr));
      case 2:
        return i->is_signed ? read(static_cast<std::int16_t*>(nullptr)) : read(static_cast<std::uint16_t*>(nullptr));
      case 1:
        return i->is_signed ? read(static_cast<std::int8_t*>(nullptr)) : read(static_cast<std::uint8_t*>(nullptr));
      // 64-bit integers end here, and not all of them have an exact f64 value.
      default:
        break;
    }
  }
  return std::nullopt;
}

ObsError not_widened(const layra::Hdf5Dataset& d) {
  return obs_error(ObsErrorKind::Input, "the composite dataset carries datatype " +
                                            layra::fmt_datatype_debug(d.datatype) +
                                            ", which this front door does not widen to f64");
}

}  // namespace

// Looks only at the datatype, so read_odim_frame can bound its memory before any cell is read.
std::expected<std::uint64_t, ObsError> composite_stored_width(const layra::Hdf5Dataset& d) {
  auto width = with_composite_type<std::uint64_t>(d.datatype, []<class T>(T*) { return std::uint64_t{sizeof(T)}; });
  if (!width) return std::unexpected(not_widened(d));
  return *width;
}

std::expected<std::vector<double>, ObsError> decode_opera_composite(const layra::Hdf5Dataset& d,
                                                                    const std::optional<CompositeWindow>& window) {
  using Out = std::expected<std::vector<double>, ObsError>;
  // Two layers of failure: an empty optional means an unsupported type, while an error inside Out
  // means the read itself failed.
  auto out = with_composite_type<Out>(d.datatype, [&]<class T>(T*) { return widen_dataset<T>(d, window); });
  if (!out) return std::unexpected(not_widened(d));
  return std::move(*out);
}

}  // namespace sk_obs::opera
