// compose: the primary source completed by a terrain supplement and by
// fields borrowed from contributing sources, written as one frameset with
// composition.json beside it.
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "mapped_engine/compose/compose.hpp"
#include "mapped_engine/frameset/files.hpp"
#include "mapped_engine/frames/report_rows.hpp"
#include "mapped_engine/frameset/writer.hpp"
#include "mapped_engine/inspect/inspection.hpp"

namespace mapped_engine {

namespace {

json::Value path_digest(const std::string& path, const std::string& sha256) {
  return json::Value::Object{{"path", json::Value(path)}, {"sha256", json::Value(sha256)}};
}

// Both lists go into the message in full, so a missing role and a surplus one can be read from the
// same refusal.
Refusal inventory_differs(std::string_view kind, const std::set<std::string>& declared, const RoleTable& supplied) {
  const std::vector<std::string> want(declared.begin(), declared.end());
  std::vector<std::string> got;
  for (const auto& [role, _] : supplied) got.push_back(role);
  return refuse_mapping_invalid(std::string(kind) + " role inventory differs from the composition: expected " +
                                repr_string_list(want) + ", got " + repr_string_list(got));
}

// The two containers are walked in lockstep, which works only while both iterate their roles in
// the same sorted order. Comparing the sizes first keeps the iterator into the declared set from
// running past its end.
bool same_roles(const std::set<std::string>& declared, const RoleTable& supplied) {
  if (declared.size() != supplied.size()) return false;
  auto it = declared.begin();
  for (const auto& [role, _] : supplied)
    if (role != *it++) return false;
  return true;
}

// composition.json, staged in a synchronised temporary sibling before the
// frameset is published and renamed into place right after it, so a refused
// run never leaves a new frameset beside an earlier evidence file, and a
// signal that ends the program in between leaves none of the three.
class EvidenceFile {
 public:
  explicit EvidenceFile(std::filesystem::path target) : target_(std::move(target)) {}

  // Does all the work that can fail for lack of space or permission before the frameset is
  // published. Nothing at the target path changes here; only the temporary sibling is written.
  Outcome<void> stage(std::string_view text) {
    struct stat st {};
    // A directory at the target would make the later rename fail, after the frameset is already
    // public, so it is refused now. lstat looks at the entry itself, so a symbolic link to a
    // directory is not taken for one.
    if (::lstat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(EISDIR);
    auto created = base::fs::StagedFile::create(target_);
    if (!created) return fail(created.error().code);
    staged_ = std::move(*created);
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    if (auto w = base::fs::write_all(staged_.fd(), {bytes, text.size()}); !w) return fail(w.error().code);
    // The contents must reach the disk before the rename, or a crash could leave the final name
    // pointing at incomplete data.
    if (auto s = base::fs::fsync_file(staged_.fd()); !s) return fail(s.error().code);
    // Flushed, it waits for publish() without its descriptor.
    (void)staged_.close();
    return {};
  }

  // Must follow a successful stage(), since it renames the temporary file that stage() left in
  // staged_.
  Outcome<void> publish() {
    if (auto r = base::fs::rename_replace(staged_.path(), target_); !r) {
      // The frameset is already new: an earlier evidence file must not stay
      // beside it.
      ::unlink(target_.c_str());
      // The code comes from the stored rename result, not from errno, so the unlink above cannot
      // change the reported reason.
      return fail(r.error().code);
    }
    // Called only once the rename has succeeded, when the temporary path no longer names a file
    // that belongs to this object.
    staged_.published();
    // The rename itself lives in the directory, so that is synchronised too. A bare file name has
    // an empty parent path, which stands for the current directory. A failure here is reported
    // although the new evidence file is already in place.
    if (auto s = base::fs::sync_directory(target_.parent_path().empty() ? "." : target_.parent_path()); !s)
      return fail(s.error().code);
    return {};
  }

 private:
  // Each failure of either step names the final target rather than the temporary file, which the
  // user never chose.
  Outcome<void> fail(int code) const {
    return std::unexpected(refuse_cannot_write(target_.string(), base::fs::os_error_text(code)));
  }
  std::filesystem::path target_;
  // Holds no staged file until stage() assigns one.
  base::fs::StagedFile staged_;
};

}  // namespace

// Repeating a role appends to its list in the order given: a=1, b=2, a=3 becomes a with 1 and 3,
// and b with 2. No role ever has an empty list, because an entry is created only when a path is
// added to it.
RoleTable group_role_paths(const std::vector<std::pair<std::string, std::string>>& pairs) {
  RoleTable table;
  for (const auto& [role, path] : pairs) table[role].push_back(path);
  return table;
}

// Narrows a grouped table to one path per role. A repeated role is refused with its count rather
// than letting the first or last path win; option_word only shapes the message.
Outcome<std::map<std::string, std::string>> single_document_roles(const RoleTable& table,
                                                                  std::string_view option_word) {
  std::map<std::string, std::string> out;
  for (const auto& [role, paths] : table) {
    if (paths.size() != 1)
      return std::unexpected(refuse(RefusalClass::Usage, "--" + std::string(option_word) + " " + role +
                                                             "= was supplied " + std::to_string(paths.size()) +
                                                             " times; a " + std::string(option_word) +
                                                             " role binds exactly one document"));
    out.emplace(role, paths.front());
  }
  return out;
}

// Write failures share the refusal class that load_composition_document uses for a composition it
// cannot read.
Refusal refuse_cannot_write(const std::string& path, const std::string& error) {
  return refuse(RefusalClass::MissingInput, "cannot write " + path + ": " + error);
}

// Runs in a fixed order: load the documents, match the roles, digest the files, decode the
// primary, bind terrain and donors against it, build the evidence text, then write. Each step that
// fails returns its refusal at once, so nothing is written to the output until all bindings have
// been accepted.
Outcome<json::Value> run_compose(const EngineRequest& request, const ProgressSink& sink) {
  TESSOR_ASSIGN_OR_RETURN(auto mapping, load_mapping_document(request.mapping));
  if (!request.composition)
    return std::unexpected(refuse(RefusalClass::Usage, "compose requires --composition COMPOSITION.json"));
  // The composition is checked against the mapping's fields and format, so the mapping has to be
  // loaded first.
  TESSOR_ASSIGN_OR_RETURN(auto composition, load_composition_document(*request.composition, mapping));
  TESSOR_ASSIGN_OR_RETURN(auto inputs, read_input_list(request.input_list));

  // A supplement role may carry several files and stays a list. Provenance and
  // contributing-mapping roles are narrowed to one document each; their grouped tables are kept as
  // well for the inventory checks below.
  const RoleTable supplements = group_role_paths(request.supplements);
  const RoleTable provenance_paths = group_role_paths(request.provenance);
  TESSOR_ASSIGN_OR_RETURN(auto provenance, single_document_roles(provenance_paths, "provenance"));
  const RoleTable mapping_paths = group_role_paths(request.contributing_mappings);
  TESSOR_ASSIGN_OR_RETURN(auto donor_mappings, single_document_roles(mapping_paths, "contributing-mapping"));

  const auto& bindings = composition.field_sources;
  const auto& terrain = composition.terrain_supplement;
  // Collects the roles the composition asks for, to be compared with the ones the request
  // supplies.
  std::set<std::string> declared_supplements, declared_provenance, declared_mappings;
  if (terrain) {
    declared_supplements.insert(terrain->data_role);
    declared_provenance.insert(terrain->provenance_role);
  }
  for (const auto& b : bindings) {
    declared_supplements.insert(b.data_role);
    declared_provenance.insert(b.provenance_role);
    declared_mappings.insert(b.mapping_role);
  }
  // The comparison is exact in both directions, so a role that is supplied but not declared is
  // refused just like a missing one. The .at() lookups by role further down depend on these three
  // checks having passed.
  if (!same_roles(declared_supplements, supplements))
    return std::unexpected(inventory_differs("supplement", declared_supplements, supplements));
  if (!same_roles(declared_provenance, provenance_paths))
    return std::unexpected(inventory_differs("provenance", declared_provenance, provenance_paths));
  if (!same_roles(declared_mappings, mapping_paths))
    return std::unexpected(inventory_differs("contributing mapping", declared_mappings, mapping_paths));

  // Primary inputs come first in their given order, then each supplement file that is not among
  // them, once. Inputs a, b with supplements b, c and c give a, b, c, so a shared file is not
  // listed again.
  std::vector<std::string> all_files = inputs;
  const std::set<std::string> listed(inputs.begin(), inputs.end());
  std::set<std::string> added;
  for (const auto& [_, paths] : supplements)
    for (const auto& p : paths)
      if (!listed.contains(p) && added.insert(p).second) all_files.push_back(p);
  TESSOR_ASSIGN_OR_RETURN(auto digests, digest_inputs_by_path(all_files));
  // Provenance documents are digested apart from the data files. Their hashes reach the manifest
  // check and the evidence, but not the digests handed to the frameset writer.
  std::vector<std::string> provenance_files;
  for (const auto& [_, p] : provenance) provenance_files.push_back(p);
  TESSOR_ASSIGN_OR_RETURN(auto provenance_digests, digest_inputs_by_path(provenance_files));

  std::optional<MemberBinding> member;
  // The manifest is checked only when both its path and its hash are given; otherwise member stays
  // empty and the member steps below are skipped.
  if (request.input_manifest && request.input_manifest_sha256) {
    InputDigests merged = digests;
    // emplace keeps an existing entry, so a path that is both data and provenance keeps its data
    // digest.
    for (const auto& [p, d] : provenance_digests) merged.emplace(p, d);
    SupplementRoles roles(supplements.begin(), supplements.end());
    ProvenanceRoles provenance_roles(provenance.begin(), provenance.end());
    TESSOR_ASSIGN_OR_RETURN(auto checked, check_source_input_manifest(
                                              *request.input_manifest, *request.input_manifest_sha256, mapping.sha256,
                                              composition.sha256, inputs, roles, provenance_roles, merged));
    member = std::move(checked);
  }

  // The terrain side of this partition is decoded separately below, from the supplement's own
  // files, when a supplement is declared.
  TESSOR_ASSIGN_OR_RETURN(auto primary_mapping, partition_terrain_fields(mapping, TerrainPartition::Primary));
  TESSOR_ASSIGN_OR_RETURN(auto primary, decode_and_validate_source(primary_mapping, inputs, sink));
  sink(json::Value(
      json::Value::Object{{"event", json::Value("composed_primary")},
                          {"valid_times", json::Value(static_cast<std::uint64_t>(primary.valid_times.size()))}}));

  // Everything bound later is matched against this snapshot of the primary source: its grid,
  // vertical description, frame times and the fields already provided.
  PrimaryBindingContext context;
  context.latitude = primary.latitude;
  context.longitude = primary.longitude;
  context.vertical = primary.vertical;
  for (const auto& key : primary.valid_times) {
    const auto cycle = primary.valid_time_cycles.find(key);
    // A key with no recorded cycle, or with an empty one, uses its own valid time as the cycle. A
    // frame valid at 12:00 without a cycle is therefore entered under 12:00.
    const auto c = cycle != primary.valid_time_cycles.end() ? cycle->second : std::nullopt;
    context.frame_keys.emplace(key, c.value_or(key.valid_time));
  }
  context.covered_fields = primary.field_names;

  std::optional<TerrainBinding> terrain_binding;
  if (terrain) {
    const auto& paths = supplements.at(terrain->data_role);
    TESSOR_ASSIGN_OR_RETURN(auto terrain_mapping, partition_terrain_fields(mapping, TerrainPartition::Terrain));
    TESSOR_ASSIGN_OR_RETURN(auto decoded, decode_mapped_inputs(terrain_mapping, paths, sink));
    TESSOR_ASSIGN_OR_RETURN(auto bound, bind_terrain_exact_subset(context, decoded, terrain->time_alignment));
    terrain_binding = std::move(bound);
    // Recorded before the donors are bound, so that they see terrain as already covered.
    context.covered_fields.insert("terrain_height");
    sink(json::Value(json::Value::Object{{"event", json::Value("composed_terrain")},
                                         {"objects", json::Value(static_cast<std::uint64_t>(paths.size()))}}));
  }

  // Keeps the donor's decoded data next to its binding, because the frame callback needs both
  // again for each frame that is written.
  struct Contributing {
    CrossSourceBinding binding;
    AssembledSource donor;
  };
  std::vector<Contributing> contributing;
  std::map<std::string, MappingDocument> donor_table;
  json::Value::Array evidence_sources;
  std::optional<json::Value> terrain_field_alignment;
  for (const auto& b : bindings) {
    TESSOR_ASSIGN_OR_RETURN(auto donor_mapping, load_mapping_document(donor_mappings.at(b.mapping_role)));
    // The pin was lowercased when the composition was parsed, so this is a plain text comparison.
    // It ties the binding to exact mapping bytes: even a change of whitespace in the donor
    // document is refused.
    if (donor_mapping.sha256 != b.mapping_sha256)
      return std::unexpected(refuse_mapping_invalid(
          "contributing source binding " + repr_string(b.name) + " authority hash mismatch: the composition pins " +
          b.mapping_sha256 + ", the supplied mapping bytes hash to " + donor_mapping.sha256));
    TESSOR_ASSIGN_OR_RETURN(auto donor_name, mapping_required_string(donor_mapping, "name"));
    // The hash fixes the bytes, and this confirms that the composition also names the source those
    // bytes describe.
    if (donor_name != b.source_id)
      return std::unexpected(refuse_mapping_invalid("contributing source binding " + repr_string(b.name) +
                                                    " names source_id " + repr_string(b.source_id) +
                                                    " but the pinned mapping is " + repr_string(donor_name)));
    const auto& paths = supplements.at(b.data_role);
    TESSOR_ASSIGN_OR_RETURN(auto partition, partition_donor_fields(donor_mapping, b.fields, b.name));
    TESSOR_ASSIGN_OR_RETURN(auto donor, decode_mapped_inputs(partition, paths, sink));
    TESSOR_ASSIGN_OR_RETURN(auto bound, bind_contributing_sources(context, donor, b));
    // Added only after the binding has succeeded. Each later binding thus sees the fields of the
    // earlier ones, in the name order that the parser gave the bindings.
    context.covered_fields.insert(b.fields.begin(), b.fields.end());
    json::Value::Array data;
    for (const auto& p : paths) data.push_back(input_digest_row(p, digests));
    // Sorting a copy gives the evidence a stable field order and leaves the declared order in the
    // binding untouched.
    std::vector<std::string> sorted_fields = b.fields;
    std::sort(sorted_fields.begin(), sorted_fields.end());
    json::Value::Array field_list(sorted_fields.begin(), sorted_fields.end());
    const auto& provenance_path = provenance.at(b.provenance_role);
    json::Value::Object entry;
    // The receipt is copied here and again for terrain below, and both copies must come before
    // bound is moved into contributing. The donor mapping's path and hash are likewise read before
    // it is moved.
    entry.emplace("alignment", bound.receipt);
    entry.emplace("binding", b.name);
    entry.emplace("data", std::move(data));
    entry.emplace("fields", std::move(field_list));
    entry.emplace("mapping", path_digest(donor_mapping.path, donor_mapping.sha256));
    entry.emplace("provenance", path_digest(provenance_path, provenance_digests.at(provenance_path)));
    entry.emplace("source_id", b.source_id);
    if (binds_terrain_height(b.fields)) terrain_field_alignment = bound.receipt;
    evidence_sources.emplace_back(std::move(entry));
    contributing.push_back({std::move(bound), std::move(donor)});
    donor_table.emplace(b.name, std::move(donor_mapping));
    sink(json::Value(json::Value::Object{{"event", json::Value("composed_binding")},
                                         {"binding", json::Value(b.name)},
                                         {"fields", json::Value(static_cast<std::uint64_t>(b.fields.size()))}}));
  }

  TESSOR_ASSIGN_OR_RETURN(auto composed, compose_mapping_fields(mapping, donor_table, bindings));

  // The top-level receipt describes whichever route supplied terrain. The loader accepts either a
  // supplement or a source binding of terrain_height, never both, so the two candidates do not
  // compete.
  json::Value alignment = terrain_binding ? terrain_binding->record : terrain_field_alignment.value_or(json::Value());
  if (member)
    if (auto* o = alignment.as_object()) {
      o->insert_or_assign("member", json::Value(member->member));
      o->insert_or_assign("member_identity", json::Value(member->member_identity));
    }
  json::Value::Object evidence;
  evidence.emplace("alignment_receipt", std::move(alignment));
  evidence.emplace("composition", path_digest(composition.path, composition.sha256));
  evidence.emplace("contributing_sources", std::move(evidence_sources));
  evidence.emplace("engine", json::Value::Object{{"name", json::Value(std::string(kEngineName))},
                                                 {"version", json::Value(std::string(kEngineVersion))}});
  evidence.emplace("mapping", path_digest(mapping.path, mapping.sha256));
  evidence.emplace("schema", std::string(kCompositionEvidenceSchema));
  // The text is completed before the writer starts, so the staging callback only has to write
  // bytes.
  const std::string evidence_text = frameset_header_text(json::Value(std::move(evidence)));

  const std::string output = request.output.value_or(".");
  EvidenceFile evidence_file(std::filesystem::path(output) / kCompositionEvidenceName);
  FrameJoin join;
  if (member) join.member = member->member;
  // For each frame, terrain is resolved first, then every contributing source is checked in
  // binding order, and the member check comes last and takes over the frame. The lambda captures
  // locals by reference, so it must not outlive this call.
  join.frame = [&](AssembledSource frame, const ValidTimeKey& k) -> Outcome<AssembledSource> {
    if (terrain_binding) TESSOR_TRY(resolve_terrain_binding(*terrain_binding, frame, k));
    for (const auto& c : contributing) TESSOR_TRY(check_contributing_source_fields(c.binding, c.donor, frame, k));
    if (member) return check_composition_input_manifest(std::move(frame), member->member);
    return frame;
  };
  // These two callbacks bracket the frameset's publication: an unwritable evidence file is found
  // before it, and the rename happens after it.
  join.before_publish = [&] { return evidence_file.stage(evidence_text); };
  join.after_publish = [&] { return evidence_file.publish(); };
  const auto stdio = stdio_window_channel(sink);
  TESSOR_ASSIGN_OR_RETURN(auto header,
                          write_composed_frameset(output, composed, digests, primary,
                                                  request.atmospheric_window_stdio ? &stdio : nullptr, join));

  const auto* h = header.as_object();
  json::Value::Object receipt;
  receipt.emplace("event", "receipt");
  receipt.emplace("subcommand", "compose");
  const auto schema = h->find("schema");
  // Parts that the header lacks do not fail the run: a missing schema is reported as null and a
  // missing frame list as 0 frames.
  receipt.emplace("schema", schema != h->end() ? schema->second : json::Value(nullptr));
  const auto frames = h->find("frames");
  const auto* list = frames != h->end() ? frames->second.as_array() : nullptr;
  receipt.emplace("frames", static_cast<std::uint64_t>(list ? list->size() : 0));
  receipt.emplace("output", output);
  receipt.emplace("grid_fingerprint", primary.grid_fingerprint);
  receipt.emplace("bindings", static_cast<std::uint64_t>(bindings.size()));
  // Stays null unless the header has a stream object with a bytes entry, so an unknown size is not
  // mistaken for zero.
  json::Value bytes(nullptr);
  if (const auto s = h->find("stream"); s != h->end())
    if (const auto* so = s->second.as_object())
      if (const auto b = so->find("bytes"); b != so->end()) bytes = b->second;
  receipt.emplace("stream_bytes", std::move(bytes));
  return json::Value(std::move(receipt));
}

}  // namespace mapped_engine
