// The composite dataset of a frame read whole and widened to f64.
#include <cstdint>
#include <type_traits>
#include <variant>

#include "layra/types.hpp"
#include "sk_obs/opera/frame.hpp"

namespace sk_obs::opera {

namespace {

template <class T>
std::expected<std::vector<double>, ObsError> widen_dataset(const layra::Hdf5Dataset& d) {
  auto a = layra::read_typed_dataset<T>(d);
  if (!a) {
    return std::unexpected(obs_error(ObsErrorKind::Input, "cannot read the composite dataset: " + a.error().message()));
  }
  if constexpr (std::is_same_v<T, double>) {
    return std::move(a->data);
  } else {
    const auto& src = a->data;
    std::vector<double> out(src.size());
    for (std::size_t k = 0; k < src.size(); ++k) out[k] = static_cast<double>(src[k]);
    return out;
  }
}

}  // namespace

std::expected<std::vector<double>, ObsError> decode_opera_composite(const layra::Hdf5Dataset& d) {
  if (const auto* f = std::get_if<layra::FloatingPoint>(&d.datatype.v)) {
    if (f->size == 8) return widen_dataset<double>(d);
    if (f->size == 4) return widen_dataset<float>(d);
  } else if (const auto* i = std::get_if<layra::FixedPoint>(&d.datatype.v)) {
    switch (i->size) {
      case 4:
        return i->is_signed ? widen_dataset<std::int32_t>(d) : widen_dataset<std::uint32_t>(d);
      case 2:
        return i->is_signed ? widen_dataset<std::int16_t>(d) : widen_dataset<std::uint16_t>(d);
      case 1:
        return i->is_signed ? widen_dataset<std::int8_t>(d) : widen_dataset<std::uint8_t>(d);
      default:
        break;
    }
  }
  return std::unexpected(obs_error(ObsErrorKind::Input, "the composite dataset carries datatype " +
                                                            layra::fmt_datatype_debug(d.datatype) +
                                                            ", which this front door does not widen to f64"));
}

}  // namespace sk_obs::opera
