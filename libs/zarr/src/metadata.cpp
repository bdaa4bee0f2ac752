// Node paths, group and array opening, and the shared metadata helpers.
#include <cmath>
#include <cstring>
#include <limits>

#include "base/result.hpp"
#include "internal.hpp"
#include "json/writer.hpp"

namespace zarr {

// These names appear in the chunk decoder's error texts.
std::string_view bytes_codec_name(BytesCodecKind k) noexcept {
  switch (k) {
    case BytesCodecKind::Blosc:
      return "blosc";
    case BytesCodecKind::Zstd:
      return "zstd";
    case BytesCodecKind::Zlib:
      return "zlib";
    case BytesCodecKind::Gzip:
      return "gzip";
    case BytesCodecKind::Lz4:
      return "lz4";
    case BytesCodecKind::Bz2:
      return "bz2";
    case BytesCodecKind::Crc32c:
      return "crc32c";
  }
  return "?";
}

// Turns a node path into the text that goes in front of its metadata keys: "/" gives an empty
// prefix and "/a/b" gives "a/b/", so appending ".zarray" yields a complete key. Paths such as
// "a/b", "/a/" and "/a//b" are refused.
std::expected<std::string, ZarrError> node_key_prefix(std::string_view node_path) {
  auto bad = [&] { return std::unexpected(node_error("invalid node path " + std::string(node_path))); };
  if (node_path.empty() || node_path.front() != '/') return bad();
  if (node_path == "/") return std::string();
  if (node_path.back() == '/') return bad();
  // A NUL byte would cut the file name the system sees.
  if (node_path.find('\0') != std::string_view::npos) return bad();
  std::string_view rest = node_path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    // When no slash is left, find gives npos and substr takes the whole remainder, so the last
    // segment is checked before the loop ends.
    const std::string_view seg = rest.substr(0, slash);
    // A key can name a file below a folder, where "." and ".." would point to some other place
    // than a child node.
    if (seg.empty() || seg == "." || seg == "..") return bad();
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return std::string(node_path.substr(1)) + "/";
}

namespace {

// Has three outcomes: an error, an empty optional when the key is absent, and the parsed document.
// Callers rely on the middle one to fall back to version 2. The text in what is put before parse
// errors only; store errors keep their own message.
std::expected<std::optional<json::Ordered>, ZarrError> read_document(const Store& store, const std::string& key,
                                                                     std::string_view what) {
  auto raw = store.get(key, kMetadataCap);
  if (!raw) return std::unexpected(node_error(raw.error().message()));
  if (!*raw) return std::optional<json::Ordered>{};
  // The first dereference opens the expected, the second the optional; both were tested above.
  const auto& b = **raw;
  auto doc = json::parse_ordered(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!doc) return std::unexpected(node_error(std::string(what) + doc.error().message()));
  return std::optional<json::Ordered>{std::move(*doc)};
}

json::Ordered empty_object() { return json::Ordered(json::Ordered::Object{}); }

}  // namespace

std::expected<Group, ZarrError> open_group(StorePtr store, std::string_view node_path) {
  TESSOR_ASSIGN_OR_RETURN(auto prefix, node_key_prefix(node_path));
  TESSOR_ASSIGN_OR_RETURN(auto v3, read_document(*store, prefix + "zarr.json", "group metadata zarr.json: "));
  if (v3) {
    const json::Ordered& d = *v3;
    const auto* type = d.find("node_type");
    const auto* fmt = d.find("zarr_format");
    if (!d.as_object() || !fmt || !fmt->as_integer() || *fmt->as_integer() != 3) {
      return std::unexpected(node_error("group metadata zarr.json does not declare zarr_format 3"));
    }
    if (!type || !type->as_string() || *type->as_string() != "group") {
      return std::unexpected(node_error("node " + std::string(node_path) + " is not a group"));
    }
    // Absent and null attributes both become an empty object, so a Group holds a JSON object
    // whichever version it came from.
    const auto* attrs = d.find("attributes");
    if (attrs && !attrs->is_null() && !attrs->as_object()) {
      return std::unexpected(node_error("group attributes must be a JSON object"));
    }
    return Group{store, std::string(node_path), attrs && attrs->as_object() ? *attrs : empty_object()};
  }
  TESSOR_ASSIGN_OR_RETURN(auto v2, read_document(*store, prefix + ".zgroup", "group metadata .zgroup: "));
  // Neither version's file exists at this point, so the node cannot be opened as a group. A
  // missing .zattrs below is accepted.
  if (!v2) return std::unexpected(node_error("group metadata is missing"));
  const auto* fmt = v2->find("zarr_format");
  if (!fmt || !fmt->as_integer() || *fmt->as_integer() != 2) {
    return std::unexpected(node_error("group metadata .zgroup does not declare zarr_format 2"));
  }
  TESSOR_ASSIGN_OR_RETURN(auto attrs, read_document(*store, prefix + ".zattrs", "group attributes .zattrs: "));
  if (attrs && !attrs->as_object()) return std::unexpected(node_error("group attributes must be a JSON object"));
  return Group{store, std::string(node_path), attrs ? std::move(*attrs) : empty_object()};
}

// Tries zarr.json before .zarray, as open_group does with its own files. The array keeps the key
// prefix next to its metadata.
std::expected<Array, ZarrError> open_array(StorePtr store, std::string_view node_path) {
  TESSOR_ASSIGN_OR_RETURN(auto prefix, node_key_prefix(node_path));
  TESSOR_ASSIGN_OR_RETURN(auto v3, read_document(*store, prefix + "zarr.json", "unsupported Zarr V3 array: "));
  if (v3) {
    // The group case is caught here to give a clear message; other checks are left to
    // parse_v3_array. The pointer refers into the document, so it must not be used after the move
    // below.
    const auto* type = v3->find("node_type");
    if (type && type->as_string() && *type->as_string() == "group") {
      return std::unexpected(node_error("node " + std::string(node_path) + " is a group, not an array"));
    }
    auto meta = detail::parse_v3_array(std::move(*v3));
    if (!meta) return std::unexpected(node_error("unsupported Zarr V3 array: " + meta.error()));
    return Array{store, std::string(node_path), prefix, std::move(*meta)};
  }
  // Read as raw bytes because parse_v2_array does its own JSON parsing. A missing .zarray is an
  // error, while a missing .zattrs is passed on as an empty optional.
  auto raw = store->get(prefix + ".zarray", kMetadataCap);
  if (!raw) return std::unexpected(node_error(raw.error().message()));
  if (!*raw) return std::unexpected(node_error("array metadata is missing"));
  auto attrs = store->get(prefix + ".zattrs", kMetadataCap);
  if (!attrs) return std::unexpected(node_error(attrs.error().message()));
  // The text view made from b points into raw, which therefore has to stay alive during the parse.
  const auto& b = **raw;
  auto meta = detail::parse_v2_array(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), *attrs);
  if (!meta) return std::unexpected(node_error("unsupported Zarr V2 array: " + meta.error()));
  return Array{store, std::string(node_path), prefix, std::move(*meta)};
}

namespace detail {

std::string show(const json::Ordered& v) { return json::to_text(v); }

// Stops at the first bad element and names it: [4, 0] with positive set reports 0, while without
// it both are accepted. An empty list gives an empty vector, and a missing value is refused like
// one of the wrong type.
Reasoned<std::vector<std::uint64_t>> read_extents(const json::Ordered* v, std::string_view name, bool positive) {
  if (!v || !v->as_array()) return std::unexpected(std::string(name) + " must be a list of integers");
  std::vector<std::uint64_t> out;
  for (const auto& e : *v->as_array()) {
    const auto* i = e.as_integer();
    if (!i || *i < 0 || (positive && *i == 0)) {
      return std::unexpected(std::string(name) + " must hold " + (positive ? "positive" : "non-negative") +
                             " integers, found " + show(e));
    }
    out.push_back(static_cast<std::uint64_t>(*i));
  }
  return out;
}

namespace {

// Copies the value's memory as it is, which gives native byte order. T must be exactly as wide as
// the element type.
template <class T>
Bytes element_bytes(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

std::uint16_t to_half(double d) {
  // Round-to-nearest-even conversion to IEEE binary16 (fill values only).
  const float f = static_cast<float>(d);
  std::uint32_t x = 0;
  std::memcpy(&x, &f, 4);
  // Moves the sign from bit 31 to bit 15.
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  // Changes the exponent bias from 127 to 15: 1.0 is stored with exponent 127 and gets 15 here.
  const std::int32_t exp = static_cast<std::int32_t>((x >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mant = x & 0x7FFFFFu;
  // Must come before the overflow test, which would turn NaN into infinity. A NaN keeps its sign,
  // but its payload is reduced to the one quiet bit.
  if (((x >> 23) & 0xFF) == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mant ? 0x200u : 0u));
  // 65536 is 2 to the power 16 and gets exponent 31, which binary16 keeps for infinity and NaN.
  if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (exp <= 0) {
    // Such values are below half of the smallest subnormal and round to a signed zero. The test
    // also keeps the shift below at 24 or less.
    if (exp < -10) return static_cast<std::uint16_t>(sign);
    // A subnormal has no implied leading 1, so that bit is written into the mantissa before
    // shifting. For 2 to the power -24 the exponent is -9 and the shift 23, which leaves 1, the
    // smallest subnormal.
    mant |= 0x800000u;
    const int shift = 14 - exp;
    std::uint32_t h = mant >> shift;
    const std::uint32_t rem = mant & ((1u << shift) - 1);
    const std::uint32_t half = 1u << (shift - 1);
    if (rem > half || (rem == half && (h & 1u))) ++h;
    return static_cast<std::uint16_t>(sign | h);
  }
  std::uint32_t h = (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13);
  const std::uint32_t rem = mant & 0x1FFFu;
  // The 13 dropped bits decide the rounding, and 0x1000 is the exact midpoint. A carry out of the
  // mantissa moves into the exponent as it should: 65520 gives 0x7BFF with a midpoint remainder,
  // and rounding up makes it 0x7C00, infinity.
  if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

// Called for floating-point types only, so the default case is Float64.
Reasoned<Bytes> float_fill(double d, ElementType type) {
  switch (type) {
    case ElementType::Float16:
      return element_bytes(to_half(d));
    case ElementType::Float32:
      return element_bytes(static_cast<float>(d));
    default:
      return element_bytes(d);
  }
}

}  // namespace

Reasoned<std::optional<Bytes>> read_fill_value(const json::Ordered* v, ElementType type, bool version3) {
  const std::size_t size = element_size(type);
  // Handled first, because refuse and everything after it dereference v.
  if (!v || v->is_null()) {
    if (!is_float(type)) return std::optional<Bytes>{};
    TESSOR_ASSIGN_OR_RETURN(auto nan, float_fill(std::numeric_limits<double>::quiet_NaN(), type));
    return std::optional<Bytes>(std::move(nan));
  }
  auto refuse = [&] {
    return std::unexpected("fill_value " + show(*v) + " does not fit the data type " + std::string(element_name(type)));
  };
  // Accepts true and false as well as the integers 0 and 1; 2 is refused.
  if (type == ElementType::Bool) {
    if (const auto* b = v->as_bool()) return Bytes(1, std::byte{static_cast<unsigned char>(*b ? 1 : 0)});
    if (const auto* i = v->as_integer(); i && (*i == 0 || *i == 1))
      return Bytes(1, std::byte{static_cast<unsigned char>(*i)});
    return refuse();
  }
  if (is_float(type)) {
    if (const auto* i = v->as_integer()) return float_fill(static_cast<double>(*i), type);
    if (const auto* f = v->as_float()) return float_fill(*f, type);
    if (const auto* s = v->as_string()) {
      if (*s == "NaN") return float_fill(std::numeric_limits<double>::quiet_NaN(), type);
      if (*s == "Infinity") return float_fill(std::numeric_limits<double>::infinity(), type);
      if (*s == "-Infinity") return float_fill(-std::numeric_limits<double>::infinity(), type);
      // A version 3 hex string gives the exact bits, so it can carry a NaN payload that "NaN"
      // cannot. The length must match the type: "0x7e00" fits float16 and "0x7fc00000" fits
      // float32. With 16 digits at most, bits cannot overflow.
      if (version3 && s->size() == 2 + 2 * size && s->starts_with("0x")) {
        std::uint64_t bits = 0;
        for (char c : s->substr(2)) {
          int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
          if (d < 0) return refuse();
          bits = (bits << 4) | static_cast<std::uint64_t>(d);
        }
        Bytes b(size);
        // Narrowed to the element's width before the copy, so that memcpy takes the right bytes
        // whatever the host's byte order.
        if (size == 2) {
          const auto h = static_cast<std::uint16_t>(bits);
          std::memcpy(b.data(), &h, 2);
        } else if (size == 4) {
          const auto w = static_cast<std::uint32_t>(bits);
          std::memcpy(b.data(), &w, 4);
        } else {
          std::memcpy(b.data(), &bits, 8);
        }
        return b;
      }
    }
    return refuse();
  }
  // Integers: an integral JSON number inside the type's range.
  long double value = 0;
  // A float counts as an integer when truncation leaves it unchanged, so 3.0 is accepted and 3.5
  // refused. Infinity also equals its own truncation, hence the separate finite test.
  if (const auto* i = v->as_integer()) {
    value = static_cast<long double>(*i);
  } else if (const auto* f = v->as_float(); f && std::isfinite(*f) && std::trunc(*f) == *f) {
    value = static_cast<long double>(*f);
  } else {
    return refuse();
  }
  // The range has to be tested before the cast, since converting an out-of-range floating-point
  // value to an integer is undefined. For UInt8, 255 passes, while 256 and -1 are refused instead
  // of wrapping.
  auto fits = [&](long double lo, long double hi) { return value >= lo && value <= hi; };
  switch (type) {
    case ElementType::Int8:
      if (!fits(-128, 127)) return refuse();
      return element_bytes(static_cast<std::int8_t>(value));
    case ElementType::Int16:
      if (!fits(-32768, 32767)) return refuse();
      return element_bytes(static_cast<std::int16_t>(value));
    case ElementType::Int32:
      if (!fits(-2147483648.0L, 2147483647.0L)) return refuse();
      return element_bytes(static_cast<std::int32_t>(value));
    case ElementType::Int64:
      if (!fits(-9223372036854775808.0L, 9223372036854775807.0L)) return refuse();
      return element_bytes(static_cast<std::int64_t>(value));
    case ElementType::UInt8:
      if (!fits(0, 255)) return refuse();
      return element_bytes(static_cast<std::uint8_t>(value));
    case ElementType::UInt16:
      if (!fits(0, 65535)) return refuse();
      return element_bytes(static_cast<std::uint16_t>(value));
    case ElementType::UInt32:
      if (!fits(0, 4294967295.0L)) return refuse();
      return element_bytes(static_cast<std::uint32_t>(value));
    case ElementType::UInt64:
      if (!fits(0, 18446744073709551615.0L)) return refuse();
      return element_bytes(static_cast<std::uint64_t>(value));
    // Bool and the floating-point types have already returned above, so none of them gets here.
    default:
      return refuse();
  }
}

}  // namespace detail
}  // namespace zarr
