/*
 * Checks that a manifest is accepted only when its schema, digests, file entries, roles and
 * decoder agree with the request. ManifestFixture creates the input files, records their digests
 * and builds manifest text; its mapped and composition methods write that text to disk and run the
 * matching checker on it. The tests start from an accepted document, then change one part at a
 * time and compare the refusal message.
 */
#include <gtest/gtest.h>

#include "mapped_engine/inputs/manifest.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// The members are initialised in the order of declaration, so dir has to stay first: the file
// members below write into it. The paths are kept as strings because they also serve as keys in
// digests.
struct ManifestFixture {
  TempDir dir;
  std::string input = dir.write("in.grib2", std::string(512, 'g')).string();
  std::string terrain = dir.write("terrain.nc", "terrain").string();
  std::string prov = dir.write("prov.json", "{}").string();
  InputDigests digests;
  // Both have the 64 characters of a SHA-256 in hex, and they differ from one another so that a
  // checker mixing up the two would be caught.
  std::string mapping_sha = std::string(64, 'a');
  std::string composition_sha = std::string(64, 'c');

  ManifestFixture() {
    // Hashes the files once, up front. The checkers get this map as the digests of the request, so
    // a later change to a file does not alter it.
    for (const auto& p : {input, terrain, prov}) digests[p] = base_sha_of(read(p));
  }
  static std::string read(const std::string& p) { return test_support::read_text(p); }
  // Builds one file entry. bytes_json goes in as raw JSON, so a caller can pass 512.0 or a quoted
  // "512"; if it is empty, the real size is used. The path reads "elsewhere" even in accepted
  // documents, which shows that entries are matched by position and not by path. A file without a
  // recorded digest makes at() throw.
  std::string entry(const std::string& path, const std::string& bytes_json = "") const {
    const std::string b = bytes_json.empty() ? std::to_string(read(path).size()) : bytes_json;
    return R"({"path":"elsewhere","bytes":)" + b + R"(,"sha256":")" + digests.at(path) + "\"}";
  }
  // Writes the manifest; returns (path, its digest).
  std::pair<std::string, std::string> write(const std::string& json) const {
    // The name is the same on each call, so the path from an earlier call then refers to the newer
    // text.
    return {dir.write("manifest.json", json).string(), base_sha_of(json)};
  }
  // Passes the digest of the text just written, so the check of the manifest's own SHA succeeds
  // and a refusal comes from the content.
  Outcome<void> mapped(const std::string& json) const {
    auto [p, sha] = write(json);
    return check_mapped_input_manifest(p, sha, mapping_sha, {input}, digests);
  }
  // The request is fixed at one primary file, one terrain supplement and one wps provenance file;
  // a document has to cover exactly these roles.
  Outcome<std::optional<MemberBinding>> composition(const std::string& json) const {
    auto [p, sha] = write(json);
    return check_source_input_manifest(p, sha, mapping_sha, composition_sha, {input}, {{"terrain", {terrain}}},
                                       {{"wps", prov}}, digests);
  }
  // The tail lands right before the closing brace, so it must begin with a comma. Terrain is given
  // here as a single object, while some cases below use an array for the same role.
  std::string composition_doc(const std::string& tail) const {
    return R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + mapping_sha +
           R"(","composition_sha256":")" + composition_sha + R"(","primary_files":[)" + entry(input) +
           R"(],"supplements":{"terrain":)" + entry(terrain) + R"(},"provenance":{"wps":)" + entry(prov) + "}" + tail +
           "}";
  }
};

TEST(MappedManifest, Cases) {
  ManifestFixture f;
  // Leaves the object open so that each case can add its own files and the closing brace.
  const std::string head = R"({"schema":"nimbra-mapped-source-inputs-v1","mapping_sha256":")" + f.mapping_sha + "\"";
  EXPECT_TRUE(f.mapped(head + ",\"files\":[" + f.entry(f.input) + "]}").has_value());
  // A byte count counts as equal by its numeric value: 512.0 matches the 512 byte file, while the
  // string "512" and 512.5 in the cases below are refused.
  EXPECT_TRUE(f.mapped(head + ",\"files\":[" + f.entry(f.input, "512.0") + "]}").has_value());
  // An empty expected text marks the duplicate key case, whose message starts with the manifest
  // path and is therefore checked by prefix in the loop.
  const std::pair<std::string, std::string> cases[] = {
      {head + ",\"files\":[" + f.entry(f.input, "\"512\"") + "]}",
       "input manifest identity differs for " + f.input + " (entry 0)"},
      {head + ",\"files\":[" + f.entry(f.input, "512.5") + "]}",
       "input manifest identity differs for " + f.input + " (entry 0)"},
      {head + ",\"files\":[]}", "input manifest file inventory differs from request"},
      {head + "}", "input manifest file inventory differs from request"},
      {R"({"schema":"x","schema":"y"})", ""},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1"})",
       "unsupported mapped input manifest schema 'nimbra-mapped-composition-inputs-v1'"},
      {"[]", "unsupported mapped input manifest schema ''"},
      {R"({"schema":"nimbra-mapped-source-inputs-v1","mapping_sha256":"b"})",
       "input manifest mapping SHA does not match mapping bytes"},
  };
  for (const auto& [json, want] : cases) {
    auto r = f.mapped(json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_EQ(r.error().class_text, "manifest_mismatch");
    if (want.empty())
      EXPECT_EQ(r.error().message.rfind("input manifest " + (f.dir.path() / "manifest.json").string() +
                                            " is not JSON: duplicate JSON object key 'schema' at line 1",
                                        0),
                0u)
          << r.error().message;
    else
      EXPECT_EQ(r.error().message, want);
  }
  // Upper-case digest in the manifest never matches; an upper-case expected digest does.
  std::string upper = f.entry(f.input);
  for (auto& c : upper)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
  EXPECT_FALSE(f.mapped(head + ",\"files\":[" + upper + "]}").has_value());
  const std::string doc = head + ",\"files\":[" + f.entry(f.input) + "]}";
  auto [p, sha] = f.write(doc);
  std::string upper_sha = sha;
  // The cast is needed because std::toupper is undefined for negative values, which a plain char
  // can hold.
  for (auto& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check_mapped_input_manifest(p, upper_sha, f.mapping_sha, {f.input}, f.digests).has_value());
  // The expected digest is not trimmed, so one trailing space is enough for a mismatch, and the
  // message repeats it as given.
  EXPECT_EQ(check_mapped_input_manifest(p, sha + " ", f.mapping_sha, {f.input}, f.digests).error().message,
            "mapped input-manifest SHA mismatch: expected " + sha + " , got " + sha);
  EXPECT_EQ(
      check_mapped_input_manifest("/nonexistent/m.json", sha, f.mapping_sha, {f.input}, f.digests).error().message,
      "cannot read input manifest /nonexistent/m.json: No such file or directory (os error 2)");
  // A pinned file that vanished after hashing.
  std::filesystem::remove(f.input);
  // The manifest and the recorded digests still agree, so the refusal comes from looking at the
  // file again for its size. This stays last because the input is gone from here on.
  EXPECT_EQ(check_mapped_input_manifest(p, sha, f.mapping_sha, {f.input}, f.digests).error().message,
            "cannot stat " + f.input + ": No such file or directory (os error 2)");
}

TEST(CompositionManifest, Cases) {
  ManifestFixture f;
  // The decoder inventory has to name the engine itself; the value under that name may be an empty
  // object.
  const std::string decoders = R"(,"decoders":{"nimbra_mapped_engine":{}})";
  auto ok = f.composition(f.composition_doc(decoders));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  // Two layers are at work: the outer result says the manifest was accepted, and the inner
  // optional is empty because it names no member.
  EXPECT_FALSE(ok->has_value());
  auto member = f.composition(f.composition_doc(decoders + R"(,"member":" m1 ","member_identity":"id")"));
  ASSERT_TRUE(member.has_value());
  // The spaces around m1 are kept, so the binding holds the manifest's text unchanged.
  EXPECT_EQ(**member, (MemberBinding{" m1 ", "id"}));
  // A member that is not a string counts as absent. With no identity beside it, the manifest
  // passes without a binding instead of breaking the pair rule.
  EXPECT_FALSE(f.composition(f.composition_doc(decoders + R"(,"member":3)"))->has_value());
  // Shared by three cases: an identity that is absent, one made of blanks only, and one without
  // its member.
  const std::string pair = "manifest member and member_identity are an atomic pair of non-empty strings";
  // The shorter documents stop right after the part under test, so their messages also fix the
  // order of checks: schema, composition SHA, primary files, supplements, provenance, then
  // decoders. Listed role and decoder names keep the document's order, which is why 'other' stands
  // ahead of 'nimbra_mapped_engine'. The last case gives the right size, 2 bytes for "{}", but no
  // digest, and that is still a mismatch.
  const std::pair<std::string, std::string> cases[] = {
      {f.composition_doc(decoders + R"(,"member":"m1")"), pair},
      {f.composition_doc(decoders + R"(,"member":"m1","member_identity":"  ")"), pair},
      {f.composition_doc(decoders + R"(,"member_identity":"x")"), pair},
      {f.composition_doc(R"(,"decoders":{})"),
       "manifest decoder inventory [] was sealed for a different decoder; this run decodes in process as "
       "nimbra_mapped_engine"},
      {f.composition_doc(R"(,"decoders":{"other":1,"nimbra_mapped_engine":1})"),
       "manifest decoder inventory ['other', 'nimbra_mapped_engine'] was sealed for a different decoder; this run "
       "decodes in process as nimbra_mapped_engine"},
      {R"({"schema":"nimbra-mapped-source-inputs-v1"})",
       "unsupported composition input manifest schema 'nimbra-mapped-source-inputs-v1'"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha + "\"}",
       "input manifest composition SHA does not match composition bytes"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
           R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":{}})",
       "manifest primary file inventory differs from the request"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
           R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":[)" + f.entry(f.input, "1") + "]}",
       "input manifest identity differs for " + f.input + " (manifest.primary_files[0])"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
           R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":[)" + f.entry(f.input) +
           R"(],"supplements":{"terrain":[],"x":1}})",
       "manifest supplement role inventory ['terrain', 'x'] differs from the request ['terrain']"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
           R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":[)" + f.entry(f.input) +
           R"(],"supplements":{"terrain":[]}})",
       "manifest.supplements.terrain file inventory differs from the request"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
           R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":[)" + f.entry(f.input) +
           R"(],"supplements":{"terrain":[)" + f.entry(f.terrain, "2") + "]}}",
       "input manifest identity differs for " + f.terrain + " (manifest.supplements.terrain[0])"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
           R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":[)" + f.entry(f.input) +
           R"(],"supplements":{"terrain":)" + f.entry(f.terrain) + R"(}})",
       "manifest provenance role inventory [] differs from the request ['wps']"},
      {R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
           R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":[)" + f.entry(f.input) +
           R"(],"supplements":{"terrain":)" + f.entry(f.terrain) + R"(},"provenance":{"wps":{"bytes":2}}})",
       "input manifest identity differs for " + f.prov + " (manifest.provenance.wps)"},
  };
  for (const auto& [json, want] : cases) {
    auto r = f.composition(json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_EQ(r.error().class_text, "manifest_mismatch");
    EXPECT_EQ(r.error().message, want);
    // The advice is the same for all these refusals, whichever part of the manifest differs.
    EXPECT_EQ(r.error().remedy, "re-stage the inputs the manifest describes, or re-issue the manifest");
  }
  auto [p, sha] = f.write(f.composition_doc(decoders));
  // The document itself would be accepted; only the expected digest is wrong, and the message
  // gives both values.
  EXPECT_EQ(check_source_input_manifest(p, "00", f.mapping_sha, f.composition_sha, {f.input},
                                        {{"terrain", {f.terrain}}}, {{"wps", f.prov}}, f.digests)
                .error()
                .message,
            "composition input-manifest SHA mismatch: expected 00, got " + sha);
  // No supplements requested: absent, empty or non-object sections all pass.
  for (const std::string section : {"", R"(,"supplements":{})", R"(,"supplements":5)"}) {
    // Provenance is left out as well, which fits the empty maps passed to the checker below. The
    // decoder entry remains, since that check does not depend on the requested roles.
    const std::string doc = R"({"schema":"nimbra-mapped-composition-inputs-v1","mapping_sha256":")" + f.mapping_sha +
                            R"(","composition_sha256":")" + f.composition_sha + R"(","primary_files":[)" +
                            f.entry(f.input) + "]" + section + decoders + "}";
    auto [q, qsha] = f.write(doc);
    auto r = check_source_input_manifest(q, qsha, f.mapping_sha, f.composition_sha, {f.input}, {}, {}, f.digests);
    // The message is read only on failure, because error() has no value to give when the result
    // holds a success.
    EXPECT_TRUE(r.has_value()) << section << (r ? "" : r.error().message);
  }
}

}  // namespace
}  // namespace mapped_engine
