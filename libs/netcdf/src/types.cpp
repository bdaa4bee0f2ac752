/*
 * Builds, compares, measures and prints NetCDF element types, and finds variables, attributes and
 * dimensions by slash-separated path. A type is a tree: compounds hold their field types, arrays
 * and variable-length types point to a base, so equality, size and text recurse along those links.
 * The path lookups share one walk that returns the group holding the last segment, and then search
 * that group's own list. Lookups return pointers into the caller's group tree, which must outlive
 * them.
 */
#include <fmt/format.h>

#include "base/text/debug_quote.hpp"
#include "layra/types.hpp"
#include "varlume/error.hpp"
#include "varlume/model.hpp"
#include "varlume/types.hpp"
#include "paths.hpp"

namespace varlume {

// The size is stored as the caller gives it, not summed from the fields, so a record may contain
// padding. nc_type_size returns it unchanged.
NcType NcType::compound(std::uint32_t size, std::vector<NcCompoundField> fields) {
  NcType t(NcTypeKind::Compound);
  t.size = size;
  t.fields = std::move(fields);
  return t;
}
NcType NcType::opaque(std::uint32_t size, std::string tag) {
  NcType t(NcTypeKind::Opaque);
  t.size = size;
  t.tag = std::move(tag);
  return t;
}
// The base is held through a shared pointer to const, so copies of the array type share one
// element type.
NcType NcType::array(NcType base, std::vector<std::uint64_t> dims) {
  NcType t(NcTypeKind::Array);
  t.base = std::make_shared<const NcType>(std::move(base));
  t.dims = std::move(dims);
  return t;
}
NcType NcType::vlen(NcType base) {
  NcType t(NcTypeKind::VLen);
  t.base = std::make_shared<const NcType>(std::move(base));
  return t;
}

// Compares the types pointed to, not the pointers. Two missing bases are equal; one missing base
// differs from a present one.
static bool base_eq(const std::shared_ptr<const NcType>& a, const std::shared_ptr<const NcType>& b) {
  if (!a || !b) return !a && !b;
  return nc_type_eq(*a, *b);
}

// Structural equality that looks only at the members the kind uses. Compound fields must agree in
// order, name, offset and type, so the same fields in another order make a different type.
bool nc_type_eq(const NcType& a, const NcType& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NcTypeKind::Compound:
      // The counts must match before the loop, which indexes both field lists with one i.
      if (a.size != b.size || a.fields.size() != b.fields.size()) return false;
      for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const auto& x = a.fields[i];
        const auto& y = b.fields[i];
        if (x.offset != y.offset || x.name != y.name || !nc_type_eq(x.dtype, y.dtype)) return false;
      }
      return true;
    case NcTypeKind::Opaque:
      return a.size == b.size && a.tag == b.tag;
    case NcTypeKind::Array:
      return base_eq(a.base, b.base) && a.dims == b.dims;
    case NcTypeKind::VLen:
      return base_eq(a.base, b.base);
    default:
      return true;
  }
}

// Bytes taken by one element. String and VLen count 8 whatever the length of their content. An
// Array of Short with dims {3, 4} gives 2 * 3 * 4 = 24.
std::uint64_t nc_type_size(const NcType& t) {
  switch (t.kind) {
    case NcTypeKind::Byte:
    case NcTypeKind::Char:
    case NcTypeKind::UByte:
      return 1;
    case NcTypeKind::Short:
    case NcTypeKind::UShort:
      return 2;
    case NcTypeKind::Int:
    case NcTypeKind::Float:
    case NcTypeKind::UInt:
      return 4;
    case NcTypeKind::Double:
    case NcTypeKind::Int64:
    case NcTypeKind::UInt64:
    case NcTypeKind::String:
    case NcTypeKind::VLen:
      return 8;
    case NcTypeKind::Compound:
    case NcTypeKind::Opaque:
      return t.size;
    case NcTypeKind::Array: {
      // Without a base the result is 0; with empty dims it is the size of the base alone.
      std::uint64_t s = t.base ? nc_type_size(*t.base) : 0;
      for (auto d : t.dims) s *= d;  // unsigned, wraps like the declared arithmetic
      return s;
    }
  }
  return 0;
}

// The table is indexed by the enumerator's numeric value, so its order must follow the declaration
// of NcTypeKind, and a new kind needs its name at the same position.
const char* nc_type_kind_name(NcTypeKind k) {
  static constexpr const char* names[] = {"Byte", "Char",  "Short",  "Int",    "Float",    "Double", "UByte", "UShort",
                                          "UInt", "Int64", "UInt64", "String", "Compound", "Opaque", "Array", "VLen"};
  return names[static_cast<std::size_t>(k)];
}

// Lists the same kinds as with_numeric_element, and the two must change together. Char is left out
// although it takes one byte like Byte.
bool nc_type_is_numeric(NcTypeKind k) {
  switch (k) {
    case NcTypeKind::Byte:
    case NcTypeKind::Short:
    case NcTypeKind::Int:
    case NcTypeKind::Float:
    case NcTypeKind::Double:
    case NcTypeKind::UByte:
    case NcTypeKind::UShort:
    case NcTypeKind::UInt:
    case NcTypeKind::Int64:
    case NcTypeKind::UInt64:
      return true;
    default:
      return false;
  }
}

static std::string dims_text(const std::vector<std::uint64_t>& dims) {
  return fmt::format("[{}]", fmt::join(dims, ", "));
}

std::string fmt_datatype(const layra::Datatype& t) { return layra::fmt_datatype_debug(t); }

// Recurses through fields and bases to print the whole type on one line: an Array of Int with dims
// {2, 3} gives "Array { base: Int, dims: [2, 3] }". The doubled braces in the format strings are
// fmt's escape for a single one; the plain strings need none.
std::string fmt_nc_type(const NcType& t) {
  switch (t.kind) {
    case NcTypeKind::Compound: {
      std::string out = fmt::format("Compound {{ size: {}, fields: [", t.size);
      for (std::size_t i = 0; i < t.fields.size(); ++i) {
        const auto& f = t.fields[i];
        if (i) out += ", ";
        out += "NcCompoundField { name: " + base::debug_quote(f.name) + fmt::format(", offset: {}, dtype: ", f.offset) +
               fmt_nc_type(f.dtype) + " }";
      }
      return out + "] }";
    }
    case NcTypeKind::Opaque:
      return fmt::format("Opaque {{ size: {}, tag: ", t.size) + base::debug_quote(t.tag) + " }";
    case NcTypeKind::Array:
      return "Array { base: " + (t.base ? fmt_nc_type(*t.base) : std::string("Byte")) + ", dims: " + dims_text(t.dims) +
             " }";
    case NcTypeKind::VLen:
      return "VLen { base: " + (t.base ? fmt_nc_type(*t.base) : std::string("Byte")) + " }";
    default:
      return nc_type_kind_name(t.kind);
  }
}

std::string fmt_nc_type_debug(const NcType& t) { return fmt_nc_type(t); }

const char* nc_format_name(NcFormat f) {
  switch (f) {
    case NcFormat::Classic:
      return "Classic";
    case NcFormat::Offset64:
      return "Offset64";
    case NcFormat::Cdf5:
      return "Cdf5";
    case NcFormat::Nc4:
      return "Nc4";
    case NcFormat::Nc4Classic:
      return "Nc4Classic";
  }
  // Reached only for a value outside the enumerators; the caller gets an empty string, not null.
  return "";
}

// ---- lookups by path ------------------------------------------------------

namespace {

// The group that holds the leaf of `name`, and the leaf; nullptr when the
// name is empty after trimming or a group on the way is missing.
const NcGroup* walk_to_leaf(const NcGroup& root, std::string_view name, std::string_view& leaf) {
  // Trimming first makes "/a/b/" and "a/b" the same path. The leaf is a view into the caller's
  // text, so that text must stay alive while the leaf is used.
  name = detail::trim_slashes(name);
  if (name.empty()) return nullptr;
  auto cut = name.rfind('/');
  std::string_view path;
  if (cut == std::string_view::npos) {
    // With no slash the path stays empty, the loop below does not run and the root itself is the
    // holder.
    leaf = name;
  } else {
    // "a//b/t" splits into the leaf "t" and the path "a//b".
    leaf = name.substr(cut + 1);
    path = detail::trim_slashes(name.substr(0, cut));
  }
  const NcGroup* g = &root;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // A doubled slash yields an empty segment, which is passed over, so "a//b" leads to the same
    // group as "a/b".
    if (seg.empty()) continue;
    const NcGroup* next = nullptr;
    for (const auto& child : g->groups) {
      if (child.name == seg) {
        next = &child;
        break;
      }
    }
    // The leaf is already set here, so callers must test the returned group and not the leaf.
    if (!next) return nullptr;
    g = next;
  }
  return g;
}

// With duplicate names the first one wins. The pointer refers to an element of the vector and is
// invalid once the vector reallocates.
template <class T>
const T* first_named(const std::vector<T>& items, std::string_view leaf) {
  for (const auto& item : items) {
    if (item.name == leaf) return &item;
  }
  return nullptr;
}

}  // namespace

const NcVariable* find_variable(const NcGroup& root, std::string_view name) {
  std::string_view leaf;
  const NcGroup* g = walk_to_leaf(root, name, leaf);
  return g ? first_named(g->variables, leaf) : nullptr;
}
const NcAttribute* find_attribute(const NcGroup& root, std::string_view name) {
  std::string_view leaf;
  const NcGroup* g = walk_to_leaf(root, name, leaf);
  return g ? first_named(g->attributes, leaf) : nullptr;
}
// Searches only the list of the group the path names; enclosing groups are not tried.
const NcDimension* find_dimension(const NcGroup& root, std::string_view name) {
  std::string_view leaf;
  const NcGroup* g = walk_to_leaf(root, name, leaf);
  return g ? first_named(g->dimensions, leaf) : nullptr;
}

}  // namespace varlume
