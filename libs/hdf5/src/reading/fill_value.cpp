// The fill value a `_FillValue` attribute gives a dataset.
#include "fill_value.hpp"

#include <bit>
#include <cmath>

#include "layra/dataset.hpp"
#include "layra/internal/format.hpp"

namespace layra {

namespace {

// A number held as the exact integer or as a double.
struct NumberValue {
  bool integral = false;
  bool negative = false;
  std::uint64_t magnitude = 0;  // of an integer
  double real = 0.0;
};

std::uint64_t load_word(std::span<const std::uint8_t> b, std::size_t size, ByteOrder order) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = order == ByteOrder::BigEndian ? size - 1 - i : i;
    v |= std::uint64_t{b[at]} << (8 * i);
  }
  return v;
}

void store_word(std::uint64_t v, std::size_t size, ByteOrder order, Bytes& out) {
  out.assign(size, 0);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t at = order == ByteOrder::BigEndian ? size - 1 - i : i;
    out[at] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::optional<NumberValue> number_of(std::span<const std::uint8_t> b, const Datatype& dt) {
  if (const auto* f = std::get_if<FixedPoint>(&dt.v)) {
    if (f->size == 0 || f->size > 8 || b.size() < f->size) return std::nullopt;
    std::uint64_t v = load_word(b, f->size, f->byte_order) >> f->bit_offset;
    const unsigned p = f->precision != 0 ? f->precision : 8U * f->size;
    if (p < 64) v &= (std::uint64_t{1} << p) - 1;
    NumberValue n{true, false, v, 0.0};
    if (f->is_signed && p > 0 && ((v >> (p - 1)) & 1U)) {
      n.negative = true;
      n.magnitude = p < 64 ? (std::uint64_t{1} << p) - v : ~v + 1;
    }
    return n;
  }
  if (std::holds_alternative<FloatingPoint>(dt.v)) {
    auto v = decode_one_element<double>(b, dt);
    if (!v) {
      auto f = decode_one_element<float>(b, dt);
      if (!f) return std::nullopt;
      v = static_cast<double>(*f);
    }
    return NumberValue{false, false, 0, *v};
  }
  return std::nullopt;
}

// The value in the bytes of `dt`, when `dt` holds it exactly (integers) or
// as nearly as it can (floating point); none when it cannot.
std::optional<Bytes> number_as(const NumberValue& n, const Datatype& dt) {
  Bytes out;
  if (const auto* f = std::get_if<FixedPoint>(&dt.v)) {
    if (f->size == 0 || f->size > 8) return std::nullopt;
    std::uint64_t magnitude = n.magnitude;
    bool negative = n.negative;
    if (!n.integral) {
      if (!std::isfinite(n.real) || std::trunc(n.real) != n.real || std::fabs(n.real) >= 0x1p64) return std::nullopt;
      negative = n.real < 0;
      magnitude = static_cast<std::uint64_t>(std::fabs(n.real));
    }
    const unsigned p = f->precision != 0 ? f->precision : 8U * f->size;
    if (negative && magnitude != 0) {
      if (!f->is_signed || magnitude > (std::uint64_t{1} << (p - 1))) return std::nullopt;
    } else if (magnitude > (f->is_signed ? (std::uint64_t{1} << (p - 1)) - 1
                                         : (p >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << p) - 1))) {
      return std::nullopt;
    }
    std::uint64_t bits = negative ? ~magnitude + 1 : magnitude;
    if (p < 64) bits &= (std::uint64_t{1} << p) - 1;
    store_word(bits << f->bit_offset, f->size, f->byte_order, out);
    return out;
  }
  if (const auto* f = std::get_if<FloatingPoint>(&dt.v)) {
    if (f->non_ieee_fields) return std::nullopt;
    const double v =
        n.integral ? (n.negative ? -static_cast<double>(n.magnitude) : static_cast<double>(n.magnitude)) : n.real;
    if (f->size == 8) {
      store_word(std::bit_cast<std::uint64_t>(v), 8, f->byte_order, out);
      return out;
    }
    if (f->size == 4) {
      store_word(std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4, f->byte_order, out);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> fill_from_attribute(const AttributeMessage& a, const Datatype& dataset_type) {
  // A value or a dataset type that cannot be read (an undefined version,
  // bits outside the element) gives no fill value; the dataset's own reads
  // say why.
  if (!check_datatype_readable(a.datatype) || !check_datatype_readable(dataset_type)) return std::nullopt;
  if (a.data.empty()) return Bytes{};
  if (a.datatype == dataset_type) return a.data;
  auto n = number_of(a.data, a.datatype);
  if (!n) return std::nullopt;
  return number_as(*n, dataset_type);
}

}  // namespace layra
