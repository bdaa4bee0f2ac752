/*
 * Renders inventory and dump records as compact JSON text, and turns NetCDF attribute values and
 * type kinds into the forms used there. The two document writers emit their keys in a fixed order
 * and share small helpers for the metadata mode and for lists. Optional fields that hold no value
 * are left out instead of being written as null, so a reader must treat an absent key as "not
 * known" or "not applied".
 */
#include "sk_netcdf/records.hpp"

#include <type_traits>

#include "json/writer.hpp"

namespace sk_netcdf {

namespace {

// The 64-bit integers keep their own type because a double is exact only up to 2^53:
// 9007199254740993 would turn into 9007199254740992. Narrower integers and floats fit a double
// without loss.
template <class T>
json::Value element(T v) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return json::Value(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return json::Value(v);
  } else {
    return json::Value(static_cast<double>(v));
  }
}

}  // namespace

// The visitor picks the JSON form from the type the variant holds: text becomes a string, and
// lists become a scalar or an array depending on their length.
json::Value attribute_value_json(const varlume::NcAttributeValue& value) {
  return std::visit(
      [](const auto& list) -> json::Value {
        using L = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<L, std::string>) {
          return json::Value(list);
        } else if constexpr (std::is_same_v<L, std::vector<std::string>>) {
          // A list of one string is written as the bare string; an empty list still becomes an
          // empty array.
          if (list.size() == 1) return json::Value(list[0]);
          json::Value::Array a;
          a.reserve(list.size());
          for (const auto& s : list) a.emplace_back(s);
          return json::Value(std::move(a));
        } else {
          // Numbers follow the same rule: a list holding only 3 becomes 3, while 3 and 4 become an
          // array of two. The length of a one-element attribute is therefore not visible in the
          // output.
          if (list.size() == 1) return element(list[0]);
          json::Value::Array a;
          a.reserve(list.size());
          for (auto v : list) a.push_back(element(v));
          return json::Value(std::move(a));
        }
      },
      value);
}

namespace {

// The ambiguity flag is written in both modes, while the strict error appears only when the strict
// attempt failed and its message was kept.
void write_mode(json::Writer& w, const MetadataModeRecord& m) {
  w.begin_object();
  w.key("mode");
  w.string(m.mode);
  if (m.strict_error) {
    w.key("strict_error");
    w.string(*m.strict_error);
  }
  w.key("dimension_lengths_ambiguous");
  w.boolean(m.dimension_lengths_ambiguous);
  w.end_object();
}

void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

void write_u64s(json::Writer& w, const std::vector<std::uint64_t>& list) {
  w.begin_array();
  for (auto v : list) w.u64(v);
  w.end_array();
}

// Must be called inside an open object. A value of 0 is still written; only an absent one drops
// the key.
void write_optional_f64(json::Writer& w, std::string_view key, const std::optional<double>& v) {
  if (!v) return;
  w.key(key);
  w.f64(*v);
}

}  // namespace

json::Value attributes_to_json(const std::vector<varlume::NcAttribute>& attributes) {
  return attributes_object(attributes);
}

std::string_view element_type_name(varlume::NcTypeKind kind) {
  using K = varlume::NcTypeKind;
  // The switch has no default, which lets a compiler warn when a new kind is added without a name
  // here.
  switch (kind) {
    case K::Byte:
      return "I8";
    case K::Char:
      return "Char";
    case K::Short:
      return "I16";
    case K::Int:
      return "I32";
    case K::Float:
      return "F32";
    case K::Double:
      return "F64";
    case K::UByte:
      return "U8";
    case K::UShort:
      return "U16";
    case K::UInt:
      return "U32";
    case K::Int64:
      return "I64";
    case K::UInt64:
      return "U64";
    case K::String:
      return "String";
    case K::Compound:
      return "Compound";
    case K::Opaque:
      return "Opaque";
    case K::Array:
      return "Array";
    case K::VLen:
      return "VLen";
  }
  // Reached only by a value outside the listed kinds, which then reads as a compound type.
  return "Compound";
}

// Each begin call needs its matching end before the text is taken, so a key added here must stay
// inside the object it belongs to.
std::string write_inventory(const InventoryDocument& doc) {
  json::Writer w(json::Layout::Compact, json::FloatForm::JsonRyu);
  w.begin_object();
  w.key("schema");
  w.string(kInventorySchema);
  w.key("format");
  w.string(doc.format);
  w.key("metadata");
  write_mode(w, doc.metadata);
  w.key("dimensions");
  w.begin_array();
  for (const auto& d : doc.dimensions) {
    w.begin_object();
    w.key("name");
    w.string(d.name);
    w.key("len");
    w.u64(d.len);
    w.key("unlimited");
    w.boolean(d.unlimited);
    w.end_object();
  }
  w.end_array();
  w.key("global_attributes");
  w.value(doc.global_attributes);
  w.key("variables");
  w.begin_array();
  for (const auto& v : doc.variables) {
    w.begin_object();
    w.key("name");
    w.string(v.name);
    w.key("dimensions");
    write_strings(w, v.dimensions);
    w.key("shape");
    write_u64s(w, v.shape);
    w.key("dtype");
    w.string(v.dtype);
    w.key("attributes");
    w.value(v.attributes);
    // The key is present only when true; its absence marks a variable that the file listed
    // normally.
    if (v.recovered_dimension_scale) {
      w.key("recovered_dimension_scale");
      w.boolean(true);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::string write_dump_metadata(const DumpMetadata& doc) {
  json::Writer w(json::Layout::Compact, json::FloatForm::JsonRyu);
  w.begin_object();
  w.key("schema");
  w.string(kDumpSchema);
  w.key("metadata");
  write_mode(w, doc.metadata);
  w.key("variables");
  w.begin_array();
  for (const auto& e : doc.variables) {
    w.begin_object();
    w.key("name");
    w.string(e.name);
    w.key("filename");
    w.string(e.filename);
    w.key("shape");
    write_u64s(w, e.shape);
    w.key("dimensions");
    write_strings(w, e.dimensions);
    w.key("dtype");
    w.string(e.dtype);
    if (e.units) {
      w.key("units");
      w.string(*e.units);
    }
    if (e.times) {
      w.key("times");
      write_strings(w, *e.times);
    }
    // This object is written even when the variable has none of the four optional numbers, since
    // the missing count and the applied flag are always reported.
    w.key("cf");
    w.begin_object();
    write_optional_f64(w, "scale_factor", e.cf.scale_factor);
    write_optional_f64(w, "add_offset", e.cf.add_offset);
    write_optional_f64(w, "fill_value", e.cf.fill_value);
    write_optional_f64(w, "missing_value", e.cf.missing_value);
    w.key("missing_count");
    w.u64(e.cf.missing_count);
    w.key("applied");
    w.boolean(e.cf.applied);
    w.end_object();
    // The pair is positional, scale first and offset second, so swapping the two calls would
    // change its meaning without breaking the JSON.
    if (e.unit_transform) {
      w.key("unit_transform");
      w.begin_array();
      w.f64(e.unit_transform->scale);
      w.f64(e.unit_transform->offset);
      w.end_array();
    }
    // Holds the kind of record convert_layer_water returns, present only for variables that carry
    // one.
    if (e.water_layer_conversion) {
      const auto& c = *e.water_layer_conversion;
      w.key("water_layer_conversion");
      w.begin_object();
      w.key("source_units");
      w.string(c.source_units);
      w.key("target_units");
      w.string(c.target_units);
      w.key("thickness_variable");
      w.string(c.thickness_variable);
      w.key("thickness_units");
      w.string(c.thickness_units);
      w.key("layer_dimension");
      w.string(c.layer_dimension);
      w.key("water_density_kg_m3");
      w.f64(c.water_density_kg_m3);
      // One thickness per layer, in the order of the layer dimension and already scaled to metres,
      // so it can differ from the numbers stored in the thickness variable.
      w.key("thickness_m");
      w.begin_array();
      for (double h : c.thickness_m) w.f64(h);
      w.end_array();
      w.end_object();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace sk_netcdf
