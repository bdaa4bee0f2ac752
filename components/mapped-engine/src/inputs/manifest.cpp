// Input manifests in their two forms.
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "mapped_engine/common/digests.hpp"
#include "base/text/utf8.hpp"
#include "mapped_engine/inputs/manifest.hpp"

namespace mapped_engine {

namespace {

// Checks that a sealed input manifest describes exactly the files of a request. Both forms go
// through open_manifest, which ties the document to an expected digest, a schema and the mapping,
// and then compare entries with request files by position through check_manifest_entry_identity.
// The composition form also covers supplements, provenance, the decoder and an optional member
// binding. Checks stop at the first difference and return it as a refusal. File digests are not
// computed here but looked up in the map the caller passes in.
Refusal mismatch(std::string message) { return refuse(RefusalClass::ManifestMismatch, std::move(message)); }

// Changes only A to Z, so the result does not depend on the locale.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The common opening steps: read, digest, parse, schema, mapping digest.
Outcome<OrderedJson> open_manifest(const std::string& path, const std::string& expected, std::string_view schema_id,
                                   std::string_view form, const std::string& mapping_sha256) {
  auto bytes = read_file_text(path, kDocumentByteBound);
  if (!bytes)
    return std::unexpected(
        refuse(RefusalClass::MissingInput, "cannot read input manifest " + path + ": " + bytes.error()));
  // The digest covers the raw bytes and is compared before parsing, so no part of the document is
  // interpreted until it is known to be the expected one. Only the expected digest is folded to
  // lower case, as the caller may give it in either case.
  const std::string actual = bytes_sha256_hex(*bytes);
  if (ascii_lower(expected) != actual)
    return std::unexpected(
        mismatch(std::string(form) + " input-manifest SHA mismatch: expected " + expected + ", got " + actual));
  auto doc = parse_json_document(*bytes);
  if (!doc) return std::unexpected(mismatch("input manifest " + path + " is not JSON: " + doc.error()));
  const auto* schema = json_object_get(*doc, "schema");
  // A schema that is missing or not a string leaves a null pointer, and the message then shows an
  // empty name.
  const std::string* schema_text = schema ? schema->as_string() : nullptr;
  if (!schema_text || *schema_text != schema_id)
    return std::unexpected(mismatch("unsupported " + std::string(form) + " input manifest schema '" +
                                    (schema_text ? *schema_text : std::string()) + "'"));
  const auto* mapping = json_object_get(*doc, "mapping_sha256");
  // Unlike the manifest's own digest, this one is compared as written, so upper-case hex in the
  // manifest does not match a lower-case mapping digest.
  if (!mapping || !mapping->as_string() || *mapping->as_string() != mapping_sha256)
    return std::unexpected(mismatch("input manifest mapping SHA does not match mapping bytes"));
  return std::move(*doc);
}

// The pointers refer into the document, which must outlive them. A missing or non-array section
// gives an empty list, so callers see it as a difference in count, unless the request has no files
// there either.
std::vector<const OrderedJson*> entries_of(const OrderedJson* value) {
  std::vector<const OrderedJson*> out;
  if (const auto* a = value ? value->as_array() : nullptr)
    for (const auto& e : *a) out.push_back(&e);
  return out;
}

// Takes its argument by value, so sorting does not touch the caller's list.
std::string sorted_roles_text(std::vector<std::string> roles) {
  std::sort(roles.begin(), roles.end());
  return repr_string_list(roles);
}

// True once one character is not Unicode white space; an empty string therefore has no text.
bool has_text(const std::string& s) {
  for (const char32_t cp : base::utf8::decode(s))
    if (!base::utf8::is_unicode_space(cp)) return true;
  return false;
}

}  // namespace

Refusal refuse_cannot_stat(const std::string& path, const std::string& error) {
  return refuse(RefusalClass::MissingInput, "cannot stat " + path + ": " + error);
}

Refusal refuse_supplement_absent(const std::string& role) {
  return mismatch("manifest.supplements." + role + " is absent");
}

Refusal refuse_provenance_absent(const std::string& role) {
  return mismatch("manifest.provenance." + role + " is absent");
}

// Names come back in the order of the document, so callers that compare them as a set must sort
// first. A missing or non-object section gives an empty list.
std::vector<std::string> object_member_names(const OrderedJson& value, std::string_view name) {
  std::vector<std::string> out;
  const auto* v = json_object_get(value, name);
  if (const auto* o = v ? v->as_object() : nullptr)
    for (const auto& m : *o) out.push_back(m.first);
  return out;
}

// An entry fits when its size equals the file's present size and its digest agrees with the one
// computed for the path. The path inside the entry is not compared; the label only tells the
// reader which entry failed.
Outcome<void> check_manifest_entry_identity(const OrderedJson& entry, const std::string& label, const std::string& path,
                                            const InputDigests& digests) {
  const auto* bytes_v = json_object_get(entry, "bytes");
  std::int64_t size = -1;  // no size
  // A size that is not a whole number becomes -1 as well, and the sign test below then refuses it
  // before the cast could make it a large unsigned value.
  if (bytes_v) size = json_whole_number(*bytes_v).value_or(-1);
  const auto* sha_v = json_object_get(entry, "sha256");
  const std::string* sha = sha_v ? sha_v->as_string() : nullptr;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(refuse_cannot_stat(path, base::fs::os_error_text(errno)));
  bool ok = size >= 0 && static_cast<std::uint64_t>(size) == static_cast<std::uint64_t>(st.st_size);
  // With a computed digest the entry must carry the same text. Without one the entry must carry no
  // digest text either, so a sealed digest that was not verified never passes unnoticed.
  const auto digest = digests.find(path);
  if (digest != digests.end())
    ok = ok && sha && *sha == digest->second;
  else
    ok = ok && !sha;
  if (!ok) return std::unexpected(mismatch("input manifest identity differs for " + path + " (" + label + ")"));
  return {};
}

Outcome<void> check_mapped_input_manifest(const std::string& manifest_path, const std::string& expected_sha256,
                                          const std::string& mapping_sha256, const std::vector<std::string>& inputs,
                                          const InputDigests& digests) {
  TESSOR_ASSIGN_OR_RETURN(auto doc,
                          open_manifest(manifest_path, expected_sha256, kSourceInputsSchema, "mapped", mapping_sha256));
  const auto files = entries_of(json_object_get(doc, "files"));
  // Equal counts are needed before the loop, which uses one index for both lists. The order
  // matters: entry 0 must describe the first input, so the same files in another order are
  // refused.
  if (files.size() != inputs.size())
    return std::unexpected(mismatch("input manifest file inventory differs from request"));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto r = check_manifest_entry_identity(*files[i], "entry " + std::to_string(i), inputs[i], digests);
    if (!r) return r;
  }
  return {};
}

Outcome<std::optional<MemberBinding>> check_source_input_manifest(
    const std::string& manifest_path, const std::string& expected_sha256, const std::string& mapping_sha256,
    const std::string& composition_sha256, const std::vector<std::string>& inputs, const SupplementRoles& supplements,
    const ProvenanceRoles& provenance, const InputDigests& digests) {
  TESSOR_ASSIGN_OR_RETURN(auto opened, open_manifest(manifest_path, expected_sha256, kCompositionInputsSchema,
                                                     "composition", mapping_sha256));
  // The entry and member pointers collected below point into this document, which lives until the
  // function returns.
  const OrderedJson& doc = opened;
  const auto* comp = json_object_get(doc, "composition_sha256");
  if (!comp || !comp->as_string() || *comp->as_string() != composition_sha256)
    return std::unexpected(mismatch("input manifest composition SHA does not match composition bytes"));

  const auto primary = entries_of(json_object_get(doc, "primary_files"));
  if (primary.size() != inputs.size())
    return std::unexpected(mismatch("manifest primary file inventory differs from the request"));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    TESSOR_TRY(check_manifest_entry_identity(*primary[i], "manifest.primary_files[" + std::to_string(i) + "]",
                                             inputs[i], digests));
  }

  // Supplements, in ascending role order.
  {
    std::vector<std::string> requested;
    for (const auto& [role, paths] : supplements) requested.push_back(role);
    auto manifest_roles = object_member_names(doc, "supplements");
    std::sort(manifest_roles.begin(), manifest_roles.end());
    std::sort(requested.begin(), requested.end());
    // Both lists are sorted, so the order of the roles does not matter, but a role missing, added
    // or given twice on one side does. The test covers both directions, so the manifest cannot
    // hold a role the request lacks.
    if (manifest_roles != requested)
      return std::unexpected(mismatch("manifest supplement role inventory " + sorted_roles_text(manifest_roles) +
                                      " differs from the request " + sorted_roles_text(requested)));
    // Sorts a copy, since the parameter is const, so that the first refusal follows role order and
    // not the order of the request.
    auto ordered = supplements;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto* section = json_object_get(doc, "supplements");
    for (const auto& [role, paths] : ordered) {
      const auto* member = section ? json_object_get(*section, role) : nullptr;
      if (!member) return std::unexpected(refuse_supplement_absent(role));
      // A role with a single file may be written as a bare entry instead of an array; it is
      // treated as a list of one, so both spellings pass for one path.
      std::vector<const OrderedJson*> entries =
          member->as_array() ? entries_of(member) : std::vector<const OrderedJson*>{member};
      if (entries.size() != paths.size())
        return std::unexpected(mismatch("manifest.supplements." + role + " file inventory differs from the request"));
      for (std::size_t i = 0; i < paths.size(); ++i) {
        TESSOR_TRY(check_manifest_entry_identity(
            *entries[i], "manifest.supplements." + role + "[" + std::to_string(i) + "]", paths[i], digests));
      }
    }
  }

  // Provenance, in ascending role order.
  {
    std::vector<std::string> requested;
    for (const auto& [role, path] : provenance) requested.push_back(role);
    auto manifest_roles = object_member_names(doc, "provenance");
    std::sort(manifest_roles.begin(), manifest_roles.end());
    std::sort(requested.begin(), requested.end());
    if (manifest_roles != requested)
      return std::unexpected(mismatch("manifest provenance role inventory " + sorted_roles_text(manifest_roles) +
                                      " differs from the request " + sorted_roles_text(requested)));
    auto ordered = provenance;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto* section = json_object_get(doc, "provenance");
    for (const auto& [role, path] : ordered) {
      const auto* member = section ? json_object_get(*section, role) : nullptr;
      if (!member) return std::unexpected(refuse_provenance_absent(role));
      // A provenance role has exactly one path, so its member is checked directly as the entry,
      // without the list handling used for supplements.
      TESSOR_TRY(check_manifest_entry_identity(*member, "manifest.provenance." + role, path, digests));
    }
  }

  const auto decoders = object_member_names(doc, "decoders");
  // The section must name this engine and nothing else. A missing section gives an empty list and
  // is refused too.
  if (decoders != std::vector<std::string>{std::string(kEngineName)})
    return std::unexpected(mismatch("manifest decoder inventory " + repr_string_list(decoders) +
                                    " was sealed for a different decoder; this run decodes in process as " +
                                    std::string(kEngineName)));

  const auto* member_v = json_object_get(doc, "member");
  const auto* identity_v = json_object_get(doc, "member_identity");
  const std::string* member = member_v ? member_v->as_string() : nullptr;
  const std::string* identity = identity_v ? identity_v->as_string() : nullptr;
  const std::string pair_text = "manifest member and member_identity are an atomic pair of non-empty strings";
  // The pair is given whole or not at all. With neither, an empty optional is returned, which is
  // success without a binding; one without the other is refused. A value that is not a string
  // counts as absent.
  if (!identity) {
    if (member) return std::unexpected(mismatch(pair_text));
    return std::optional<MemberBinding>{};
  }
  // Strings of white space alone are refused, but accepted values are passed on as written,
  // without trimming.
  if (!member || !has_text(*member) || !has_text(*identity)) return std::unexpected(mismatch(pair_text));
  return std::optional<MemberBinding>{MemberBinding{*member, *identity}};
}

}  // namespace mapped_engine
