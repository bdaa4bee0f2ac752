// The composition document, the mapping partitions, the exact axis subset,
// the missing time keys and the member stamping, each as a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compose_fixtures.hpp"
#include "mapped_engine/compose/compose.hpp"

namespace mapped_engine {
namespace {

// Parses a primary mapping and checks only that parsing succeeds, so the tests can focus on
// composition. The default text leaves soil_temperature, terrain_height and
// volumetric_soil_moisture to be bound elsewhere. Tests that need a different terrain_height pass
// in edited text.
MappingDocument composed_mapping_document(const std::string& text = composed_primary_mapping()) {
  auto doc = mapping_document_from_bytes("primary.json", text);
  EXPECT_TRUE(doc.has_value());
  return *doc;
}

// Builds one `"name":{...}` member of field_sources. The suffix keeps roles distinct: "1" yields
// m1, d1 and p1, so two bindings in one document need different suffixes or the role-uniqueness
// check fires first. `fields` is pasted as raw JSON, which lets a case pass "[]", and `extra`
// lands just before the closing brace, so it must bring its own leading comma.
std::string binding_text(const std::string& name, const std::string& suffix, const std::string& fields,
                         const std::string& extra = "") {
  // The digest is written as 64 upper-case letters on purpose: it is accepted as a SHA-256 digest,
  // and the acceptance test can then observe that the parsed value is lowered.
  return "\"" + name + R"(":{"source_id":"donor","mapping_role":"m)" + suffix + R"(","mapping_sha256":")" +
         std::string(64, 'A') + R"(","data_role":"d)" + suffix + R"(","provenance_role":"p)" + suffix +
         R"(","fields":)" + fields +
         R"(,"grid_alignment":"exact_coordinate_subset","time_alignment":"valid_time_exact")" + extra + "}";
}

// Wraps raw JSON values for field_sources and supplements in an otherwise acceptable top level.
// Because the arguments are not quoted or checked, a case can pass "null" or "[]" to give a key
// the wrong type. `extra` adds top-level keys and must start with a comma.
std::string document_with(const std::string& field_sources, const std::string& supplements = "{}",
                          const std::string& extra = "") {
  return R"({"schema":"nimbra-mapped-composition-v2","name":"c","mapping_binding":"input_manifest_sha256",)"
         R"("soil_layers":4,"supplements":)" +
         supplements + R"(,"field_sources":)" + field_sources + extra + "}";
}

// The text with the first occurrence of `from` replaced.
std::string sub(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A pattern that no longer occurs fails the test here; otherwise the case would go on with an
  // unmodified document. The guard below also matters, since std::string::replace throws when
  // given npos as its position.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The three fields the default primary mapping declares as gaps. One binding that carries this
// list closes them together, so a refusal case built on it fails for its own defect and not for an
// unbound field.
const std::string kAll = R"(["soil_temperature","volumetric_soil_moisture","terrain_height"])";

// The bindings are written as "zz" then " a " and must come back sorted. A space sorts before "z",
// and the name keeps its surrounding blanks: blanks matter only when nothing else is in the name,
// which the refusal table covers.
TEST(CompositionDocument, AcceptsBindingsSortedByNameWithDigestLowered) {
  const auto mapping = composed_mapping_document();
  const auto text = document_with("{" + binding_text("zz", "1", R"(["terrain_height"])") + "," +
                                  binding_text(" a ", "2", R"(["volumetric_soil_moisture","soil_temperature"])") + "}");
  auto doc = composition_document_from_bytes("c.json", text, mapping);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  ASSERT_EQ(doc->field_sources.size(), 2u);
  EXPECT_EQ(doc->field_sources[0].name, " a ");
  EXPECT_EQ(doc->field_sources[1].name, "zz");
  EXPECT_EQ(doc->field_sources[0].mapping_sha256, std::string(64, 'a'));
  // Bindings are sorted but the fields inside a binding are not: moisture stays ahead of
  // temperature, as written.
  EXPECT_EQ(doc->field_sources[0].fields, (std::vector<std::string>{"volumetric_soil_moisture", "soil_temperature"}));
  EXPECT_FALSE(doc->terrain_supplement.has_value());
  // The document hash is taken over the text exactly as supplied, upper-case digests included, so
  // the lowering seen above does not feed into it.
  EXPECT_EQ(doc->sha256, base::sha256::hex(text));
}

// Each row pairs a document with the full message it must produce. Message wording, the sorted key
// lists and the order in which checks run are therefore part of the contract, and changing any of
// them breaks rows here.
TEST(CompositionDocument, RefusalTable) {
  const auto mapping = composed_mapping_document();
  // Path prefix that binding-level messages share; the rows that use it name their binding "b".
  const std::string p = "composition.field_sources.b";
  // Several rows hold more than one defect and so pin which check wins. With soil_layers 0, a
  // blank name or a wrong mapping_binding is still what gets reported. ["nope","nope"] is refused
  // as a repeat before "nope" is found to be unknown. A null field_sources counts as no bindings
  // and ends in the unbound-field message, whereas a list is a type error. When "b" and "a" both
  // bind terrain_height, the message names "b" first, following the document and not the sorted
  // order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "composition must be an object"},
      {"{", ""},
      {document_with("{}", "{}", R"(,"extra":1,"another":2)"), "composition has unknown key(s): ['another', 'extra']"},
      {R"({"schema":"nimbra-mapped-composition-v2","name":"c"})",
       "composition is missing required key(s): ['mapping_binding', 'soil_layers', 'supplements']"},
      {R"({"schema":3,"name":"c","mapping_binding":"input_manifest_sha256","soil_layers":0,"supplements":{}})",
       "unsupported composition schema ''"},
      {R"({"schema":"nimbra-mapped-composition-v2","name":"\u3000","mapping_binding":"input_manifest_sha256",)"
       R"("soil_layers":0,"supplements":{}})",
       "composition.name must be a non-empty string"},
      {R"({"schema":"nimbra-mapped-composition-v2","name":"c","mapping_binding":"mapping_sha256",)"
       R"("soil_layers":0,"supplements":{}})",
       "composition mapping_binding must be input_manifest_sha256"},
      {document_with("null"),
       "composition_bound field(s) ['soil_temperature', 'terrain_height', 'volumetric_soil_moisture'] have no "
       "contributing source; every declared gap must be bound in field_sources"},
      {document_with("[]"), "composition.field_sources must be an object"},
      {document_with("{" + binding_text("  ", "1", kAll) + "}"),
       "field_sources binding name must be a non-empty string"},
      {document_with("{" + binding_text("b", "1", kAll, R"(,"x":1)") + "}"), p + " has unknown key(s): ['x']"},
      {document_with(R"({"b":{"source_id":"s"}})"),
       p + " is missing required key(s): ['data_role', 'fields', 'grid_alignment', 'mapping_role', 'mapping_sha256', "
           "'provenance_role', 'time_alignment']"},
      {sub(document_with("{" + binding_text("b", "1", kAll) + "}"), std::string(64, 'A'), std::string(63, 'a')),
       p + ".mapping_sha256 must be a SHA-256 digest"},
      {sub(document_with("{" + binding_text("b", "1", kAll) + "}"), R"("p1")", R"("m1")"),
       p + ".provenance_role reuses role 'm1' already claimed by " + p +
           ".mapping_role; every binding role must be unique"},
      {sub(document_with("{" + binding_text("b", "1", kAll) + "}"), R"("exact_coordinate_subset")", "1"),
       p + ".grid_alignment must be one of ['exact_coordinate_subset']: a cross-grid contribution has no landed regrid "
           "capability"},
      {sub(document_with("{" + binding_text("b", "1", kAll) + "}"), R"("valid_time_exact")", R"("nearest")"),
       p + ".time_alignment must be one of ['cycle_invariant_broadcast', 'source_cycle_analysis_broadcast', "
           "'valid_time_exact']"},
      {document_with("{" + binding_text("b", "1", "[]") + "}"), p + ".fields must be a non-empty list"},
      {document_with("{" + binding_text("b", "1", R"(["a",""])") + "}"), p + ".fields[] must be a non-empty string"},
      {document_with("{" + binding_text("b", "1", R"(["nope","nope"])") + "}"), p + ".fields repeats a field"},
      {document_with("{" + binding_text("b", "1", R"(["nope"])") + "}"), p + " binds unknown field 'nope'"},
      {document_with("{" + binding_text("b", "1", R"(["orography"])") + "}"),
       "field 'orography' has two providers: the primary mapping and contributing source binding 'b'"},
      {document_with("{" + binding_text("b", "1", kAll) + "," + binding_text("a", "2", R"(["terrain_height"])") + "}"),
       "field 'terrain_height' is bound by more than one contributing source ('b' and 'a')"},
      {document_with("{" + binding_text("b", "1", R"(["soil_temperature","terrain_height"])") + "," +
                     binding_text("a", "2", R"(["volumetric_soil_moisture"])") + "}"),
       "the canonical soil pair must ride one contributing source: a soil-depth contract validates against a single "
       "donor mapping's layer geometry"},
      {document_with("{" + binding_text("b", "1", kAll) + "}", "[]"), "composition.supplements must be an object"},
      {document_with("{" + binding_text("b", "1", kAll) + "}", R"({"snow":1})"),
       "composition.supplements has unknown key(s): ['snow']"},
      {document_with("{" + binding_text("b", "1", kAll) + "}", R"({"terrain_height":{}})"),
       "terrain has two providers: the declared supplement and a contributing source binding"},
      {document_with("{" + binding_text("b", "1", R"(["soil_temperature","volumetric_soil_moisture"])") + "}"),
       "composition_bound field(s) ['terrain_height'] have no contributing source; every declared gap must be bound in "
       "field_sources"},
  };
  for (const auto& [text, message] : cases) {
    auto doc = composition_document_from_bytes("dir/c.json", text, mapping);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_EQ(doc.error().class_text, "mapping_invalid") << text;
    // An empty expected message marks the row that is not JSON. Only the prefix is compared there,
    // path included, and the detail after it is left open.
    if (message.empty())
      EXPECT_EQ(doc.error().message.rfind("composition dir/c.json is not JSON: ", 0), 0u) << doc.error().message;
    else
      EXPECT_EQ(doc.error().message, message) << text;
  }
  // A file that cannot be read is a different class of refusal from a bad document: missing_input
  // instead of mapping_invalid. Only the start of the message is fixed, since the reason that
  // follows is not pinned.
  auto missing = load_composition_document("/nonexistent/c.json", mapping);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().class_text, "missing_input");
  EXPECT_EQ(missing.error().message.rfind("cannot read composition /nonexistent/c.json: ", 0), 0u);
}

// A pending document is recognised by its schema and never yields a composition. Malformed ones
// are refused for their shape, and the well-formed one in the last row is refused with an
// explanation built from its own fields.
TEST(CompositionDocument, PendingDeclarationRefusals) {
  const auto mapping = composed_mapping_document();
  // Ends with a comma, so each row supplies the remaining members and the closing brace.
  const std::string head = R"({"schema":"nimbra-cross-source-composition-pending-v1",)";
  // The last row shows how the text is assembled. The name is quoted in Python repr style, so the
  // apostrophe in "it's" switches it to double quotes. The missing fields are joined as "a, b",
  // and the reason " r " goes in untrimmed, which explains the odd spacing around it. A blank
  // string is refused, but a padded one is kept as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head + R"("name":"n"})", "pending composition p.json is missing required key(s): ['pending']"},
      {head + R"("name":" ","pending":{}})", "pending composition.name must be a non-empty string"},
      {head + R"("name":"n","pending":{"reason":"r"}})",
       "pending composition.pending is missing required key(s): ['missing_canonical_state', 'supply_route']"},
      {head + R"("name":"n","pending":{"missing_canonical_state":[],"reason":"r","supply_route":"s"}})",
       "p.json pending.missing_canonical_state must be a non-empty list of canonical field names"},
      {head + R"("name":"n","pending":{"missing_canonical_state":["a",1],"reason":"r","supply_route":"s"}})",
       "pending.missing_canonical_state entry must be a non-empty string"},
      {head + R"("name":"n","pending":{"missing_canonical_state":["a"],"reason":"r","supply_route":""}})",
       "pending composition.supply_route must be a non-empty string"},
      {head + R"("name":"it's","pending":{"missing_canonical_state":["a","b"],"reason":" r ","supply_route":"s"}})",
       "composition \"it's\" is an explicit PENDING declaration, not a runnable contract: the source publishes no a, "
       "b.  r . Initializing from this source alone would invent those fields, so it is refused; s."},
  };
  for (const auto& [text, message] : cases) {
    // The literal is the path a\p.json, and the messages show just p.json, so a backslash has to
    // count as a directory separator here. The not-JSON message in the refusal table prints its
    // whole path instead.
    auto doc = composition_document_from_bytes("a\\p.json", text, mapping);
    ASSERT_FALSE(doc.has_value()) << text;
    EXPECT_EQ(doc.error().class_text, "mapping_invalid");
    EXPECT_EQ(doc.error().message, message) << text;
  }
}

TEST(CompositionDocument, TerrainSupplementDeclaration) {
  // A terrain field that a supplement can serve: a direct selector with no derivation, the same
  // axes in source and target, metres, and surface location. The last loop of this test breaks two
  // of these conditions in turn.
  const std::string terrain =
      R"({"source_axes":["y","x"],"target_axes":["y","x"],"units":{"target":"m"},"location":"surface",)"
      R"("missing":{"kind":"reject"},"selectors":[{"discipline":0,"category":3,"parameter":5}]})";
  // The default mapping leaves terrain_height as a gap, so it is replaced with the direct
  // definition before a supplement is declared against it.
  const auto mapping =
      composed_mapping_document(mapping_with_fields(composed_primary_mapping(), {{"terrain_height", terrain}}));
  // The accepted declaration from which the refusal rows are derived by a single edit each.
  const std::string ok = R"({"data_role":"t","provenance_role":"tp","format":"grib2","field":"terrain_height",)"
                         R"("selector_authority":"mapping_field_exact","grid_alignment":"exact_coordinate_subset",)"
                         R"("time_alignment":"cycle_invariant_broadcast","require_invariant_across_time":true})";
  // Binds just the soil pair. Adding terrain_height here would give terrain two providers, and the
  // document would be refused before the supplement's own rules were exercised.
  const auto soil = "{" + binding_text("b", "1", R"(["soil_temperature","volumetric_soil_moisture"])") + "}";
  auto doc =
      composition_document_from_bytes("c.json", document_with(soil, R"({"terrain_height":)" + ok + "}"), mapping);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  ASSERT_TRUE(doc->terrain_supplement.has_value());
  EXPECT_EQ(doc->terrain_supplement->data_role, "t");
  EXPECT_EQ(doc->terrain_supplement->time_alignment, "cycle_invariant_broadcast");
  // Returns the accepted declaration with one fragment swapped. A fragment that is not found makes
  // replace throw, so a stale pattern cannot pass unnoticed. An empty replacement deletes a
  // member, and its pattern then has to include the trailing comma to leave valid JSON.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string t = ok;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Some near misses are deliberate. The format comparison is case-sensitive, so "GRIB2" does not
  // equal "grib2". source_cycle_analysis_broadcast is allowed for field source bindings but not
  // for terrain. The string "true" does not stand in for the boolean true.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with(R"("field":"terrain_height")", R"("field":"orography")"), "terrain supplement must provide terrain_height"},
      {with(R"("format":"grib2")", R"("format":"GRIB2")"), "terrain supplement format must equal the mapping format"},
      {with(R"("mapping_field_exact")", R"("nearest")"), "terrain selector authority must be mapping_field_exact"},
      {with(R"("grid_alignment":"exact_coordinate_subset")", R"("grid_alignment":"regrid")"),
       "terrain grid alignment must be exact_coordinate_subset"},
      {with(R"("cycle_invariant_broadcast")", R"("source_cycle_analysis_broadcast")"),
       "terrain time alignment must be one of ['cycle_invariant_broadcast', 'valid_time_exact']"},
      {with("true", R"("true")"), "terrain supplement must be invariant across all supplied times"},
      {with(R"("data_role":"t")", R"("data_role":" ")"), "terrain supplement.data_role must be a non-empty string"},
      {with(R"("data_role":"t",)", ""),
       "composition.supplements.terrain_height is missing required key(s): ['data_role']"},
  };
  for (const auto& [decl, message] : cases) {
    auto d =
        composition_document_from_bytes("c.json", document_with(soil, R"({"terrain_height":)" + decl + "}"), mapping);
    ASSERT_FALSE(d.has_value()) << decl;
    EXPECT_EQ(d.error().message, message) << decl;
  }
  // Here the supplement stays correct and the mapping changes. The first definition carries a
  // derivation, so it is not a direct selector even though selectors are present; the second swaps
  // the target axes to x, y.
  for (const auto& [field, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"derivation":"o_copy","source_axes":["y","x"],"target_axes":["y","x"],"units":{"target":"m"},)"
            R"("location":"surface","missing":{"kind":"reject"},"selectors":[{"discipline":0}]})",
            "mapping terrain_height must have a direct selector"},
           {R"({"source_axes":["y","x"],"target_axes":["x","y"],"units":{"target":"m"},"location":"surface",)"
            R"("missing":{"kind":"reject"},"selectors":[{"discipline":0}]})",
            "mapping terrain_height must be finite unstaggered surface metres"}}) {
    const auto m =
        composed_mapping_document(mapping_with_fields(composed_primary_mapping(), {{"terrain_height", field}}));
    auto d = composition_document_from_bytes("c.json", document_with(soil, R"({"terrain_height":)" + ok + "}"), m);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message, message);
  }
}

// Follows one mapping through its partitions: the primary part loses the fields a donor must
// supply, a donor part keeps just the borrowed ones, and composing puts the borrowed definitions
// back in the gaps.
TEST(MappingPartitions, PrimaryTerrainDonorAndComposed) {
  const auto mapping = composed_mapping_document();
  auto primary = partition_terrain_fields(mapping, TerrainPartition::Primary);
  ASSERT_TRUE(primary.has_value());
  auto names = mapping_fields_object(*primary);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(std::count(names->begin(), names->end(), "soil_temperature"), 0);
  EXPECT_EQ(std::count(names->begin(), names->end(), "terrain_height"), 0);
  // Partitioning removes fields but keeps the digest of the full mapping, so a partition can still
  // be traced to the document it was cut from.
  EXPECT_EQ(primary->sha256, mapping.sha256);
  // The default mapping declares terrain_height as a gap and has no direct selector for it, so
  // there is no terrain part to cut and the request is refused.
  auto terrain = partition_terrain_fields(mapping, TerrainPartition::Terrain);
  ASSERT_FALSE(terrain.has_value());
  EXPECT_EQ(terrain.error().message, "mapping lacks the direct terrain field");
  auto donor = mapping_document_from_bytes("donor.json", kDonorMapping);
  ASSERT_TRUE(donor.has_value());
  auto part = partition_donor_fields(*donor, {"terrain_height", "soil_temperature"}, "land");
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(*mapping_fields_object(*part), (std::vector<std::string>{"terrain_height", "soil_temperature"}));
  // Borrowing a field the donor does not map is an error and not an empty result. The third
  // argument serves to name the binding in the message.
  auto unmapped = partition_donor_fields(*donor, {"snow"}, "land");
  ASSERT_FALSE(unmapped.has_value());
  EXPECT_EQ(unmapped.error().message,
            "contributing source binding 'land' borrows 'snow' but the contributing mapping does not map it");
  // The donor is keyed by "land", the same string as the binding's name below.
  std::map<std::string, MappingDocument> donors{{"land", *donor}};
  FieldSourceBinding b;
  b.name = "land";
  // The list order differs from the partition above on purpose; the next check shows that it does
  // not reach the result.
  b.fields = {"volumetric_soil_moisture", "soil_temperature", "terrain_height"};
  auto composed = compose_mapping_fields(mapping, donors, {b});
  ASSERT_TRUE(composed.has_value());
  // The composed mapping lists the same field names in the same order as the primary mapping, so
  // filling a gap changes a definition in place and neither adds, drops nor moves a field.
  EXPECT_EQ(*mapping_fields_object(*composed), *mapping_fields_object(mapping));
  auto soil = mapping_field_object(*composed, "soil_temperature");
  ASSERT_TRUE(soil.has_value());
  // With no provider and one selector, the soil field is now an ordinary direct field: the donor's
  // definition has taken the place of the declared gap.
  EXPECT_FALSE(field_provider(*soil).has_value());
  EXPECT_EQ(field_selectors(*soil).size(), 1u);
}

// Results are positions in the source axis, listed in the order of the primary axis. They must
// step by one in a single direction, so a reversed run is fine while a skip or a change of
// direction is refused.
TEST(ExactSubset, Cases) {
  const std::vector<double> src{0, 1, 2, 3, 4};
  // An empty message means the row must succeed and give `indices`; otherwise the row must fail
  // with that text and `indices` is ignored.
  struct Case {
    std::vector<double> source, primary;
    bool modulo;
    std::vector<std::size_t> indices;
    std::string message;
  };
  // NaN equals nothing, itself included, so it is reported as having 0 matches.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Modulo rows compare longitudes after wrapping into 0 to 360 on both sides: -0.5 becomes 359.5
  // and finds index 1 in {358.5, 359.5}, 360 becomes 0, and source values -10 and -9 match 350 and
  // 351. A failed match prints the wrapped value, 359.5. Wrapping does not make the ends of the
  // axis adjacent: {-1, 0, 1} against {0, 1, 359} gives positions 2, 0, 1, which is refused. A
  // repeated source value such as 1 in {0, 1, 1} is ambiguous and also refused. An empty primary
  // axis succeeds with no indices.
  const std::vector<Case> cases = {
      {src, {}, false, {}, ""},
      {src, src, false, {0, 1, 2, 3, 4}, ""},
      {src, {3, 2, 1}, false, {3, 2, 1}, ""},
      {src, {0, 2}, false, {}, "primary latitude is not a contiguous terrain-grid subset"},
      {src, {1, 2, 1}, false, {}, "primary latitude is not a contiguous terrain-grid subset"},
      {{0, 1, 1},
       {1},
       false,
       {},
       "primary latitude coordinate np.float64(1.0) has 2 exact matches in the terrain grid"},
      {src, {45}, false, {}, "primary latitude coordinate np.float64(45.0) has 0 exact matches in the terrain grid"},
      {src, {nan}, false, {}, "primary latitude coordinate np.float64(nan) has 0 exact matches in the terrain grid"},
      {{358.5, 359.5}, {-0.5}, true, {1}, ""},
      {{0, 1}, {360.0}, true, {0}, ""},
      {{-10, -9, -1}, {350, 351}, true, {0, 1}, ""},
      {{0, 1, 359}, {-1, 0, 1}, true, {}, "primary longitude is not a contiguous terrain-grid subset"},
      {{0, 1},
       {-0.5},
       true,
       {},
       "primary longitude coordinate np.float64(359.5) has 0 exact matches in the terrain grid"},
  };
  for (const auto& c : cases) {
    // The axis label appears in the messages, so it is chosen together with the modulo flag.
    auto r = exact_coordinate_subset_indices(c.source, c.primary, c.modulo ? "longitude" : "latitude", c.modulo);
    if (c.message.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.indices);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().class_text, "frame_invalid");
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(JoinRenderings, DatetimesFrameKeysAndMissingKeys) {
  const auto at = [](std::int64_t s, std::uint32_t ns = 0) { return base::time::Instant{s, ns}; };
  const auto six = at(1714543200);  // 2024-05-01 06:00:00
  // Follows Python's datetime repr: seconds appear only when they are not zero, as with the 30
  // below, while hour and minute are printed even at midnight.
  EXPECT_EQ(repr_datetime(six), "datetime.datetime(2024, 5, 1, 6, 0)");
  EXPECT_EQ(repr_datetime(at(1714543230)), "datetime.datetime(2024, 5, 1, 6, 0, 30)");
  EXPECT_EQ(repr_datetime(at(1714521600)), "datetime.datetime(2024, 5, 1, 0, 0)");
  // Three keys that differ as little as possible: the second differs from the first only by its
  // member, the third only by one nanosecond. Any loosened comparison would merge them and change
  // the results below.
  const std::vector<ValidTimeKey> keys{{six, std::nullopt}, {six, "m"}, {at(1714543200, 1), std::nullopt}};
  EXPECT_EQ(repr_frame_key_list(std::span(keys).first(2)),
            "[(datetime.datetime(2024, 5, 1, 6, 0), None), (datetime.datetime(2024, 5, 1, 6, 0), 'm')]");
  std::map<ValidTimeKey, int> map{{{six, "m"}, 0}};
  // The map holds just (six, "m"), so the first and third keys are missing: an absent member does
  // not match a named one, and a nanosecond is enough to differ. Missing keys come back in the
  // order they were asked for.
  EXPECT_EQ(missing_time_keys(std::span<const ValidTimeKey>(keys), map), (std::vector<ValidTimeKey>{keys[0], keys[2]}));
  // The two extremes: with an empty map the whole request is missing, and with an empty request
  // nothing is.
  EXPECT_EQ(missing_time_keys(std::span<const ValidTimeKey>(keys), std::map<ValidTimeKey, int>{}), keys);
  EXPECT_TRUE(missing_time_keys(std::span<const ValidTimeKey>(), map).empty());
  const std::vector<base::time::Instant> cycles{at(1714521600), six};
  EXPECT_EQ(refuse_mixed_source_cycles("cycle-invariant broadcast", cycles).message,
            "cycle-invariant broadcast cannot span mixed primary source cycles [datetime.datetime(2024, 5, 1, 0, 0), "
            "datetime.datetime(2024, 5, 1, 6, 0)]");
}

// The inner message is quoted in parentheses, so the coordinate that failed to match stays visible
// inside the broader cross-grid explanation.
TEST(CrossSourceBinding, CrossGridRefusalWrapsTheInnerMessage) {
  const Refusal inner = refuse_frame_invalid("latitude values are not exact matches");
  const Refusal r = refuse_cross_grid("hrrr", inner);
  EXPECT_EQ(r.message,
            "contributing source binding 'hrrr' is cross-grid (latitude values are not exact matches); borrowing "
            "a field across grids requires a horizontal regrid capability this composition does not declare, so it "
            "refuses rather than interpolate");
  // A second refusal of the same kind but with other text. Matching its class and remedy shows
  // that wrapping rewrites only the message and leaves the error's category and advice as they
  // were.
  const Refusal plain = refuse_frame_invalid("x");
  EXPECT_EQ(r.class_text, plain.class_text);
  EXPECT_EQ(r.remedy, plain.remedy);
}

TEST(MemberBinding, StampsAbsentMembershipAndRefusesProductMembers) {
  const base::time::Instant t{1714543200, 0};
  // Builds a source with one field per listed member at a single time, and fills the fields and
  // the valid-time table with matching members. Both tables carry the member in their keys, so
  // both are needed to see whether stamping covers them.
  const auto frame_with = [&](std::vector<std::optional<std::string>> members) {
    AssembledSource s;
    for (const auto& m : members) {
      MappedField f;
      f.name = "x" + m.value_or("");
      f.member = m;
      f.valid_time = t;
      s.fields.emplace(FieldKey{t, m, f.name}, f);
      s.valid_time_cycles.emplace(ValidTimeKey{t, m}, t);
    }
    return s;
  };
  // Member identity is held in three places: the field's key, the field itself and the valid-time
  // key. Stamping has to update them together, or later lookups by (time, "7") would miss one
  // table or disagree with the field.
  auto stamped = check_composition_input_manifest(frame_with({std::nullopt}), "7");
  ASSERT_TRUE(stamped.has_value());
  ASSERT_EQ(stamped->fields.size(), 1u);
  EXPECT_EQ(stamped->fields.begin()->first.member, std::optional<std::string>("7"));
  EXPECT_EQ(stamped->fields.begin()->second.member, std::optional<std::string>("7"));
  EXPECT_EQ(stamped->valid_time_cycles.begin()->first, (ValidTimeKey{t, "7"}));
  const std::string tail =
      "; an explicit member binding replaces ABSENT product membership only, so stamping it here "
      "would overwrite a producer-declared identity";
  // One declared member is enough to refuse, even with an unlabelled field beside it; the message
  // lists the declared ones sorted and leaves out the absent one. A member equal to the requested
  // "7" is refused too. A source with no fields is refused with an empty list, as it has no absent
  // membership to stamp.
  for (const auto& [members, listed] : std::vector<std::pair<std::vector<std::optional<std::string>>, std::string>>{
           {{"3", "1", std::nullopt}, "['1', '3']"}, {{"7"}, "['7']"}, {{}, "[]"}}) {
    auto r = check_composition_input_manifest(frame_with(members), "7");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().class_text, "manifest_mismatch");
    EXPECT_EQ(r.error().message,
              "the composition input manifest binds explicit member '7', but the decoded records "
              "already encode product-defined member(s) " +
                  listed + tail);
  }
}

// A role given more than once gathers its paths in the order supplied, so "b" holds 1 then 3
// although "a" came between them.
TEST(ComposeRoles, GroupingAndSingleDocuments) {
  const auto table = group_role_paths({{"b", "1"}, {"a", "2"}, {"b", "3"}});
  EXPECT_EQ(table, (RoleTable{{"a", {"2"}}, {"b", {"1", "3"}}}));
  // Grouping allows repeats, so the one-document rule is enforced in this separate step. Role "b"
  // has two paths and is refused as a usage error, with the label doubling as the option name in
  // the message.
  auto single = single_document_roles(table, "contributing-mapping");
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().class_text, "usage");
  EXPECT_EQ(single.error().message,
            "--contributing-mapping b= was supplied 2 times; a contributing-mapping role binds exactly one document");
  EXPECT_EQ(refuse_cannot_write("o/composition.json", "Is a directory (os error 21)").message,
            "cannot write o/composition.json: Is a directory (os error 21)");
}

}  // namespace
}  // namespace mapped_engine
