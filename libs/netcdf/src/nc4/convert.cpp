// HDF5 datatypes to NetCDF types, and HDF5 attributes to NetCDF attributes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "layra/internal/format.hpp"
#include "varlume/nc4_build.hpp"

namespace varlume {

// Wraps an HDF5 error, keeping both its rendered message for the formatters and the error itself
// for callers that want its details.
NcError NcError::from_hdf5(layra::Hdf5Error e) {
  NcError r;
  r.kind = NcErrorKind::Hdf5;
  // Must be taken before the next statement moves e away.
  r.text = e.message();
  // Copies of this NcError share one immutable HDF5 error instead of duplicating it.
  r.hdf5 = std::make_shared<const layra::Hdf5Error>(std::move(e));
  return r;
}

namespace {

// Bounds the recursion of map_type, so a deeply nested type in a file ends in an error and not in
// an exhausted stack. Depth 32 is still accepted, 33 is refused.
constexpr std::uint32_t kMaxTypeDepth = 32;

// Translates one datatype and calls itself with depth + 1 for compound fields, array elements and
// variable-length elements. If any inner type has no equivalent, the whole type fails with that
// inner error.
std::expected<NcType, NcError> map_type(const layra::Datatype& in, std::uint32_t depth) {
  if (depth > kMaxTypeDepth) return std::unexpected(NcError::invalid_data("HDF5 datatype nesting is too deep"));
  // Enums are replaced by their base type, however many are stacked, and these steps do not count
  // towards depth. An enum over a signed 2-byte integer becomes Short, and its member names are
  // lost.
  const layra::Datatype* dt = &in;
  while (const auto* e = std::get_if<layra::Enum>(&dt->v)) dt = &*e->base;
  return std::visit(
      [&](const auto& t) -> std::expected<NcType, NcError> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, layra::FixedPoint>) {
          switch (t.size) {
            case 1:
              return NcType(t.is_signed ? NcTypeKind::Byte : NcTypeKind::UByte);
            case 2:
              return NcType(t.is_signed ? NcTypeKind::Short : NcTypeKind::UShort);
            case 4:
              return NcType(t.is_signed ? NcTypeKind::Int : NcTypeKind::UInt);
            case 8:
              return NcType(t.is_signed ? NcTypeKind::Int64 : NcTypeKind::UInt64);
            default:
              return std::unexpected(
                  NcError::invalid_data(fmt::format("unsupported HDF5 integer size {} for NetCDF-4", t.size)));
          }
        } else if constexpr (std::is_same_v<T, layra::FloatingPoint>) {
          if (t.size == 4) return NcType(NcTypeKind::Float);
          if (t.size == 8) return NcType(NcTypeKind::Double);
          return std::unexpected(
              NcError::invalid_data(fmt::format("unsupported HDF5 float size {} for NetCDF-4", t.size)));
        } else if constexpr (std::is_same_v<T, layra::String>) {
          // The reference library stores char as a fixed string of one byte.
          if (!t.size.variable && t.size.fixed == 1) return NcType(NcTypeKind::Char);
          // Longer fixed strings and variable-length strings both become String, so the fixed
          // length is not kept.
          return NcType(NcTypeKind::String);
        } else if constexpr (std::is_same_v<T, layra::Compound>) {
          std::vector<NcCompoundField> fields;
          for (const auto& f : t.fields) {
            auto m = map_type(*f.datatype, depth + 1);
            if (!m) return std::unexpected(m.error());
            // The byte offset is carried over unchanged, so fields still match the layout of the
            // stored element.
            fields.push_back(NcCompoundField{f.name, f.byte_offset, std::move(*m)});
          }
          return NcType::compound(t.size, std::move(fields));
        } else if constexpr (std::is_same_v<T, layra::Array>) {
          auto b = map_type(*t.base, depth + 1);
          if (!b) return std::unexpected(b.error());
          return NcType::array(std::move(*b), t.dims);
        } else if constexpr (std::is_same_v<T, layra::VarLen>) {
          // Has to precede the general case, which would give a vlen of UByte. Only a plain
          // unsigned one-byte integer counts as text; a signed one becomes a vlen of Byte.
          if (const auto* fp = std::get_if<layra::FixedPoint>(&t.base->v); fp && fp->size == 1 && !fp->is_signed) {
            return NcType(NcTypeKind::String);
          }
          auto b = map_type(*t.base, depth + 1);
          if (!b) return std::unexpected(b.error());
          return NcType::vlen(std::move(*b));
        } else if constexpr (std::is_same_v<T, layra::Opaque>) {
          return NcType::opaque(t.size, t.tag);
        } else if constexpr (std::is_same_v<T, layra::Enum>) {
          return std::unexpected(NcError::invalid_data("HDF5 datatype nesting is too deep"));  // unwrapped above
        } else {
          return std::unexpected(
              NcError::invalid_data("HDF5 datatype " + fmt_datatype(*dt) + " has no NetCDF-4 equivalent"));
        }
      },
      dt->v);
}

// Decodes the first k elements of an attribute as T. The caller picks T so that its size and
// signedness match the datatype.
template <class T>
std::expected<std::vector<T>, layra::Hdf5Error> decode_values(const layra::Hdf5Attribute& a, std::uint64_t k) {
  constexpr std::uint64_t N = sizeof(T);
  std::vector<T> out;
  // The shape comes from the file and may claim far more than is stored, so the reservation is
  // limited by the data. A k of 2^40 over 16 bytes of 4-byte values reserves 4 elements.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k, a.data.size() / N)));
  for (std::uint64_t i = 0; i < k; ++i) {
    // Dividing the size avoids a product that could overflow. With k 3, N 4 and 10 bytes, 10 / 4
    // is 2, so the third element fails with need 12, have 10. Testing inside the loop lets a
    // decoding error in an earlier element be reported first.
    if (a.data.size() / N < i + 1) {
      return std::unexpected(layra::invalid_data(
          fmt::format("attribute data too short: need {} bytes, have {}", (i + 1) * N, a.data.size())));
    }
    auto v = layra::decode_one_element<T>(std::span(a.data).subspan(i * N, N), a.datatype);
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
  return out;
}

std::uint64_t element_count(const layra::Hdf5Attribute& a) {
  // A scalar has an empty shape and counts as 1; a zero length gives 0.
  std::uint64_t n = 1;
  for (auto d : a.shape) n *= d;  // modulo 2^64
  return n;
}

// The texts of an array of variable-length strings: one global-heap
// reference (4 + O + 4 bytes) per element.
std::expected<std::vector<std::string>, layra::Hdf5Error> vlen_string_array(const layra::Hdf5Attribute& a,
                                                                            std::uint64_t k,
                                                                            const layra::Hdf5File& file) {
  // With 8-byte offsets a reference takes 16 bytes, so 3 texts need 48.
  const std::uint64_t ref = 8 + std::uint64_t{file->size_of_offsets()};
  // Also limits the reserve below, since k can no longer exceed what the data holds.
  if (a.data.size() / ref < k) {
    // The needed size is capped at the largest u64 when k * ref would overflow, so the message
    // never shows a wrapped number.
    return std::unexpected(layra::invalid_data(fmt::format(
        "attribute data too short: need {} bytes, have {}",
        k > std::numeric_limits<std::uint64_t>::max() / ref ? std::numeric_limits<std::uint64_t>::max() : k * ref,
        a.data.size())));
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(k));
  for (std::uint64_t i = 0; i < k; ++i) {
    // The attribute holds only references; the characters are fetched from the file's storage, one
    // lookup per element. The first failure discards the texts read so far.
    auto t = layra::vlen_string_from_reference(std::span(a.data).subspan(i * ref, ref), *file->storage,
                                               file->size_of_offsets(), file->size_of_lengths(),
                                               layra::StringPadding::NullTerminate);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// The converted value; nullopt for an unsupported class, or the decoder's
// error.
std::expected<std::optional<NcAttributeValue>, layra::Hdf5Error> convert_value(const layra::Hdf5Attribute& a,
                                                                               const layra::Hdf5File* file) {
  // A datatype that cannot be read (an undefined version, bits outside the
  // element) gives no value: the attribute's decoding fails with its error.
  if (auto readable = layra::check_datatype_readable(a.datatype); !readable) return std::unexpected(readable.error());
  const std::uint64_t k = element_count(a);
  // Lifts a decoder's result into the return type, so that a failed decoding stays an error while
  // an empty optional is left to mean an unsupported type.
  auto wrap = [](auto r) -> std::expected<std::optional<NcAttributeValue>, layra::Hdf5Error> {
    if (!r) return std::unexpected(r.error());
    return std::optional<NcAttributeValue>(NcAttributeValue(std::move(*r)));
  };
  if (const auto* fp = std::get_if<layra::FixedPoint>(&a.datatype.v)) {
    switch (fp->size) {
      case 1:
        return fp->is_signed ? wrap(decode_values<std::int8_t>(a, k)) : wrap(decode_values<std::uint8_t>(a, k));
      case 2:
        return fp->is_signed ? wrap(decode_values<std::int16_t>(a, k)) : wrap(decode_values<std::uint16_t>(a, k));
      case 4:
        return fp->is_signed ? wrap(decode_values<std::int32_t>(a, k)) : wrap(decode_values<std::uint32_t>(a, k));
      case 8:
        return fp->is_signed ? wrap(decode_values<std::int64_t>(a, k)) : wrap(decode_values<std::uint64_t>(a, k));
      default:
        // An integer of another size, such as 3 bytes, is reported as unsupported and not as
        // damaged, which lets the caller name the datatype.
        return std::optional<NcAttributeValue>();
    }
  }
  if (const auto* fl = std::get_if<layra::FloatingPoint>(&a.datatype.v)) {
    if (fl->size == 4) return wrap(decode_values<float>(a, k));
    if (fl->size == 8) return wrap(decode_values<double>(a, k));
    return std::optional<NcAttributeValue>();
  }
  if (std::holds_alternative<layra::String>(a.datatype.v)) {
    // One element gives a single string value. Any other count, zero included, gives a list.
    if (k == 1) return wrap(layra::attribute_read_string(a));
    return wrap(layra::attribute_read_string_array(a));
  }
  if (const auto* vl = std::get_if<layra::VarLen>(&a.datatype.v)) {
    const auto* base = std::get_if<layra::FixedPoint>(&vl->base->v);
    // A single text is read without the file argument. The list form below needs it to follow the
    // references, so with a null file it falls through to unsupported.
    if (k == 1 && base && base->size == 1 && !base->is_signed) return wrap(layra::attribute_read_string(a));
    // An array of variable-length strings (NetCDF-4 string attributes).
    if (k != 1 && base && base->size == 1 && !base->is_signed && file) return wrap(vlen_string_array(a, k, *file));
  }
  // Compound, array and opaque attributes end here, and so do enums, because their base type is
  // not unwrapped as it is in map_type.
  return std::optional<NcAttributeValue>();
}

}  // namespace

std::expected<NcType, NcError> nc_type_from_datatype(const layra::Datatype& dt) { return map_type(dt, 0); }

// Names are compared exactly, including case.
bool is_reserved_attribute(std::string_view name) {
  static constexpr std::array<std::string_view, 8> reserved = {
      "NAME",          "CLASS",          "_nc3_strict",    "_NCProperties",
      "_Netcdf4Dimid", "DIMENSION_LIST", "REFERENCE_LIST", "_Netcdf4Coordinates"};
  return std::find(reserved.begin(), reserved.end(), name) != reserved.end();
}

// Converts attributes in their given order. With lenient set, those that fail to decode or have an
// unsupported type are left out silently; otherwise the first such attribute fails the whole call
// with its name in the message.
std::expected<std::vector<NcAttribute>, NcError> convert_hdf5_attributes(
    const std::vector<layra::Hdf5Attribute>& attributes, bool lenient, const layra::Hdf5File* file) {
  std::vector<NcAttribute> out;
  for (const auto& a : attributes) {
    // Comes before the decoding, so a reserved attribute of an unsupported type cannot fail a
    // strict read.
    if (is_reserved_attribute(a.name)) continue;
    auto v = convert_value(a, file);
    if (!v) {
      if (lenient) continue;
      return std::unexpected(
          NcError::invalid_data("attribute '" + a.name + "' could not be decoded: " + v.error().message()));
    }
    // The outer result succeeded but holds no value, which marks an unsupported type.
    if (!*v) {
      if (lenient) continue;
      return std::unexpected(NcError::invalid_data("attribute '" + a.name + "' uses unsupported NetCDF-4 datatype " +
                                                   fmt_datatype(a.datatype)));
    }
    // The first * opens the expected and the second the optional; both were tested above.
    out.push_back(NcAttribute{a.name, std::move(**v)});
  }
  return out;
}

std::expected<std::vector<NcAttribute>, NcError> nc4_group_attributes(const layra::Hdf5Group& group, bool lenient) {
  auto atts = layra::group_attributes(group);
  // Failing to list the attributes is an error even when lenient is set, since lenient covers only
  // single attributes.
  if (!atts) return std::unexpected(NcError::from_hdf5(atts.error()));
  return convert_hdf5_attributes(*atts, lenient, &group.file);
}

std::expected<std::vector<NcAttribute>, NcError> nc4_dataset_attributes(const layra::Hdf5Dataset& dataset,
                                                                        bool lenient) {
  auto atts = layra::dataset_attributes(dataset);
  if (!atts) return std::unexpected(NcError::from_hdf5(atts.error()));
  // The file is passed along so that arrays of variable-length strings can be resolved.
  return convert_hdf5_attributes(*atts, lenient, &dataset.file);
}

}  // namespace varlume
