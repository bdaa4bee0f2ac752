// NetCDF data types, their element sizes, equality and text form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace layra {
struct Datatype;
}  // namespace layra

namespace varlume {

enum class NcTypeKind : std::uint8_t {
  Byte,
  Char,
  Short,
  Int,
  Float,
  Double,
  UByte,
  UShort,
  UInt,
  Int64,
  UInt64,
  String,
  Compound,
  Opaque,
  Array,
  VLen,
};

struct NcCompoundField;

// A data type. `size` serves Compound and Opaque, `fields` Compound, `tag`
// Opaque, `base` Array and VLen, `dims` Array; the other fields stay empty.
struct NcType {
  NcTypeKind kind = NcTypeKind::Byte;
  std::uint32_t size = 0;
  std::vector<NcCompoundField> fields;
  std::string tag;
  std::shared_ptr<const NcType> base;
  std::vector<std::uint64_t> dims;

  NcType() = default;
  NcType(NcTypeKind k) : kind(k) {}  // NOLINT: simple types convert implicitly

  static NcType compound(std::uint32_t size, std::vector<NcCompoundField> fields);
  static NcType opaque(std::uint32_t size, std::string tag);
  static NcType array(NcType base, std::vector<std::uint64_t> dims);
  static NcType vlen(NcType base);
};

struct NcCompoundField {
  std::string name;
  std::uint64_t offset = 0;
  NcType dtype;
};

// Same variant with equal contents, nested types compared the same way.
bool nc_type_eq(const NcType& a, const NcType& b);
inline bool operator==(const NcType& a, const NcType& b) { return nc_type_eq(a, b); }

// Element size in bytes (Array: base size times the extents, wrapping).
std::uint64_t nc_type_size(const NcType& t);

// "Byte", "Char", ..., "Array { base: Float, dims: [2, 3] }".
std::string fmt_nc_type(const NcType& t);
// The same text, as type-mismatch refusals quote it.
std::string fmt_nc_type_debug(const NcType& t);
// The same form for an HDF5 datatype: "FixedPoint { size: 4, signed: true,
// byte_order: LittleEndian }" and so on.
std::string fmt_datatype(const layra::Datatype& t);
// The variant name alone.
const char* nc_type_kind_name(NcTypeKind k);

bool nc_type_is_numeric(NcTypeKind k);

}  // namespace varlume
