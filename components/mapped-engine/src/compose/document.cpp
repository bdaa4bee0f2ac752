// The composition document and its pending declaration: key checks, the
// field-source bindings, the terrain supplement declaration and the loader.
#include <algorithm>
#include <array>

#include "mapped_engine/common/digests.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "mapped_engine/assemble/record_sets.hpp"
#include "mapped_engine/common/lists.hpp"
#include "mapped_engine/compose/compose.hpp"

namespace mapped_engine {

namespace {

// Passed as both the allowed and the required list, so a binding must have exactly these keys.
constexpr std::array<std::string_view, 8> kBindingKeys{"source_id",      "mapping_role",    "mapping_sha256",
                                                       "data_role",      "provenance_role", "fields",
                                                       "grid_alignment", "time_alignment"};
constexpr std::array<std::string_view, 8> kSupplementKeys{
    "data_role",          "provenance_role", "format",         "field",
    "selector_authority", "grid_alignment",  "time_alignment", "require_invariant_across_time"};

// Lets functions that return Outcome<void> refuse in one expression; the others build the
// unexpected value themselves.
Outcome<void> composition_refusal(std::string message) {
  return std::unexpected(refuse_mapping_invalid(std::move(message)));
}

// Accepts both slash styles: dir/sub\c.json gives c.json, and a path without a separator is
// returned whole.
std::string file_name_of(std::string_view path) {
  const auto at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// An absent member, or one that is not a string, counts as not equal. A true result therefore also
// proves that the pointer is non-null and holds a string, which callers use to dereference it
// without another test.
bool is_text_member(const OrderedJson* v, std::string_view text) {
  const auto* s = v ? v->as_string() : nullptr;
  return s && *s == text;
}

}  // namespace

// Decodes to code points first, so that spaces outside ASCII count as blank too. Empty text is
// blank.
bool is_nonblank_text(std::string_view text) {
  for (const char32_t cp : base::utf8::decode(text))
    if (!base::utf8::is_unicode_space(cp)) return true;
  return false;
}

// Tests only which keys are present, not their values: a required key set to null passes. Callers
// may dereference find() for a required key after this succeeds, but must still check the type of
// what they get.
Outcome<void> check_object_keys(const OrderedJson& value, std::string_view path,
                                std::span<const std::string_view> allowed, std::span<const std::string_view> required) {
  const auto* object = value.as_object();
  if (!object) return composition_refusal(std::string(path) + " must be an object");
  std::set<std::string> keys;
  for (const auto& [key, _] : *object) keys.insert(key);
  const std::vector<std::string> allowed_keys(allowed.begin(), allowed.end());
  // Unknown keys are reported before missing ones, so a misspelt required key shows up under the
  // name the author typed.
  const auto unknown = ordered_texts_absent_from_list(keys, allowed_keys);
  if (!unknown.empty())
    return composition_refusal(std::string(path) + " has unknown key(s): " + repr_string_list(unknown));
  const std::vector<std::string> required_keys(required.begin(), required.end());
  auto missing = texts_absent_from_set(required_keys, keys);
  // The missing names follow the order of the required list until they are sorted, which makes the
  // message independent of how that list is laid out.
  std::sort(missing.begin(), missing.end());
  if (!missing.empty())
    return composition_refusal(std::string(path) + " is missing required key(s): " + repr_string_list(missing));
  return {};
}

// The result is a view into the JSON string, valid only while that document lives, so callers copy
// it if they keep it. The text is not trimmed: surrounding spaces stay part of the value.
Outcome<std::string_view> required_nonempty_text(const OrderedJson* value, std::string_view path) {
  const auto* s = value ? value->as_string() : nullptr;
  if (!s || !is_nonblank_text(*s))
    return std::unexpected(refuse_mapping_invalid(std::string(path) + " must be a non-empty string"));
  return std::string_view(*s);
}

// composition_bound holds the fields that the mapping leaves to the composition, and only those
// may be bound here. An absent or null field_sources gives an empty list rather than a refusal.
Outcome<std::vector<FieldSourceBinding>> parse_field_source_bindings(const OrderedJson* field_sources,
                                                                     const MappingDocument& mapping,
                                                                     const std::set<std::string>& composition_bound) {
  std::vector<FieldSourceBinding> out;
  if (!field_sources || field_sources->is_null()) return out;
  const auto* object = field_sources->as_object();
  if (!object) return std::unexpected(refuse_mapping_invalid("composition.field_sources must be an object"));
  // Both claim tables span all bindings, so a clash between two different bindings is caught as
  // well as one inside a single binding.
  std::map<std::string, std::string> role_claims;
  std::map<std::string, std::string> field_claims;
  for (const auto& [name, value] : *object) {
    if (!is_nonblank_text(name))
      return std::unexpected(refuse_mapping_invalid("field_sources binding name must be a non-empty string"));
    const std::string path = "composition.field_sources." + name;
    TESSOR_TRY(check_object_keys(value, path, kBindingKeys, kBindingKeys));
    FieldSourceBinding b;
    b.name = name;
    auto source_id = required_nonempty_text(value.find("source_id"), path + ".source_id");
    if (!source_id) return std::unexpected(source_id.error());
    b.source_id = *source_id;
    TESSOR_ASSIGN_OR_RETURN(auto sha, required_nonempty_text(value.find("mapping_sha256"), path + ".mapping_sha256"));
    // Upper-case hex is accepted but stored in lower case, because run_compose compares this pin
    // with the computed hash as text.
    std::string lower(sha);
    for (auto& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A SHA-256 digest is 32 bytes, so its hex form has exactly 64 digits.
    const bool digest = lower.size() == 64 && std::all_of(lower.begin(), lower.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        });
    if (!digest) return std::unexpected(refuse_mapping_invalid(path + ".mapping_sha256 must be a SHA-256 digest"));
    b.mapping_sha256 = std::move(lower);
    // Each key is paired with the member it fills, so the three roles share one check. They also
    // share one namespace: a name used as data_role in one binding cannot be the provenance_role
    // of another, or of the same one.
    for (const auto& [key, target] : {std::pair{"mapping_role", &b.mapping_role}, std::pair{"data_role", &b.data_role},
                                      std::pair{"provenance_role", &b.provenance_role}}) {
      const std::string key_path = path + "." + key;
      TESSOR_ASSIGN_OR_RETURN(auto role, required_nonempty_text(value.find(key), key_path));
      const std::string text(role);
      if (const auto claimed = role_claims.find(text); claimed != role_claims.end())
        return std::unexpected(refuse_mapping_invalid(key_path + " reuses role " + repr_string(text) +
                                                      " already claimed by " + claimed->second +
                                                      "; every binding role must be unique"));
      // The claim stores the full key path, so a later clash can name the place that took the role
      // first.
      role_claims.emplace(text, key_path);
      *target = text;
    }
    const auto* grid = value.find("grid_alignment");
    // Only one alignment is accepted. The dereference after this block relies on the test having
    // proved that grid is a string.
    if (!is_text_member(grid, "exact_coordinate_subset")) {
      const std::array<std::string_view, 1> allowed{"exact_coordinate_subset"};
      return std::unexpected(refuse_mapping_invalid(path + ".grid_alignment must be one of " + repr_str_list(allowed) +
                                                    ": a cross-grid contribution has no landed regrid capability"));
    }
    b.grid_alignment = *grid->as_string();
    const auto* time = value.find("time_alignment");
    if (!is_text_member(time, "valid_time_exact") && !is_text_member(time, "source_cycle_analysis_broadcast") &&
        !is_text_member(time, "cycle_invariant_broadcast")) {
      const std::array<std::string_view, 3> allowed{"cycle_invariant_broadcast", "source_cycle_analysis_broadcast",
                                                    "valid_time_exact"};
      return std::unexpected(refuse_mapping_invalid(path + ".time_alignment must be one of " + repr_str_list(allowed)));
    }
    b.time_alignment = *time->as_string();
    const auto* fields = value.find("fields");
    const auto* list = fields ? fields->as_array() : nullptr;
    if (!list || list->empty())
      return std::unexpected(refuse_mapping_invalid(path + ".fields must be a non-empty list"));
    // Repeats within one list are caught here. Without this, the claim table below would report
    // the binding as clashing with itself.
    std::set<std::string> seen;
    for (const auto& element : *list) {
      TESSOR_ASSIGN_OR_RETURN(auto f, field_source_field_name(element, path));
      if (!seen.emplace(f).second) return std::unexpected(refuse_mapping_invalid(path + ".fields repeats a field"));
      b.fields.emplace_back(f);
    }
    // The checks go from general to specific: the field must exist in the mapping, must be left to
    // the composition, and must not be taken by an earlier binding. The order decides which
    // refusal a field that breaks several rules gets.
    for (const auto& f : b.fields) {
      if (!mapping_field_object(mapping, f))
        return std::unexpected(refuse_mapping_invalid(path + " binds unknown field " + repr_string(f)));
      if (!composition_bound.contains(f))
        return std::unexpected(refuse_mapping_invalid(
            "field " + repr_string(f) + " has two providers: the primary mapping and contributing source binding " +
            repr_string(name)));
      if (const auto claimed = field_claims.find(f); claimed != field_claims.end())
        return std::unexpected(
            refuse_mapping_invalid("field " + repr_string(f) + " is bound by more than one contributing source (" +
                                   repr_string(claimed->second) + " and " + repr_string(name) + ")"));
      field_claims.emplace(f, name);
    }
    out.push_back(std::move(b));
  }
  // Sorting by name makes the binding order independent of the order in the document. The run
  // binds donors and lists them in the evidence in this order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

// Checks the declaration itself first and then the mapping's own terrain_height field, since both
// must describe the same plain surface field.
Outcome<SupplementDeclaration> parse_supplement_declarations(const OrderedJson& declaration,
                                                             const MappingDocument& mapping) {
  const auto refuse_with = [](std::string m) { return std::unexpected(refuse_mapping_invalid(std::move(m))); };
  if (auto r =
          check_object_keys(declaration, "composition.supplements.terrain_height", kSupplementKeys, kSupplementKeys);
      !r)
    return std::unexpected(r.error());
  // The map's keys are views of the string literals in kSupplementKeys, which last for the whole
  // program. After the loop every text key has an entry, so the [] lookups below do not create
  // empty ones.
  std::map<std::string_view, std::string> text;
  for (const auto key : kSupplementKeys) {
    // This member is a boolean, so the text check would refuse it; it is read separately below.
    if (key == "require_invariant_across_time") continue;
    TESSOR_ASSIGN_OR_RETURN(auto v,
                            required_nonempty_text(declaration.find(key), "terrain supplement." + std::string(key)));
    text.emplace(key, std::string(v));
  }
  if (text["field"] != "terrain_height") return refuse_with("terrain supplement must provide terrain_height");
  TESSOR_ASSIGN_OR_RETURN(auto format, mapping_required_string(mapping, "format"));
  const auto& f = text["format"];
  // Matching the mapping is not enough: the shared format must also be one of these three.
  if (f != format || (f != "grib1" && f != "grib2" && f != "netcdf"))
    return refuse_with("terrain supplement format must equal the mapping format");
  if (text["selector_authority"] != "mapping_field_exact")
    return refuse_with("terrain selector authority must be mapping_field_exact");
  if (text["grid_alignment"] != "exact_coordinate_subset")
    return refuse_with("terrain grid alignment must be exact_coordinate_subset");
  const auto& time = text["time_alignment"];
  if (time != "valid_time_exact" && time != "cycle_invariant_broadcast") {
    const std::array<std::string_view, 2> allowed{"cycle_invariant_broadcast", "valid_time_exact"};
    return refuse_with("terrain time alignment must be one of " + repr_str_list(allowed));
  }
  const auto* invariant = declaration.find("require_invariant_across_time");
  const auto* flag = invariant ? invariant->as_bool() : nullptr;
  // Only a literal true passes. A false, a string or a number is refused, so the key states a
  // promise rather than a choice.
  if (!flag || !*flag) return refuse_with("terrain supplement must be invariant across all supplied times");
  auto field = mapping_field_object(mapping, "terrain_height");
  // A derived terrain field is refused even if it has selectors, because the supplement must be
  // read directly from its files.
  if (!field || field_derivation(*field) || field_selectors(*field).empty())
    return refuse_with("mapping terrain_height must have a direct selector");
  // One refusal covers axes, location, staggering, units and missing-value handling, so its
  // message does not say which of them failed.
  const auto not_surface = [&] {
    return refuse_with("mapping terrain_height must be finite unstaggered surface metres");
  };
  for (const auto* key : {"source_axes", "target_axes"}) {
    TESSOR_ASSIGN_OR_RETURN(auto axes, field_axis_names(*field, key));
    // The order counts: x, y is refused just like a field with a third axis, on both the source
    // and the target side.
    if (axes != std::vector<std::string>{"y", "x"}) return not_surface();
  }
  TESSOR_ASSIGN_OR_RETURN(auto location, field_location(*field));
  if (location != "surface" || field_staggering(*field) != "none") return not_surface();
  TESSOR_ASSIGN_OR_RETURN(auto units, field_units_target(*field));
  if (units != "m") return not_surface();
  TESSOR_ASSIGN_OR_RETURN(auto missing, field_missing_kind(*field));
  // Terrain must use the reject policy for missing values; a mapping that handles them in another
  // way is refused here.
  if (missing != "reject") return not_surface();
  return SupplementDeclaration{text["data_role"], text["provenance_role"], time};
}

// The read is bounded by kDocumentByteBound. A file that cannot be read is refused as missing
// input, while faults in its contents are refused as an invalid mapping.
Outcome<CompositionDocument> load_composition_document(const std::string& path, const MappingDocument& mapping) {
  auto bytes = read_file_text(path, kDocumentByteBound);
  if (!bytes)
    return std::unexpected(
        refuse(RefusalClass::MissingInput, "cannot read composition " + path + ": " + bytes.error()));
  return composition_document_from_bytes(path, *bytes, mapping);
}

namespace {

// Never succeeds: a malformed declaration gets its own refusal, and a well-formed one is refused
// with its stated reason and supply route. The caller takes error() without testing the result, so
// every path here must keep returning a refusal.
Outcome<void> refuse_pending(const OrderedJson& root, std::string_view path) {
  const std::string file = file_name_of(path);
  constexpr std::array<std::string_view, 3> top{"schema", "name", "pending"};
  if (auto r = check_object_keys(root, "pending composition " + file, top, top); !r) return r;
  TESSOR_ASSIGN_OR_RETURN(auto name, required_nonempty_text(root.find("name"), "pending composition.name"));
  // Dereferencing is allowed because the key check above has already refused a root without this
  // member; the same holds for the inner lookup after the second check.
  const auto& pending = *root.find("pending");
  constexpr std::array<std::string_view, 3> inner{"missing_canonical_state", "reason", "supply_route"};
  if (auto r = check_object_keys(pending, "pending composition.pending", inner, inner); !r) return r;
  const auto* missing = pending.find("missing_canonical_state")->as_array();
  if (!missing || missing->empty())
    return composition_refusal(file +
                               " pending.missing_canonical_state must be a non-empty list of canonical field names");
  std::string joined;
  for (const auto& entry : *missing) {
    // Every entry must be non-blank text, so the joined list in the message has no gaps.
    TESSOR_ASSIGN_OR_RETURN(auto s, required_nonempty_text(&entry, "pending.missing_canonical_state entry"));
    if (!joined.empty()) joined += ", ";
    joined += s;
  }
  TESSOR_ASSIGN_OR_RETURN(auto reason, required_nonempty_text(pending.find("reason"), "pending composition.reason"));
  TESSOR_ASSIGN_OR_RETURN(auto route,
                          required_nonempty_text(pending.find("supply_route"), "pending composition.supply_route"));
  return composition_refusal(
      "composition " + repr_string(name) + " is an explicit PENDING declaration, not a runnable contract: " +
      "the source publishes no " + joined + ". " + std::string(reason) +
      ". Initializing from this source alone would invent those fields, so it is refused; " + std::string(route) + ".");
}

}  // namespace

// Fills the document only after every check has passed, apart from its path and hash. Parsing from
// bytes keeps the hash and the parsed content tied to the same read.
Outcome<CompositionDocument> composition_document_from_bytes(const std::string& path, std::string_view bytes,
                                                             const MappingDocument& mapping) {
  CompositionDocument doc;
  doc.path = path;
  // Hashes the raw bytes rather than the parsed form, so two documents with equal content but
  // different spacing have different hashes.
  doc.sha256 = bytes_sha256_hex(bytes);
  auto root = parse_json_document(bytes);
  if (!root) return std::unexpected(refuse_mapping_invalid("composition " + path + " is not JSON: " + root.error()));
  // This has to come before the ordinary key check, which would refuse the pending key as unknown
  // and hide the declaration's own explanation.
  if (root->as_object() && is_text_member(root->find("schema"), kPendingCompositionSchema)) {
    auto r = refuse_pending(*root, path);
    return std::unexpected(r.error());
  }
  constexpr std::array<std::string_view, 6> allowed{"schema",      "name",        "mapping_binding",
                                                    "soil_layers", "supplements", "field_sources"};
  // The first five names are required and only field_sources, the last, is optional. Reordering
  // the array would change which key may be left out.
  TESSOR_TRY(check_object_keys(*root, "composition", allowed, std::span(allowed).first(5)));
  const auto* schema = root->find("schema");
  if (!is_text_member(schema, kCompositionSchema))
    return std::unexpected(refuse_mapping_invalid(
        "unsupported composition schema " + repr_string(schema && schema->as_string() ? *schema->as_string() : "")));
  TESSOR_TRY(required_nonempty_text(root->find("name"), "composition.name"));
  if (!is_text_member(root->find("mapping_binding"), "input_manifest_sha256"))
    return std::unexpected(refuse_mapping_invalid("composition mapping_binding must be input_manifest_sha256"));
  TESSOR_ASSIGN_OR_RETURN(auto fields, mapping_field_objects(mapping));
  // Gathers the fields whose provider is composition_bound; these are the gaps that the bindings
  // have to fill.
  std::set<std::string> bound;
  for (const auto& f : fields)
    if (const auto p = field_provider(f); p && *p == "composition_bound") bound.insert(f.name);
  TESSOR_ASSIGN_OR_RETURN(auto bindings, parse_field_source_bindings(root->find("field_sources"), mapping, bound));
  // The pointers refer to elements of bindings, so that vector must not grow or be reordered while
  // this table is in use.
  std::map<std::string, const FieldSourceBinding*> by_field;
  std::set<std::string> bound_by_sources;
  for (const auto& b : bindings)
    for (const auto& f : b.fields) {
      by_field.emplace(f, &b);
      bound_by_sources.insert(f);
    }
  // The parser has already refused bindings of fields that are not gaps. This is the other
  // direction: with gaps a and b and only a bound, b is reported here.
  const auto unbound = ordered_texts_absent_from_set(bound, bound_by_sources);
  if (!unbound.empty())
    return std::unexpected(refuse_mapping_invalid("composition_bound field(s) " + repr_string_list(unbound) +
                                                  " have no contributing source; every declared gap must be bound in "
                                                  "field_sources"));
  // The soil pair rides one binding: the sources of the two soil fields,
  // each binding counted by its name, must be one, and bind both.
  std::map<std::string, std::string> soil_bindings;
  for (const auto* f : {"soil_temperature", "volumetric_soil_moisture"})
    if (const auto at = by_field.find(f); at != by_field.end()) soil_bindings.emplace(f, at->second->name);
  const std::set<std::string> soil = soil_pair_sources(soil_bindings);
  // With neither field bound both sizes are 0 and the check passes; both from one source gives 1
  // and 2 and also passes. One field alone gives 1 and 1, and two different sources give 2, so
  // both of those are refused.
  if (soil.size() > 1 || (soil.size() == 1 && soil_bindings.size() != 2))
    return std::unexpected(refuse_mapping_invalid(
        "the canonical soil pair must ride one contributing source: a soil-depth contract validates against a single "
        "donor mapping's layer geometry"));
  const auto* supplements = root->find("supplements");
  if (!supplements->as_object())
    return std::unexpected(refuse_mapping_invalid("composition.supplements must be an object"));
  constexpr std::array<std::string_view, 1> terrain_key{"terrain_height"};
  // The required list is empty, so an empty supplements object is valid at this point; the terrain
  // rule below decides whether that is enough.
  TESSOR_TRY(check_object_keys(*supplements, "composition.supplements", terrain_key, {}));
  const auto* terrain = supplements->find("terrain_height");
  // An explicit null counts as no declaration, just like an absent key.
  const bool declared = terrain && !terrain->is_null();
  const bool terrain_bound = by_field.contains("terrain_height");
  // Together with the last branch below, this demands exactly one terrain provider: both is
  // refused here, and neither is refused there.
  if (declared && terrain_bound)
    return std::unexpected(
        refuse_mapping_invalid("terrain has two providers: the declared supplement and a contributing source binding"));
  if (declared) {
    TESSOR_ASSIGN_OR_RETURN(auto s, parse_supplement_declarations(*terrain, mapping));
    doc.terrain_supplement = std::move(s);
  } else if (!terrain_bound) {
    return std::unexpected(refuse_mapping_invalid(
        "terrain_height has no contributing source and no supplement; the composition must provide terrain through "
        "exactly one"));
  }
  // Moved only now, because the checks above still read the bindings and the parsed root.
  doc.field_sources = std::move(bindings);
  doc.document = std::move(*root);
  return doc;
}

}  // namespace mapped_engine
