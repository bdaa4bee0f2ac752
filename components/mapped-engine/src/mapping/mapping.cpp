// Loading the mapping document and the accessors of its top-level keys,
// fields, target and derivations.
#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "mapped_engine/common/digests.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

// An unreadable file, or one over kDocumentByteBound, is refused as MissingInput. Faults in the
// content are refused as an invalid mapping by mapping_document_from_bytes, so the two kinds of
// failure stay apart for the caller.
Outcome<MappingDocument> load_mapping_document(const std::string& path) {
  auto bytes = read_file_text(path, kDocumentByteBound);
  if (!bytes)
    return std::unexpected(refuse(RefusalClass::MissingInput, "cannot read mapping " + path + ": " + bytes.error()));
  return mapping_document_from_bytes(path, *bytes);
}

// The checks run from JSON syntax to object root, schema and format, and the first failure is
// returned. Fields, target and derivations are not checked here: their accessors refuse them when
// they are asked for, so a loaded document can still hold a malformed field.
Outcome<MappingDocument> mapping_document_from_bytes(const std::string& path, std::string_view bytes) {
  MappingDocument doc;
  doc.path = path;
  // The digest covers the raw bytes, not the parsed tree, so a change in whitespace alone gives a
  // different digest.
  doc.sha256 = bytes_sha256_hex(bytes);
  auto root = parse_json_document(bytes);
  if (!root) return std::unexpected(refuse_mapping_invalid("mapping " + path + " is not JSON: " + root.error()));
  if (!root->as_object()) return std::unexpected(refuse_mapping_invalid("mapping " + path + " must be a JSON object"));
  // The root has to be in doc before the next step, because mapping_required_string looks the keys
  // up in doc.root.
  doc.root = std::move(*root);
  // The result is a view into text owned by doc.root, so the root must not change while schema is
  // in use.
  TESSOR_ASSIGN_OR_RETURN(auto schema, mapping_required_string(doc, "schema"));
  if (schema != kMappingSchema)
    return std::unexpected(refuse_mapping_invalid("mapping " + path + " declares schema " + base::debug_quote(schema) +
                                                  "; this engine implements " + std::string(kMappingSchema)));
  TESSOR_ASSIGN_OR_RETURN(auto format, mapping_required_string(doc, "format"));
  if (format != "netcdf" && format != "grib1" && format != "grib2")
    return std::unexpected(refuse_mapping_invalid("unsupported mapped source format " + base::debug_quote(format)));
  return doc;
}

// The returned view borrows from doc and is valid only while the document lives unchanged. A
// missing key and a value of another type give the same refusal; an empty string is accepted.
Outcome<std::string_view> mapping_required_string(const MappingDocument& doc, std::string_view key) {
  const auto* v = json_object_get(doc.root, key);
  const auto* s = v ? v->as_string() : nullptr;
  if (!s) return std::unexpected(refuse_mapping_invalid("mapping." + std::string(key) + " must be a string"));
  return std::string_view(*s);
}

// Names come back in the order in which the object stores them. An empty object gives an empty
// list, while a missing or non-object "fields" is refused. The names are copies and may outlive
// the document.
Outcome<std::vector<std::string>> mapping_fields_object(const MappingDocument& doc) {
  const auto* v = json_object_get(doc.root, "fields");
  const auto* o = v ? v->as_object() : nullptr;
  if (!o) return std::unexpected(refuse_mapping_invalid("mapping.fields must be an object"));
  std::vector<std::string> names;
  names.reserve(o->size());
  for (const auto& m : *o) names.push_back(m.first);
  return names;
}

// The MappingField holds a copy of the name but only a pointer to the node inside doc.root, so the
// document must outlive it. The field_ accessors below dereference that pointer without a test;
// the object check here is what lets them.
Outcome<MappingField> mapping_field_object(const MappingDocument& doc, std::string_view name) {
  const auto* v = json_object_get(doc.root, "fields");
  const auto* o = v ? v->as_object() : nullptr;
  // A missing, non-object or empty "fields" leaves this null, so it ends in the same refusal as an
  // unknown name.
  const OrderedJson* field = (o && !o->empty()) ? json_object_get(*v, name) : nullptr;
  if (!field || !field->as_object())
    return std::unexpected(refuse_mapping_invalid("mapping.fields." + std::string(name) + " must be an object"));
  return MappingField{std::string(name), field};
}

// Takes the names from mapping_fields_object and looks each one up again through
// mapping_field_object. One entry that is not an object makes the whole call fail; there is no
// partial list.
Outcome<std::vector<MappingField>> mapping_field_objects(const MappingDocument& doc) {
  TESSOR_ASSIGN_OR_RETURN(auto names, mapping_fields_object(doc));
  std::vector<MappingField> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    TESSOR_ASSIGN_OR_RETURN(auto f, mapping_field_object(doc, n));
    out.push_back(std::move(f));
  }
  return out;
}

// Returns the first entry whose name matches, as a pointer into doc. Null covers both a missing
// "derivations" array and an array with no match.
const OrderedJson* mapping_derivations_object(const MappingDocument& doc, std::string_view name) {
  const auto* v = json_object_get(doc.root, "derivations");
  const auto* a = v ? v->as_array() : nullptr;
  if (!a) return nullptr;
  for (const auto& e : *a) {
    // Entries that are not objects, or that have no string name, are passed over rather than
    // refused.
    if (!e.as_object()) continue;
    const auto* n = json_object_get(e, "name");
    const auto* s = n ? n->as_string() : nullptr;
    if (s && *s == name) return &e;
  }
  return nullptr;
}

Outcome<const OrderedJson*> mapping_target_section(const MappingDocument& doc) {
  const auto* v = json_object_get(doc.root, "target");
  if (!v || !v->as_object()) return std::unexpected(refuse_mapping_invalid("mapping.target must be an object"));
  return v;
}

// There are three results: an absent or null count gives an empty optional, a whole number gives
// its value, and anything else is refused. So 4 and 4.0 both give 4, while 4.5 and "4" are
// refused. The sign and size of the count are not checked here.
Outcome<std::optional<std::int64_t>> mapping_target_object(const MappingDocument& doc) {
  TESSOR_ASSIGN_OR_RETURN(auto target, mapping_target_section(doc));
  const auto* v = json_object_get_present(*target, "soil_layer_count");
  if (!v) return std::optional<std::int64_t>{};
  auto n = json_whole_number(*v);
  if (!n) return std::unexpected(refuse_mapping_invalid("mapping.target.soil_layer_count must be an integer"));
  return std::optional<std::int64_t>{*n};
}

// An element that is not an object skips the lookup and gets the same refusal as one without a
// string name.
Outcome<std::string> required_field_name(const OrderedJson& element) {
  const auto* n = element.as_object() ? json_object_get(element, "name") : nullptr;
  const auto* s = n ? n->as_string() : nullptr;
  if (!s) return std::unexpected(refuse_mapping_invalid("mapping.target.required_fields[].name must be a string"));
  return *s;
}

// Order and duplicates are kept as written, and an empty array gives an empty list. The first bad
// element fails the whole call.
Outcome<std::vector<std::string>> mapping_required_field_names(const MappingDocument& doc) {
  TESSOR_ASSIGN_OR_RETURN(auto target, mapping_target_section(doc));
  const auto* v = json_object_get(*target, "required_fields");
  const auto* a = v ? v->as_array() : nullptr;
  if (!a) return std::unexpected(refuse_mapping_invalid("mapping.target.required_fields must be an array"));
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const auto& e : *a) {
    TESSOR_ASSIGN_OR_RETURN(auto name, required_field_name(e));
    out.push_back(std::move(name));
  }
  return out;
}

namespace {

// Null means that the section is missing, is not an object, or lacks the key. The type of the
// value found is left to the caller to check.
const OrderedJson* sub_member(const MappingField& f, std::string_view section, std::string_view key) {
  const auto* s = json_object_get(*f.object, section);
  if (!s || !s->as_object()) return nullptr;
  return json_object_get(*s, key);
}

// A value of another type looks the same as an absent one, so the optional accessors built on this
// treat "provider": 5 as no provider.
const std::string* text_member(const MappingField& f, std::string_view key) {
  const auto* v = json_object_get(*f.object, key);
  return v ? v->as_string() : nullptr;
}

// Puts the field's path in front of the tail: for a field named t, "units.target must be a string"
// becomes "fields.t.units.target must be a string".
Refusal field_refusal(const MappingField& f, std::string_view tail) {
  return refuse_mapping_invalid("fields." + f.name + "." + std::string(tail));
}

}  // namespace

Outcome<std::string_view> field_units_target(const MappingField& f) {
  const auto* v = sub_member(f, "units", "target");
  const auto* s = v ? v->as_string() : nullptr;
  if (!s) return std::unexpected(field_refusal(f, "units.target must be a string"));
  return std::string_view(*s);
}

// A missing or non-numeric scale gives 1.0 instead of a refusal, in contrast to units.target. An
// explicit 0 is a number and is returned as 0, since the fallback applies only when there is no
// number.
double field_units_scale(const MappingField& f) {
  const auto* v = sub_member(f, "units", "scale");
  const auto n = v ? json_number(*v) : std::nullopt;
  return n.value_or(1.0);
}

double field_units_offset(const MappingField& f) {
  const auto* v = sub_member(f, "units", "offset");
  const auto n = v ? json_number(*v) : std::nullopt;
  return n.value_or(0.0);
}

// Only the type is checked; the text is returned without comparing it to a list of known kinds.
Outcome<std::string_view> field_missing_kind(const MappingField& f) {
  const auto* v = sub_member(f, "missing", "kind");
  const auto* s = v ? v->as_string() : nullptr;
  if (!s) return std::unexpected(field_refusal(f, "missing.kind must be a string"));
  return std::string_view(*s);
}

// There is no default here, so a missing or non-numeric value is a refusal.
Outcome<double> field_missing_value(const MappingField& f) {
  const auto* v = sub_member(f, "missing", "value");
  const auto n = v ? json_number(*v) : std::nullopt;
  if (!n) return std::unexpected(field_refusal(f, "missing.value must be a number"));
  return *n;
}

Outcome<std::string_view> field_location(const MappingField& f) {
  const auto* s = text_member(f, "location");
  if (!s) return std::unexpected(field_refusal(f, "location must be a string"));
  return std::string_view(*s);
}

// The key is chosen by the caller and repeated in the refusal. A single string counts as a list of
// one, so "lat" gives {"lat"}; an empty array gives an empty list and is not refused.
Outcome<std::vector<std::string>> field_axis_names(const MappingField& f, std::string_view key) {
  const auto* v = json_object_get(*f.object, key);
  auto list = v ? json_string_list(*v) : std::nullopt;
  if (!list) return std::unexpected(field_refusal(f, std::string(key) + " must be a list of axis names"));
  return std::move(*list);
}

std::optional<std::string_view> field_derivation(const MappingField& f) {
  const auto* s = text_member(f, "derivation");
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}
std::optional<std::string_view> field_selector_stack_axis(const MappingField& f) {
  const auto* s = text_member(f, "selector_stack_axis");
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}
std::optional<std::string_view> field_provider(const MappingField& f) {
  const auto* s = text_member(f, "provider");
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}
// The fallback views a string literal, which lives for the whole program; a value from the mapping
// is borrowed from the document.
std::string_view field_staggering(const MappingField& f) {
  const auto* s = text_member(f, "staggering");
  return s ? std::string_view(*s) : std::string_view("none");
}

// The pointers refer to elements inside the document and must not outlive it. Elements are passed
// on whatever their type, and a missing or non-array "selectors" gives the same empty list as an
// empty array.
std::vector<const OrderedJson*> field_selectors(const MappingField& f) {
  std::vector<const OrderedJson*> out;
  const auto* v = json_object_get(*f.object, "selectors");
  if (const auto* a = v ? v->as_array() : nullptr) {
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(&e);
  }
  return out;
}

}  // namespace mapped_engine
