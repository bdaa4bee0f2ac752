/*
 * Converts field selectors and grid projections to and from JSON. Selectors pass through an
 * in-memory json::Value, whereas projections are read from and written to a stream. Selector
 * enumerations are stored as a bare name or as an object whose single key holds the payload;
 * read_enum separates the two forms, and the functions above it look up the name and check the
 * payload against the kind. The first failure ends a read and is returned, so a partly filled
 * result does not reach the caller.
 */
#include "skarvel/selector_json.hpp"

#include <limits>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "skarvel/json_record.hpp"

namespace skarvel {
namespace {

using json::Value;
template <class T>
using Result = std::expected<T, json::Error>;

json::Error fail(std::string description) { return json::Error{std::move(description), 0, 0}; }

// What a value is, in type errors.
std::string found_text(const Value& v) {
  // Each accessor is dereferenced only under its own kind, so the optional or pointer it returns
  // is known to hold a value.
  switch (v.kind()) {
    case Value::Kind::Null:
      return "unit value";
    case Value::Kind::Bool:
      return std::string("boolean `") + (*v.as_bool() ? "true" : "false") + "`";
    case Value::Kind::U64:
      return "integer `" + std::to_string(*v.as_u64()) + "`";
    case Value::Kind::I64:
      return "integer `" + std::to_string(*v.as_i64()) + "`";
    case Value::Kind::F64:
      return "floating point `" + base::num::json_ryu(*v.as_f64()) + "`";
    case Value::Kind::String:
      return "string " + base::debug_quote(*v.as_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

// Used when the JSON kind itself is wrong; a number of the right kind but outside its range gets
// an "invalid value" text from int_in instead.
json::Error invalid_type(const Value& v, std::string_view expected) {
  return fail("invalid type: " + found_text(v) + ", expected " + std::string(expected));
}

// An integer value within [lo, hi]; `expected` names the type ("u16").
Result<std::int64_t> int_in(const Value& v, std::int64_t lo, std::int64_t hi, std::string_view expected) {
  // Unsigned and signed integers are separate kinds and need separate tests. A floating-point
  // number matches neither and ends as a type error, even if it has no fraction.
  if (v.kind() == Value::Kind::U64) {
    const std::uint64_t u = *v.as_u64();
    // The comparison is made in unsigned arithmetic, so hi must be known to be non-negative before
    // its cast. For a u16, 65535 passes and 70000 fails; for an i64, anything above the signed
    // maximum fails before it could wrap in the cast.
    if (hi >= 0 && u <= static_cast<std::uint64_t>(hi) && lo <= 0) return static_cast<std::int64_t>(u);
    return std::unexpected(
        fail("invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(expected)));
  }
  if (v.kind() == Value::Kind::I64) {
    const std::int64_t i = *v.as_i64();
    if (i >= lo && i <= hi) return i;
    return std::unexpected(
        fail("invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(expected)));
  }
  return std::unexpected(invalid_type(v, expected));
}

// int_in has already limited the number to 0..65535, so the narrowing cast loses nothing.
Result<std::uint16_t> read_u16(const Value& v) {
  TESSOR_ASSIGN_OR_RETURN(auto r, int_in(v, 0, 65535, "u16"));
  return static_cast<std::uint16_t>(r);
}
Result<std::uint8_t> read_u8(const Value& v) {
  TESSOR_ASSIGN_OR_RETURN(auto r, int_in(v, 0, 255, "u8"));
  return static_cast<std::uint8_t>(r);
}
// Null is a successful read of an empty optional, which is different from the error state of
// Result. The full int64 range is allowed, so only unsigned values above its maximum are refused
// for size.
Result<std::optional<std::int64_t>> read_opt_i64(const Value& v) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  TESSOR_ASSIGN_OR_RETURN(
      auto r, int_in(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64"));
  return std::optional<std::int64_t>{r};
}
// Null means no value; anything else must pass the 0..255 check of read_u8.
Result<std::optional<std::uint8_t>> read_opt_u8(const Value& v) {
  if (v.is_null()) return std::optional<std::uint8_t>{};
  TESSOR_ASSIGN_OR_RETURN(auto r, read_u8(v));
  return std::optional<std::uint8_t>{r};
}

// An enumeration value: a variant name, or a one-key object {name: payload}.
struct EnumValue {
  std::string name;
  // Points into the Value passed to read_enum and owns nothing, so that Value must outlive this
  // object.
  const Value* payload = nullptr;  // null for the bare-string form
};

// Only the outer form is checked here. Whether the name exists and whether its kind wants a
// payload is left to the caller.
Result<EnumValue> read_enum(const Value& v) {
  if (const auto* s = v.as_string()) return EnumValue{*s, nullptr};
  if (const auto* o = v.as_object()) {
    // An empty object has no name to take and one with two keys would be ambiguous, so both are
    // refused.
    if (o->size() != 1) return std::unexpected(fail("invalid value: map, expected map with a single key"));
    return EnumValue{o->begin()->first, &o->begin()->second};
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

template <std::size_t N>
std::vector<std::string_view> names_of(const std::array<std::string_view, N>& a) {
  return {a.begin(), a.end()};
}

// For variants without data: both "Surface" and {"Surface": null} pass, while {"Surface": 5} is a
// type error.
Result<void> unit_payload(const EnumValue& e) {
  if (e.payload && !e.payload->is_null()) return std::unexpected(invalid_type(*e.payload, "unit"));
  return {};
}

// The name is looked up before the payload is checked, so an unknown name is reported as such
// whatever comes with it.
Result<CanonicalField> read_field(const Value& v) {
  TESSOR_ASSIGN_OR_RETURN(auto e, read_enum(v));
  auto f = canonical_field_from_name(e.name);
  if (!f) {
    // The list of valid names is built only on failure, in enum order, for the error text.
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < kCanonicalFieldCount; ++i)
      names.push_back(canonical_field_name(static_cast<CanonicalField>(i)));
    return std::unexpected(fail(jsonrec::unknown_variant_text(e.name, names)));
  }
  TESSOR_TRY(unit_payload(e));
  return *f;
}

// Reads an object-only record from a value: members by name, unknown ones
// ignored, required ones reported missing in declaration order.
Result<void> read_value_object(const Value& v, std::string_view expected, std::span<const jsonrec::Field> fields,
                               const std::function<Result<void>(std::size_t, const Value&)>& read) {
  const auto* o = v.as_object();
  if (!o) return std::unexpected(invalid_type(v, expected));
  // Records which declared fields occurred, by their index in fields; the required check after the
  // loop depends on it.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [k, val] : *o) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The callback gets the index in the declared list, not the position in the JSON, so the
      // order of members in the input does not affect where a value is stored.
      if (fields[i].name == k) {
        seen[i] = true;
        TESSOR_TRY(read(i, val));
      }
    }
  }
  // Runs after all members are read, so a bad value in a present field is reported ahead of a
  // missing one. An optional field that is missing causes no callback and keeps the caller's
  // initial value.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      return std::unexpected(fail("missing field `" + std::string(fields[i].name) + "`"));
  }
  return {};
}

// Three shapes are accepted, depending on the kind: "Surface", {"IsobaricHpa": 500}, and
// {"HeightAboveGroundLayerMeters": {"bottom_m": 0, "top_m": 6000}}.
Result<VerticalSelector> read_vertical(const Value& v) {
  TESSOR_ASSIGN_OR_RETURN(auto e, read_enum(v));
  auto k = vertical_kind_from_name(e.name);
  if (!k) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < kVerticalKindCount; ++i)
      names.push_back(vertical_kind_name(static_cast<VerticalKind>(i)));
    return std::unexpected(fail(jsonrec::unknown_variant_text(e.name, names)));
  }
  // Both numbers start at 0, so kinds that do not use value or top_m leave them at a fixed number.
  // hash_value mixes both for every kind, so stray values there would change the hash.
  VerticalSelector out{*k, 0, 0};
  if (!vertical_kind_has_payload(*k)) {
    TESSOR_TRY(unit_payload(e));
    return out;
  }
  if (*k == VerticalKind::HeightAboveGroundLayerMeters) {
    // The bare-string form has a null payload, so this test must come before the payload is
    // dereferenced.
    if (!e.payload) return std::unexpected(fail("invalid type: unit variant, expected struct variant"));
    if (!e.payload->as_object()) return std::unexpected(invalid_type(*e.payload, "struct variant"));
    // The callback below relies on this order: index 0, bottom_m, goes to value and index 1 goes
    // to top_m.
    static constexpr jsonrec::Field kLayer[] = {{"bottom_m", true}, {"top_m", true}};
    TESSOR_TRY(
        read_value_object(*e.payload, "struct variant", kLayer, [&](std::size_t i, const Value& f) -> Result<void> {
          TESSOR_ASSIGN_OR_RETURN(auto n, read_u16(f));
          (i == 0 ? out.value : out.top_m) = n;
          return {};
        }));
    return out;
  }
  if (!e.payload) return std::unexpected(fail("invalid type: unit variant, expected newtype variant"));
  TESSOR_ASSIGN_OR_RETURN(auto n, read_u16(*e.payload));
  out.value = n;
  return out;
}

// Reads either an array of exactly three elements or an object in which members may be left out.
// [1, 25000, null] and {"probability_type": 1, "lower_limit_milli": 25000} give the same
// selection.
Result<ProbabilitySelection> read_probability(const Value& v) {
  ProbabilitySelection s;
  static constexpr std::string_view kExpected = "struct ProbabilitySelection";
  // Shared by both forms, so array positions and the order of kFields must agree: 0 is the type, 1
  // the lower limit and 2 the upper limit.
  auto put = [&](std::size_t i, const Value& f) -> Result<void> {
    if (i == 0) {
      TESSOR_ASSIGN_OR_RETURN(auto t, read_opt_u8(f));
      s.probability_type = t;
      return {};
    }
    TESSOR_ASSIGN_OR_RETURN(auto l, read_opt_i64(f));
    (i == 1 ? s.lower_limit_milli : s.upper_limit_milli) = l;
    return {};
  };
  if (const auto* a = v.as_array()) {
    // The array form cannot leave off trailing elements; an absent limit has to be written as
    // null.
    if (a->size() < 3) {
      return std::unexpected(fail("invalid length " + std::to_string(a->size()) + ", expected " +
                                  std::string(kExpected) + " with 3 elements"));
    }
    if (a->size() > 3) {
      return std::unexpected(
          fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array"));
    }
    for (std::size_t i = 0; i < 3; ++i) {
      TESSOR_TRY(put(i, (*a)[i]));
    }
    return s;
  }
  // All three are optional, so an empty object yields a selection with nothing set.
  static constexpr jsonrec::Field kFields[] = {
      {"probability_type", false}, {"lower_limit_milli", false}, {"upper_limit_milli", false}};
  TESSOR_TRY(read_value_object(v, kExpected, kFields, put));
  return s;
}

// Percentile and probability need a payload, as in {"percentile": 10}; the other kinds take a bare
// name or a null payload.
Result<ProductSelector> read_product(const Value& v) {
  TESSOR_ASSIGN_OR_RETURN(auto e, read_enum(v));
  auto k = product_kind_from_name(e.name);
  if (!k) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < kProductKindCount; ++i) names.push_back(product_kind_name(static_cast<ProductKind>(i)));
    return std::unexpected(fail(jsonrec::unknown_variant_text(e.name, names)));
  }
  if (*k == ProductKind::Percentile) {
    if (!e.payload) return std::unexpected(fail("invalid type: unit variant, expected newtype variant"));
    // Checked only as a u8, so the accepted numbers here are 0 to 255.
    TESSOR_ASSIGN_OR_RETURN(auto p, read_u8(*e.payload));
    return ProductSelector::of_percentile(p);
  }
  if (*k == ProductKind::Probability) {
    if (!e.payload) return std::unexpected(fail("invalid type: unit variant, expected newtype variant"));
    TESSOR_ASSIGN_OR_RETURN(auto p, read_probability(*e.payload));
    return ProductSelector::of_probability(p);
  }
  // Also covers an explicit "default", which means the same as leaving the product out of the
  // selector.
  TESSOR_TRY(unit_payload(e));
  return ProductSelector::make(*k);
}

// Absence becomes JSON null, which read_opt_i64 turns back into an empty optional.
Value opt_value(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); }

}  // namespace

// Writes the object form that deserialize_field_selector reads. Temperature at 500 hPa with the
// default product gives {"field": "Temperature", "vertical": {"IsobaricHpa": 500}}.
json::Value selector_to_json(const FieldSelector& s) {
  Value::Object o;
  o.emplace("field", Value(canonical_field_name(s.field)));
  const VerticalSelector& v = s.vertical;
  // Uses the same predicate as read_vertical, so writer and reader agree on which kinds are bare
  // names.
  if (!vertical_kind_has_payload(v.kind)) {
    o.emplace("vertical", Value(vertical_kind_name(v.kind)));
  } else {
    Value::Object vo;
    if (v.kind == VerticalKind::HeightAboveGroundLayerMeters) {
      Value::Object layer;
      // The value member holds the bottom of a layer, under a different name than in the JSON.
      layer.emplace("bottom_m", Value(static_cast<std::uint64_t>(v.value)));
      layer.emplace("top_m", Value(static_cast<std::uint64_t>(v.top_m)));
      vo.emplace(std::string(vertical_kind_name(v.kind)), Value(std::move(layer)));
    } else {
      vo.emplace(std::string(vertical_kind_name(v.kind)), Value(static_cast<std::uint64_t>(v.value)));
    }
    o.emplace("vertical", Value(std::move(vo)));
  }
  const ProductSelector& p = s.product;
  // The default product is left out, which works because the reader treats product as optional.
  if (!p.is_default()) {
    if (p.kind == ProductKind::Percentile) {
      Value::Object po;
      po.emplace("percentile", Value(static_cast<std::uint64_t>(p.percentile)));
      o.emplace("product", Value(std::move(po)));
    } else if (p.kind == ProductKind::Probability) {
      Value::Object prob;
      // All three members are written, with null for the absent ones, so the stored object has the
      // same members for each probability product.
      prob.emplace("probability_type", p.probability.probability_type
                                           ? Value(static_cast<std::uint64_t>(*p.probability.probability_type))
                                           : Value());
      prob.emplace("lower_limit_milli", opt_value(p.probability.lower_limit_milli));
      prob.emplace("upper_limit_milli", opt_value(p.probability.upper_limit_milli));
      Value::Object po;
      po.emplace("probability", Value(std::move(prob)));
      o.emplace("product", Value(std::move(po)));
    } else {
      o.emplace("product", Value(product_kind_name(p.kind)));
    }
  }
  return Value(std::move(o));
}

// Accepts an object, or an array in the order field, vertical, product. ["Temperature", "Surface"]
// is enough; without a third element the product keeps its initial value.
std::expected<FieldSelector, json::Error> deserialize_field_selector(const json::Value& v) {
  FieldSelector s;
  auto put = [&](std::size_t i, const Value& f) -> Result<void> {
    if (i == 0) {
      TESSOR_ASSIGN_OR_RETURN(auto r, read_field(f));
      s.field = r;
    } else if (i == 1) {
      TESSOR_ASSIGN_OR_RETURN(auto r, read_vertical(f));
      s.vertical = r;
    } else {
      TESSOR_ASSIGN_OR_RETURN(auto r, read_product(f));
      s.product = r;
    }
    return {};
  };
  // The length is checked before any element is read, so a wrong length is reported ahead of a bad
  // element.
  if (const auto* a = v.as_array()) {
    if (a->size() < 2) {
      return std::unexpected(
          fail("invalid length " + std::to_string(a->size()) + ", expected struct FieldSelector with 3 elements"));
    }
    if (a->size() > 3) {
      return std::unexpected(
          fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array"));
    }
    for (std::size_t i = 0; i < a->size(); ++i) {
      TESSOR_TRY(put(i, (*a)[i]));
    }
    return s;
  }
  // The order has to match the indices tested in put, because both forms share that callback.
  static constexpr jsonrec::Field kFields[] = {{"field", true}, {"vertical", true}, {"product", false}};
  TESSOR_TRY(read_value_object(v, "struct FieldSelector", kFields, put));
  return s;
}

// The table must list its names in the order of the GridProjection alternatives, since the
// variant's index selects the entry.
std::string_view projection_stored_name(const GridProjection& p) noexcept { return kProjectionStoredNames[p.index()]; }

// Returns the variant index, which parse_grid_projection and read_projection_body switch on. The
// error is plain text, which the caller wraps into a json::Error through the reader.
std::expected<std::size_t, std::string> grid_projection_variant(std::string_view name) {
  for (std::size_t i = 0; i < kProjectionStoredNames.size(); ++i) {
    if (kProjectionStoredNames[i] == name) return i;
  }
  return std::unexpected(jsonrec::unknown_variant_text(name, kProjectionStoredNames));
}

// Writes one of three shapes: null for no projection, a bare string for Geographic, and otherwise
// an object with the projection's name as its single key and the parameters in an inner object.
// parse_grid_projection accepts all three.
void write_grid_projection(json::Writer& w, const std::optional<GridProjection>& p) {
  if (!p) {
    w.null();
    return;
  }
  if (std::holds_alternative<Geographic>(*p)) {
    w.string("geographic");
    return;
  }
  // Two objects are opened here, and the two end_object calls at the bottom close them; a branch
  // between them may only add key and value pairs.
  w.begin_object();
  w.key(projection_stored_name(*p));
  w.begin_object();
  if (const auto* l = std::get_if<LambertConformal>(&*p)) {
    w.key("standard_parallel_1_deg");
    w.f64(l->standard_parallel_1_deg);
    w.key("standard_parallel_2_deg");
    w.f64(l->standard_parallel_2_deg);
    w.key("central_meridian_deg");
    w.f64(l->central_meridian_deg);
  } else if (const auto* s = std::get_if<PolarStereographic>(&*p)) {
    w.key("true_latitude_deg");
    w.f64(s->true_latitude_deg);
    w.key("central_meridian_deg");
    w.f64(s->central_meridian_deg);
    w.key("south_pole_on_projection_plane");
    w.boolean(s->south_pole_on_projection_plane);
  } else if (const auto* m = std::get_if<Mercator>(&*p)) {
    w.key("latitude_of_true_scale_deg");
    w.f64(m->latitude_of_true_scale_deg);
    w.key("central_meridian_deg");
    w.f64(m->central_meridian_deg);
  } else if (const auto* o = std::get_if<OtherProjection>(&*p)) {
    w.key("template");
    // The JSON member is called template, whereas the struct member is template_number.
    w.u64(o->template_number);
  }
  w.end_object();
  w.end_object();
}

namespace {

// variant is an index from grid_projection_variant, and the case numbers depend on the order of
// that name table. The caller handles index 0 itself. Each case fills a local struct through the
// callback and returns it only if the whole record was read.
Result<GridProjection> read_projection_body(json::Reader& r, std::size_t variant) {
  switch (variant) {
    case 1: {
      LambertConformal l;
      // Position in this list decides the index the callback receives, so reordering it would swap
      // the parallels and the meridian without any error.
      static constexpr jsonrec::Field kFields[] = {
          {"standard_parallel_1_deg"}, {"standard_parallel_2_deg"}, {"central_meridian_deg"}};
      TESSOR_TRY(jsonrec::read_record(
          r, "struct variant GridProjection::LambertConformal", kFields,
          [&](std::size_t i, json::Reader& rr) -> Result<void> {
            TESSOR_ASSIGN_OR_RETURN(auto f, rr.read_f64());
            (i == 0 ? l.standard_parallel_1_deg : i == 1 ? l.standard_parallel_2_deg : l.central_meridian_deg) = f;
            return {};
          }));
      return l;
    }
    case 2: {
      PolarStereographic s;
      static constexpr jsonrec::Field kFields[] = {
          {"true_latitude_deg"}, {"central_meridian_deg"}, {"south_pole_on_projection_plane"}};
      TESSOR_TRY(jsonrec::read_record(r, "struct variant GridProjection::PolarStereographic", kFields,
                                      [&](std::size_t i, json::Reader& rr) -> Result<void> {
                                        // The flag is the only boolean in the record and must be
                                        // taken before the number read below, which would
                                        // otherwise be tried on it.
                                        if (i == 2) {
                                          TESSOR_ASSIGN_OR_RETURN(auto b, rr.read_bool());
                                          s.south_pole_on_projection_plane = b;
                                          return {};
                                        }
                                        TESSOR_ASSIGN_OR_RETURN(auto f, rr.read_f64());
                                        (i == 0 ? s.true_latitude_deg : s.central_meridian_deg) = f;
                                        return {};
                                      }));
      return s;
    }
    case 3: {
      Mercator m;
      static constexpr jsonrec::Field kFields[] = {{"latitude_of_true_scale_deg"}, {"central_meridian_deg"}};
      TESSOR_TRY(jsonrec::read_record(r, "struct variant GridProjection::Mercator", kFields,
                                      [&](std::size_t i, json::Reader& rr) -> Result<void> {
                                        TESSOR_ASSIGN_OR_RETURN(auto f, rr.read_f64());
                                        (i == 0 ? m.latitude_of_true_scale_deg : m.central_meridian_deg) = f;
                                        return {};
                                      }));
      return m;
    }
    // Takes every index not listed above, so a new projection type needs its own case or it would
    // be read as a template number.
    default: {
      OtherProjection o;
      static constexpr jsonrec::Field kFields[] = {{"template"}};
      TESSOR_TRY(jsonrec::read_record(r, "struct variant GridProjection::Other", kFields,
                                      [&](std::size_t, json::Reader& rr) -> Result<void> {
                                        // The reader is given 65535 as the upper bound, so the
                                        // cast to 16 bits loses nothing.
                                        TESSOR_ASSIGN_OR_RETURN(auto t, rr.read_unsigned(65535, "u16"));
                                        o.template_number = static_cast<std::uint16_t>(t);
                                        return {};
                                      }));
      return o;
    }
  }
}

}  // namespace

// The first character after white space picks the form: n for null, a quote for a bare name, a
// brace for an object. Anything else, such as a number or an array, is refused. A successful
// result holding an empty optional means that the JSON was null.
std::expected<std::optional<GridProjection>, json::Error> parse_grid_projection(json::Reader& r) {
  using Out = std::optional<GridProjection>;
  const auto next = r.peek_ws();
  if (!next) return std::unexpected(r.peek_error(std::string(json::text::kEofValue)));
  if (*next == 'n') {
    TESSOR_ASSIGN_OR_RETURN(auto n, r.take_null());
    // An n that does not begin a real null falls through to the error below.
    if (n) return Out{};
    return std::unexpected(r.peek_error(std::string(json::text::kExpectedValue)));
  }
  if (*next == '"') {
    TESSOR_ASSIGN_OR_RETURN(auto s, r.read_string());
    auto v = grid_projection_variant(s);
    if (!v) return std::unexpected(r.error(v.error()));
    // Only variant 0 has no parameters, so the bare name of any other projection lacks its body
    // and is an error.
    if (*v != 0) return std::unexpected(r.error("invalid type: unit variant, expected struct variant"));
    return Out{Geographic{}};
  }
  if (*next != '{') return std::unexpected(r.peek_error(std::string(json::text::kExpectedValue)));
  TESSOR_TRY(r.begin_object("enum GridProjection"));
  bool first = true;
  std::string key;
  TESSOR_ASSIGN_OR_RETURN(auto more, r.next_key(first, key));
  // An empty object names no projection.
  if (!more) return std::unexpected(r.peek_error(std::string(json::text::kExpectedValue)));
  auto v = grid_projection_variant(key);
  if (!v) return std::unexpected(r.error(v.error()));
  TESSOR_TRY(r.colon());
  // Starting with Geographic means that the variant 0 branch only has to consume the null; the
  // other branch overwrites p.
  GridProjection p = Geographic{};
  if (*v == 0) {
    TESSOR_ASSIGN_OR_RETURN(auto n, r.take_null());
    if (!n) return std::unexpected(r.invalid_type("unit"));
  } else {
    TESSOR_ASSIGN_OR_RETURN(auto body, read_projection_body(r, *v));
    p = body;
  }
  // Just one key is allowed, so only a closing brace may follow the body. A comma that would begin
  // a second member is refused here, and input that ends early gets its own message.
  const auto close = r.peek_ws();
  if (!close || *close != '}') {
    if (!close) return std::unexpected(r.peek_error(std::string(json::text::kEofObject)));
    return std::unexpected(r.peek_error(std::string(json::text::kExpectedValue)));
  }
  // The brace was only peeked at, so the reader still has to be taken past the last member before
  // the object is ended. The returned flag is not tested, because the check above has ruled out
  // another key.
  TESSOR_ASSIGN_OR_RETURN(more, r.next_key(first, key));
  TESSOR_TRY(r.end_object());
  return Out{p};
}

// Returns a copy of the text under "derived", not just a yes or no. A value that is not an object,
// a missing member and a member that is not a string all give nullopt.
std::optional<std::string> variable_is_derived(const json::Value& selector) {
  const auto* o = selector.as_object();
  if (!o) return std::nullopt;
  auto it = o->find("derived");
  if (it == o->end()) return std::nullopt;
  if (const auto* s = it->second.as_string()) return *s;
  return std::nullopt;
}

}  // namespace skarvel
