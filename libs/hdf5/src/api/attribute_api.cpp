// Attributes: gathering (compact and dense), conversion, value and text reads.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "attribute_internal.hpp"
#include "reading/element_types.hpp"
#include "layra/dataset.hpp"
#include "layra/internal/format.hpp"
#include "base/result.hpp"

namespace layra {

Result<GatheredAttributes> gather_attribute_messages(const ObjectHeader& header, const StorageBackend& storage,
                                                     std::uint8_t o, std::uint8_t l, std::uint64_t decode_limit) {
  GatheredAttributes g;
  const AttributeInfo* info = nullptr;
  for (const auto& m : header.messages) {
    if (const auto* a = std::get_if<AttributeMessage>(&m))
      g.messages.push_back(*a);
    else if (const auto* i = std::get_if<AttributeInfo>(&m))
      info = i;
  }
  for (auto& a : g.messages) TESSOR_TRY(resolve_attribute_datatype(a, storage, o, l));
  if (!info || is_undefined_address(info->fractal_heap_address, o)) return g;
  TESSOR_ASSIGN_OR_RETURN(auto heap, load_fractal_heap_header(storage, info->fractal_heap_address, o, l));
  std::vector<std::uint64_t> trees;
  if (!is_undefined_address(info->name_index_address, o)) trees.push_back(info->name_index_address);
  if (info->order_index_address && !is_undefined_address(*info->order_index_address, o)) {
    trees.push_back(*info->order_index_address);
  }
  std::optional<std::vector<BTreeV2Record>> records;
  std::optional<Hdf5Error> tree_error;
  for (auto t : trees) {
    auto h = load_btree_v2_header(storage, t, o, l);
    if (!h) {
      tree_error = h.error();
      continue;
    }
    auto r = collect_btree_v2_records(storage, *h, o, l, std::nullopt, std::nullopt);
    if (!r) {
      tree_error = r.error();
      continue;
    }
    records = std::move(*r);
    break;
  }
  if (!records) {
    if (tree_error) g.error = invalid_data("dense attribute index cannot be read: " + tree_error->message());
    return g;
  }
  // The name index holds the attributes in the order of their name hashes,
  // which means nothing to a reader: list them in creation order when the
  // object tracks it, else by name.
  if (info->order_tracked) {
    std::stable_sort(records->begin(), records->end(), [](const BTreeV2Record& a, const BTreeV2Record& b) {
      return a.creation_order < b.creation_order;
    });
  }
  const std::size_t compact = g.messages.size();
  auto dense = read_dense_attributes(heap, *records, storage, o, l, decode_limit);
  if (!dense) {
    g.error = invalid_data("dense attribute record cannot be read: " + dense.error().message());
    return g;
  }
  for (auto& m : *dense) {
    if (auto resolved = resolve_attribute_datatype(m, storage, o, l); !resolved) {
      g.error = invalid_data("dense attribute record cannot be read: " + resolved.error().message());
      return g;
    }
    g.messages.push_back(std::move(m));
  }
  if (!info->order_tracked) {
    std::stable_sort(g.messages.begin() + static_cast<std::ptrdiff_t>(compact), g.messages.end(),
                     [](const AttributeMessage& a, const AttributeMessage& b) { return a.name < b.name; });
  }
  return g;
}

Status check_unique_attribute_names(const std::vector<AttributeMessage>& messages, std::string_view owner) {
  std::unordered_set<std::string_view> names;
  for (const auto& m : messages) {
    if (!names.insert(m.name).second) {
      return std::unexpected(invalid_data(fmt::format("{} holds two attributes named '{}'", owner, m.name)));
    }
  }
  return {};
}

Result<std::vector<AttributeMessage>> collect_attribute_messages(const ObjectHeader& header,
                                                                 const StorageBackend& storage, std::uint8_t o,
                                                                 std::uint8_t l, std::uint64_t decode_limit) {
  TESSOR_ASSIGN_OR_RETURN(auto g, gather_attribute_messages(header, storage, o, l, decode_limit));
  if (g.error) return std::unexpected(std::move(*g.error));
  return std::move(g.messages);
}

namespace {

bool is_vlen_byte_string(const Datatype& dt) {
  const auto* v = std::get_if<VarLen>(&dt.v);
  if (!v) return false;
  const auto* b = std::get_if<FixedPoint>(&v->base->v);
  return b && b->size == 1;
}

struct VlenRef {
  std::uint32_t length = 0;
  std::uint64_t address = 0;
  std::uint16_t index = 0;
};

Result<VlenRef> parse_ref(std::span<const std::uint8_t> value, std::uint8_t o) {
  ByteReader r(value);
  VlenRef ref;
  TESSOR_ASSIGN_OR_RETURN(auto len, r.read_u32());
  TESSOR_ASSIGN_OR_RETURN(auto addr, r.read_offset(o));
  TESSOR_ASSIGN_OR_RETURN(auto idx, r.read_u16());
  ref.length = len;
  ref.address = addr;
  ref.index = idx;
  return ref;
}

}  // namespace

std::optional<Bytes> resolve_vlen_value(std::span<const std::uint8_t> value, const StorageBackend& storage,
                                        std::uint8_t o, std::uint8_t l) {
  if (value.size() < std::uint64_t{o} + 8) return std::nullopt;
  auto ref = parse_ref(value, o);
  if (!ref) return std::nullopt;
  if (ref->index == 0 || is_undefined_address(ref->address, o)) return Bytes{};
  auto c = read_global_heap_collection(storage, ref->address, l);
  if (!c) return std::nullopt;
  const auto* obj = find_global_heap_object(*c, ref->index);
  if (!obj) return std::nullopt;
  const std::uint64_t n = std::min<std::uint64_t>(ref->length, obj->data.size());
  return Bytes(obj->data.begin(), obj->data.begin() + static_cast<std::ptrdiff_t>(n));
}

Hdf5Attribute attribute_from_message(const AttributeMessage& m, const StorageBackend& storage, std::uint8_t o,
                                     std::uint8_t l) {
  Hdf5Attribute a;
  a.name = m.name;
  a.datatype = m.datatype;
  switch (m.dataspace.kind) {
    case DataspaceKind::Null:
      a.shape = {0};
      break;
    case DataspaceKind::Scalar:
      a.shape = {};
      break;
    case DataspaceKind::Simple:
      a.shape = m.dataspace.dims;
      break;
  }
  a.data = m.data;
  if (is_vlen_byte_string(m.datatype)) {
    std::uint64_t n = 1;
    for (auto d : m.dataspace.dims) n *= d;
    const bool single = m.dataspace.dims.empty() ? m.dataspace.kind == DataspaceKind::Scalar : n == 1;
    if (single) {
      if (auto bytes = resolve_vlen_value(m.data, storage, o, l)) {
        a.data = std::move(*bytes);
        a.vlen_resolved = true;
      } else {
        a.unresolved = invalid_data(fmt::format("attribute '{}': variable-length string cannot be resolved", m.name));
      }
    }
  }
  return a;
}

std::vector<Hdf5Attribute> attributes_from_messages(std::vector<AttributeMessage> messages,
                                                    const StorageBackend& storage, std::uint8_t o, std::uint8_t l) {
  std::vector<Hdf5Attribute> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(attribute_from_message(m, storage, o, l));
  return out;
}

std::uint64_t attribute_element_count(const Hdf5Attribute& a) {
  std::uint64_t n = 1;
  for (auto d : a.shape) n *= d;
  return n;
}

template <class T>
Result<T> decode_attribute_element(const Datatype& datatype, std::span<const std::uint8_t> data, std::uint64_t index) {
  constexpr std::uint64_t s = sizeof(T);
  if (index >= data.size() / s) {
    // The element decoder's datatype checks come first.
    TESSOR_TRY(check_datatype_readable(datatype));
    auto probe = decode_one_element<T>(std::span<const std::uint8_t>(), datatype);
    if (!probe && probe.error().kind == Hdf5ErrorKind::TypeMismatch) return std::unexpected(probe.error());
    const std::uint64_t need = index < std::numeric_limits<std::uint64_t>::max() / s
                                   ? (index + 1) * s
                                   : std::numeric_limits<std::uint64_t>::max();
    return std::unexpected(
        invalid_data(fmt::format("attribute data too short: need {} bytes, have {}", need, data.size())));
  }
  return decode_one_element<T>(data.subspan(index * s, s), datatype);
}

template <class T>
Result<std::vector<T>> attribute_read_values(const Hdf5Attribute& a) {
  TESSOR_TRY(check_datatype_readable(a.datatype));
  const std::uint64_t n = attribute_element_count(a);
  std::vector<T> out;
  out.reserve(std::min<std::uint64_t>(n, a.data.size() / sizeof(T)));
  for (std::uint64_t i = 0; i < n; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto v, decode_attribute_element<T>(a.datatype, a.data, i));
    out.push_back(v);
  }
  return out;
}

Result<std::string> decode_fixed_string(std::span<const std::uint8_t> bytes, StringPadding padding) {
  std::size_t n = bytes.size();
  switch (padding) {
    case StringPadding::NullTerminate: {
      std::size_t i = 0;
      while (i < n && bytes[i] != 0) ++i;
      n = i;
      break;
    }
    case StringPadding::NullPad:
      while (n > 0 && bytes[n - 1] == 0) --n;
      break;
    case StringPadding::SpacePad:
      while (n > 0 && bytes[n - 1] == ' ') --n;
      break;
  }
  auto kept = bytes.first(n);
  if (auto d = utf8_error_description(kept); !d.empty())
    return std::unexpected(invalid_data("invalid string data: " + d));
  return std::string(kept.begin(), kept.end());
}

Result<std::string> decode_vlen_string(std::span<const std::uint8_t> bytes) {
  return decode_fixed_string(bytes, StringPadding::NullTerminate);
}

Result<std::string> vlen_string_from_reference(std::span<const std::uint8_t> reference, const StorageBackend& storage,
                                               std::uint8_t o, std::uint8_t l, StringPadding padding) {
  TESSOR_ASSIGN_OR_RETURN(auto ref, parse_ref(reference, o));
  if (ref.index == 0 || is_undefined_address(ref.address, o)) return std::string{};
  TESSOR_ASSIGN_OR_RETURN(auto c, read_global_heap_collection(storage, ref.address, l));
  const auto* obj = find_global_heap_object(c, ref.index);
  if (!obj) {
    return std::unexpected(
        invalid_data(fmt::format("global heap collection at {} has no object {}", ref.address, ref.index)));
  }
  return decode_fixed_string(obj->data, padding);
}

Result<std::string> attribute_read_string(const Hdf5Attribute& a) {
  TESSOR_TRY(check_datatype_readable(a.datatype));
  if (const auto* s = std::get_if<String>(&a.datatype.v)) {
    if (!s->size.variable) {
      const std::uint64_t n = std::min<std::uint64_t>(s->size.fixed, a.data.size());
      return decode_fixed_string(std::span<const std::uint8_t>(a.data).first(n), s->padding);
    }
    return decode_fixed_string(a.data, s->padding);
  }
  if (is_vlen_byte_string(a.datatype)) {
    if (a.unresolved) return std::unexpected(*a.unresolved);
    if (attribute_element_count(a) != 1) {
      return std::unexpected(invalid_data(
          fmt::format("attribute '{}' holds {} variable-length strings, not one", a.name, attribute_element_count(a))));
    }
    return decode_vlen_string(a.data);
  }
  return std::unexpected(type_mismatch("String", fmt_datatype_debug(a.datatype)));
}

Result<std::vector<std::string>> attribute_read_vlen_strings(const Hdf5Attribute& a, const StorageBackend& storage,
                                                             std::uint8_t o, std::uint8_t l) {
  TESSOR_TRY(check_datatype_readable(a.datatype));
  const auto* s = std::get_if<String>(&a.datatype.v);
  const bool vlen_string = s && s->size.variable;
  if (!vlen_string && !is_vlen_byte_string(a.datatype)) {
    return std::unexpected(type_mismatch("variable-length string", fmt_datatype_debug(a.datatype)));
  }
  const std::uint64_t n = attribute_element_count(a);
  std::vector<std::string> out;
  if (n == 0) return out;
  if (a.unresolved) return std::unexpected(*a.unresolved);
  const std::uint64_t ref = 4 + std::uint64_t{o} + 4;
  if (a.vlen_resolved) {
    TESSOR_ASSIGN_OR_RETURN(auto t, decode_vlen_string(a.data));
    out.push_back(std::move(t));
    return out;
  }
  if (a.data.size() / ref < n) {
    return std::unexpected(
        invalid_data(fmt::format("attribute data too short: need {} bytes, have {}", n * ref, a.data.size())));
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    auto one = std::span<const std::uint8_t>(a.data).subspan(i * ref, ref);
    if (vlen_string) {
      TESSOR_ASSIGN_OR_RETURN(auto t, vlen_string_from_reference(one, storage, o, l, s->padding));
      out.push_back(std::move(t));
      continue;
    }
    auto bytes = resolve_vlen_value(one, storage, o, l);
    if (!bytes) {
      return std::unexpected(
          invalid_data(fmt::format("attribute '{}': variable-length string cannot be resolved", a.name)));
    }
    TESSOR_ASSIGN_OR_RETURN(auto t, decode_vlen_string(*bytes));
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<std::string>> attribute_read_string_array(const Hdf5Attribute& a) {
  TESSOR_TRY(check_datatype_readable(a.datatype));
  const auto* s = std::get_if<String>(&a.datatype.v);
  if (!s || s->size.variable) return std::unexpected(type_mismatch("String array", fmt_datatype_debug(a.datatype)));
  const std::uint64_t n = attribute_element_count(a);
  const std::uint64_t len = s->size.fixed;
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (len == 0 || i * len >= a.data.size()) break;
    const std::uint64_t end = std::min<std::uint64_t>((i + 1) * len, a.data.size());
    TESSOR_ASSIGN_OR_RETURN(
        auto t, decode_fixed_string(std::span<const std::uint8_t>(a.data).subspan(i * len, end - i * len), s->padding));
    out.push_back(std::move(t));
  }
  return out;
}

#define LAYRA_INST(T)                                                                                            \
  template Result<T> decode_attribute_element<T>(const Datatype&, std::span<const std::uint8_t>, std::uint64_t); \
  template Result<std::vector<T>> attribute_read_values<T>(const Hdf5Attribute&);
LAYRA_FOR_EACH_ELEMENT_TYPE(LAYRA_INST)
#undef LAYRA_INST

namespace {

template <class T>
Result<double> single_value(const Hdf5Attribute& a) {
  TESSOR_ASSIGN_OR_RETURN(auto v, attribute_read_values<T>(a));
  if (v.size() != 1) return std::unexpected(type_mismatch("scalar", fmt::format("{} elements", v.size())));
  return static_cast<double>(v[0]);
}

template <class T>
Result<double> first_value(const Hdf5Attribute& a) {
  TESSOR_TRY(check_datatype_readable(a.datatype));
  TESSOR_ASSIGN_OR_RETURN(auto v, decode_attribute_element<T>(a.datatype, a.data, 0));
  return static_cast<double>(v);
}

// read.template operator()<T>() for the element type T of a numeric
// attribute: fixed-point of 1, 2, 4 or 8 bytes, floating-point of 4 or 8.
template <class Read>
Result<double> with_numeric_element(const Hdf5Attribute& a, Read&& read) {
  if (const auto* f = std::get_if<FloatingPoint>(&a.datatype.v)) {
    if (f->size == 8) return read.template operator()<double>();
    if (f->size == 4) return read.template operator()<float>();
    return std::unexpected(type_mismatch("f32 or f64", fmt_datatype_debug(a.datatype)));
  }
  if (const auto* i = std::get_if<FixedPoint>(&a.datatype.v)) {
    switch (i->size) {
      case 1:
        return i->is_signed ? read.template operator()<std::int8_t>() : read.template operator()<std::uint8_t>();
      case 2:
        return i->is_signed ? read.template operator()<std::int16_t>() : read.template operator()<std::uint16_t>();
      case 4:
        return i->is_signed ? read.template operator()<std::int32_t>() : read.template operator()<std::uint32_t>();
      case 8:
        return i->is_signed ? read.template operator()<std::int64_t>() : read.template operator()<std::uint64_t>();
      default:
        break;
    }
  }
  return std::unexpected(type_mismatch("numeric", fmt_datatype_debug(a.datatype)));
}

}  // namespace

Result<double> attribute_as_f64(const Hdf5Attribute& a) {
  if (const auto n = attribute_element_count(a); n != 1)
    return std::unexpected(type_mismatch("scalar", fmt::format("{} elements", n)));
  return with_numeric_element(a, [&]<class T>() { return single_value<T>(a); });
}

Result<double> read_f64(const Hdf5Attribute& a) {
  return with_numeric_element(a, [&]<class T>() -> Result<double> {
    if (attribute_element_count(a) == 0)
      return std::unexpected(invalid_data(fmt::format("attribute '{}' holds no value", a.name)));
    return first_value<T>(a);
  });
}

}  // namespace layra
