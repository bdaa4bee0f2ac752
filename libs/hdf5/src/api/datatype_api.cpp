// Element sizes, the text form of datatypes, and the strict element decoders.
#include <bit>
#include <cmath>
#include <limits>
#include <cstring>
#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "reading/element_types.hpp"
#include "layra/dataset.hpp"
#include "layra/internal/format.hpp"

namespace layra {

namespace {

std::uint64_t element_size_at(const Datatype& dt, std::uint8_t o, int depth) {
  if (depth > 64) return 0;
  return std::visit(
      [&](const auto& t) -> std::uint64_t {
        using V = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<V, FixedPoint> || std::is_same_v<V, FloatingPoint> ||
                      std::is_same_v<V, Reference> || std::is_same_v<V, Bitfield>) {
          return t.size;
        } else if constexpr (std::is_same_v<V, String>) {
          return t.size.variable ? 4 + std::uint64_t{o} + 4 : t.size.fixed;
        } else if constexpr (std::is_same_v<V, Compound> || std::is_same_v<V, Opaque>) {
          return t.size;
        } else if constexpr (std::is_same_v<V, Array>) {
          std::uint64_t n = element_size_at(*t.base, o, depth + 1);
          for (auto d : t.dims) n *= d;
          return n;
        } else if constexpr (std::is_same_v<V, Enum>) {
          return element_size_at(*t.base, o, depth + 1);
        } else {
          return 4 + std::uint64_t{o} + 4;
        }
      },
      dt.v);
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", unsigned{c});
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* order_name(ByteOrder b) { return b == ByteOrder::BigEndian ? "BigEndian" : "LittleEndian"; }

std::string text_of(const Datatype& dt, int depth);

template <class L, class F>
std::string list(const L& items, F f) {
  std::string out = "[";
  bool first = true;
  for (const auto& it : items) {
    if (!first) out += ", ";
    first = false;
    out += f(it);
  }
  return out + "]";
}

std::string text_of(const Datatype& dt, int depth) {
  if (depth > 64) return "...";
  return std::visit(
      [&](const auto& t) -> std::string {
        using V = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<V, FixedPoint>) {
          return fmt::format("FixedPoint {{ size: {}, signed: {}, byte_order: {} }}", unsigned{t.size},
                             t.is_signed ? "true" : "false", order_name(t.byte_order));
        } else if constexpr (std::is_same_v<V, FloatingPoint>) {
          return fmt::format("FloatingPoint {{ size: {}, byte_order: {} }}", unsigned{t.size},
                             order_name(t.byte_order));
        } else if constexpr (std::is_same_v<V, String>) {
          std::string size = t.size.variable ? "Variable" : fmt::format("Fixed({})", t.size.fixed);
          const char* enc = t.encoding == StringEncoding::Utf8 ? "Utf8" : "Ascii";
          const char* pad = t.padding == StringPadding::NullPad    ? "NullPad"
                            : t.padding == StringPadding::SpacePad ? "SpacePad"
                                                                   : "NullTerminate";
          return fmt::format("String {{ size: {}, encoding: {}, padding: {} }}", size, enc, pad);
        } else if constexpr (std::is_same_v<V, Compound>) {
          return fmt::format("Compound {{ size: {}, fields: {} }}", t.size, list(t.fields, [&](const CompoundField& f) {
                               return fmt::format("CompoundField {{ name: {}, byte_offset: {}, datatype: {} }}",
                                                  quoted(f.name), f.byte_offset, text_of(*f.datatype, depth + 1));
                             }));
        } else if constexpr (std::is_same_v<V, Array>) {
          return fmt::format("Array {{ base: {}, dims: {} }}", text_of(*t.base, depth + 1),
                             list(t.dims, [](std::uint64_t d) { return std::to_string(d); }));
        } else if constexpr (std::is_same_v<V, Enum>) {
          return fmt::format("Enum {{ base: {}, members: {} }}", text_of(*t.base, depth + 1),
                             list(t.members, [](const EnumMember& m) {
                               return fmt::format("EnumMember {{ name: {}, value: {} }}", quoted(m.name),
                                                  list(m.value, [](std::uint8_t b) { return std::to_string(b); }));
                             }));
        } else if constexpr (std::is_same_v<V, VarLen>) {
          return fmt::format("VarLen {{ base: {} }}", text_of(*t.base, depth + 1));
        } else if constexpr (std::is_same_v<V, Opaque>) {
          return fmt::format("Opaque {{ size: {}, tag: {} }}", t.size, quoted(t.tag));
        } else if constexpr (std::is_same_v<V, Reference>) {
          return fmt::format("Reference {{ ref_type: {}, size: {} }}",
                             t.ref_type == ReferenceType::DatasetRegion ? "DatasetRegion" : "Object", unsigned{t.size});
        } else {
          return fmt::format("Bitfield {{ size: {}, byte_order: {} }}", unsigned{t.size}, order_name(t.byte_order));
        }
      },
      dt.v);
}

template <class T>
constexpr bool kIsFloat = std::is_floating_point_v<T>;

// Whether dt is the class and size that T accepts, and its byte order.
template <class T>
std::optional<ByteOrder> accepted_order(const Datatype& dt) {
  if constexpr (kIsFloat<T>) {
    if (const auto* f = std::get_if<FloatingPoint>(&dt.v); f && f->size == sizeof(T)) return f->byte_order;
  } else {
    if (const auto* f = std::get_if<FixedPoint>(&dt.v); f && f->size == sizeof(T)) return f->byte_order;
  }
  return std::nullopt;
}

template <class T>
T load(const std::uint8_t* p, bool swap) {
  T v;
  if (!swap || sizeof(T) == 1) {
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
  std::uint8_t tmp[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) tmp[i] = p[sizeof(T) - 1 - i];
  std::memcpy(&v, tmp, sizeof(T));
  return v;
}

// The value of an integer narrower than its container: its precision bits
// from its bit offset up, sign-extended when signed.
template <class T>
T narrowed(T stored, const FixedPoint& f) {
  if constexpr (kIsFloat<T>) {
    return stored;
  } else {
    using U = std::make_unsigned_t<T>;
    const unsigned width = 8U * sizeof(T);
    if (f.bit_offset >= width) return T{};
    std::uint64_t v = static_cast<U>(stored);
    v >>= f.bit_offset;
    const unsigned p = std::min<unsigned>(f.precision != 0 ? f.precision : width, width - f.bit_offset);
    if (p < 64) {
      v &= (std::uint64_t{1} << p) - 1;
      if (f.is_signed && ((v >> (p - 1)) & 1U)) v |= ~std::uint64_t{0} << p;
    }
    return static_cast<T>(static_cast<U>(v));
  }
}

template <class T>
const FixedPoint* narrow_fixed_point(const Datatype& dt) {
  if constexpr (kIsFloat<T>) {
    return nullptr;
  } else {
    const auto* f = std::get_if<FixedPoint>(&dt.v);
    return f && !uses_every_bit(*f) ? f : nullptr;
  }
}

// The value of a floating-point element whose bit fields are not IEEE's,
// computed from the sign, exponent and mantissa where the datatype places
// them, by the datatype's mantissa normalisation: with an implied leading
// bit the value is 1.m x 2^(e - bias) (0.m x 2^(1 - bias) for exponent 0,
// and the largest exponent holds the infinities and NaNs); with the leading
// bit stored (normalisation "most significant bit set", or none) the value
// is 0.m x 2^(e - bias + 1), the mantissa's top bit weighing as much as the
// implied bit would. Under "most significant bit set" that bit is set in
// every value but zero; an element without it is damaged.
Result<double> value_by_fields(const std::uint8_t* p, const FloatingPoint& f, const FloatBitFields& b) {
  const unsigned width = 8U * f.size;
  if (f.size == 0 || f.size > 8 || b.exponent_size == 0 || b.exponent_size > 31 || b.mantissa_size == 0 ||
      b.mantissa_size > 64 || b.sign_location >= width || b.exponent_location + b.exponent_size > width ||
      b.mantissa_location + b.mantissa_size > width) {
    return std::unexpected(invalid_data(
        fmt::format("floating-point datatype of {} bytes places its sign, exponent or mantissa outside the element",
                    unsigned{f.size})));
  }
  if (b.normalization > 2) {
    return std::unexpected(
        invalid_data(fmt::format("floating-point datatype of {} bytes has the undefined mantissa normalisation {}",
                                 unsigned{f.size}, unsigned{b.normalization})));
  }
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < f.size; ++i) {
    const unsigned at = f.byte_order == ByteOrder::BigEndian ? f.size - 1 - i : i;
    bits |= std::uint64_t{p[at]} << (8 * i);
  }
  auto field = [&](unsigned at, unsigned n) {
    const std::uint64_t v = bits >> at;
    return n >= 64 ? v : v & ((std::uint64_t{1} << n) - 1);
  };
  const bool negative = ((bits >> b.sign_location) & 1U) != 0;
  const std::uint64_t e = field(b.exponent_location, b.exponent_size);
  const std::uint64_t m = field(b.mantissa_location, b.mantissa_size);
  const std::uint64_t e_max = (std::uint64_t{1} << b.exponent_size) - 1;
  double v = 0.0;
  const double fraction = std::ldexp(static_cast<double>(m), -static_cast<int>(b.mantissa_size));
  const auto bias = static_cast<std::int64_t>(b.exponent_bias);
  if (e == 0 && m == 0) {
    v = 0.0;
  } else if (e == e_max && b.normalization == 2) {
    v = m == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else if (b.normalization == 2) {
    // The leading 1 is implied, except for the subnormal values of exponent 0.
    v = e == 0 ? std::ldexp(fraction, static_cast<int>(1 - bias))
               : std::ldexp(1.0 + fraction, static_cast<int>(static_cast<std::int64_t>(e) - bias));
  } else {
    if (b.normalization == 1 && ((m >> (b.mantissa_size - 1)) & 1U) == 0) {
      return std::unexpected(invalid_data(fmt::format(
          "floating-point element 0x{:x} lacks the most significant mantissa bit its datatype sets", bits)));
    }
    // The mantissa holds its leading bit.
    v = std::ldexp(fraction, static_cast<int>(static_cast<std::int64_t>(e) - bias + 1));
  }
  return negative ? -v : v;
}

}  // namespace

bool is_undefined_address(std::uint64_t address, std::uint8_t o) noexcept {
  switch (o) {
    case 2:
      return address == 0xFFFF;
    case 4:
      return address == 0xFFFFFFFFULL;
    case 8:
      return address == ~std::uint64_t{0};
    default:
      return false;
  }
}

std::uint64_t datatype_element_size(const Datatype& dt, std::uint8_t size_of_offsets) {
  return element_size_at(dt, size_of_offsets, 0);
}

std::string fmt_datatype_debug(const Datatype& dt) { return text_of(dt, 0); }

template <class T>
const char* element_type_name() {
  return base::element_type_name<T>();
}

template <class T>
std::optional<std::vector<T>> decode_element_slice(std::span<const std::uint8_t> bytes, const Datatype& dt,
                                                   std::uint64_t n) {
  if (!check_datatype_readable(dt)) return std::nullopt;
  auto order = accepted_order<T>(dt);
  if (!order) return std::nullopt;
  if (const auto* f = std::get_if<FloatingPoint>(&dt.v); f && f->non_ieee_fields) return std::nullopt;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(n, sizeof(T), &total) || bytes.size() < total) return std::nullopt;
  std::vector<T> out(n);
  if (*order == ByteOrder::LittleEndian || sizeof(T) == 1) {
    if (total) std::memcpy(out.data(), bytes.data(), total);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = load<T>(bytes.data() + i * sizeof(T), true);
  }
  if (const auto* f = narrow_fixed_point<T>(dt)) {
    for (auto& v : out) v = narrowed(v, *f);
  }
  return out;
}

template <class T>
Result<T> decode_one_element(std::span<const std::uint8_t> bytes, const Datatype& dt) {
  // A datatype of an undefined version, or whose bits lie outside its
  // elements, is no number this can decode.
  TESSOR_TRY(check_datatype_readable(dt));
  const bool variant_ok =
      kIsFloat<T> ? std::holds_alternative<FloatingPoint>(dt.v) : std::holds_alternative<FixedPoint>(dt.v);
  if (!variant_ok) return std::unexpected(type_mismatch(element_type_name<T>(), fmt_datatype_debug(dt)));
  auto order = accepted_order<T>(dt);
  if (!order) {
    if constexpr (kIsFloat<T>) {
      return std::unexpected(type_mismatch(
          element_type_name<T>(), fmt::format("FloatingPoint(size={})", unsigned{std::get<FloatingPoint>(dt.v).size})));
    } else {
      return std::unexpected(type_mismatch(
          element_type_name<T>(), fmt::format("FixedPoint(size={})", unsigned{std::get<FixedPoint>(dt.v).size})));
    }
  }
  if (bytes.size() < sizeof(T)) {
    return std::unexpected(invalid_data(fmt::format("expected {} bytes, got {}", sizeof(T), bytes.size())));
  }
  if constexpr (kIsFloat<T>) {
    const auto& f = std::get<FloatingPoint>(dt.v);
    if (f.non_ieee_fields) {
      TESSOR_ASSIGN_OR_RETURN(const double v, value_by_fields(bytes.data(), f, *f.non_ieee_fields));
      return static_cast<T>(v);
    }
  }
  const T v = load<T>(bytes.data(), *order == ByteOrder::BigEndian);
  if (const auto* f = narrow_fixed_point<T>(dt)) return narrowed(v, *f);
  return v;
}

#define LAYRA_INST(T)                                                                                            \
  template const char* element_type_name<T>();                                                                   \
  template std::optional<std::vector<T>> decode_element_slice<T>(std::span<const std::uint8_t>, const Datatype&, \
                                                                 std::uint64_t);                                 \
  template Result<T> decode_one_element<T>(std::span<const std::uint8_t>, const Datatype&);
LAYRA_FOR_EACH_ELEMENT_TYPE(LAYRA_INST)
#undef LAYRA_INST

}  // namespace layra
