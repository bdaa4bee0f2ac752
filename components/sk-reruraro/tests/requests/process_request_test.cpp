// Request checks, file-name grid ids, the viewer profile and its
// availability, the member index and path comparison.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sk_reruraro/requests/process_request.hpp"
#include "sk_reruraro/requests/process_verify.hpp"
#include "sk_reruraro/requests/viewer_profile.hpp"

namespace process_request_test {

// Builds a v1 request that validate_request accepts as it stands, so a test can change one field
// and blame the outcome on that change. The digest is 64 uppercase A characters, which also shows
// that uppercase hexadecimal passes. A field added here with a value that fails validation would
// break the table's accepted rows and could mask the message that a refused row expects.
sk_reruraro::ProcessRequest base_request() {
  sk_reruraro::ProcessRequest r;
  r.schema = "tessor.wrf-process-request.v1";
  r.path = "/w";
  r.source_sha256 = std::string(64, 'A');
  r.case_id = "c";
  r.domain = "d01";
  r.valid_utc = "2024-05-01T12:00:00Z";
  r.store_root = "/s";
  return r;
}

// Runs one table of mutations through validate_request and compares a single string per row.
// Accepted rows expect the normalized domain, not the one typed in: "d+7" comes back as "d07" and
// "d001" as "d01". Refused rows expect the exact message, so rewording an error in the validator
// means changing this table too.
TEST(process_request, ValidateTable) {
  struct Case {
    std::function<void(sk_reruraro::ProcessRequest&)> change;
    std::string want;  // "d07" style domain when accepted, else the message
  };
  // A v1 request that carries a nonempty product list or a profile gets this message, the same one
  // as an unknown schema. An empty product list and heavy_ecape are still accepted under v1.
  const std::string schema_msg =
      "Expected an unchanged tessor.wrf-process-request.v1 request or explicit tessor.wrf-process-request.v2 "
      "viewer profile";
  const std::string v2_msg = "The v2 request requires profile \"viewer-2d-v1\" and no heavy ECAPE";
  const std::string domain_msg = "domain must identify one WRF nest, d01 through d99";
  // Several rows sit on a limit. A case_id of 512 bytes passes and 513 fails, and one made of
  // U+3000 and U+2028 counts as blank, so trimming must know Unicode white space and not just
  // ASCII. "d65537" must be refused although 65537 wraps to 1 in 16 bits, which would otherwise
  // pass as d01. A fraction of ".000" is still a whole second, while ".5" is not.
  const std::vector<Case> cases = {
      {[](auto&) {}, "d01"},
      {[](auto& r) { r.products = {}; }, "d01"},
      {[](auto& r) { r.heavy_ecape = true; }, "d01"},
      {[](auto& r) { r.products = {"sbcape"}; }, schema_msg},
      {[](auto& r) { r.profile = "viewer-2d-v1"; }, schema_msg},
      {[](auto& r) { r.schema = "x"; }, schema_msg},
      {[](auto& r) {
         // Under v2 the schema and the profile have to change together. The row further down that
         // sets the schema alone gets v2_msg.
         r.schema = "tessor.wrf-process-request.v2";
         r.profile = "viewer-2d-v1";
       },
       "d01"},
      {[](auto& r) {
         r.schema = "tessor.wrf-process-request.v2";
         r.profile = "viewer-2d-v1";
         // The same flag is accepted under v1, so this row pins a rule that belongs to the v2
         // profile and not to the flag itself.
         r.heavy_ecape = true;
       },
       v2_msg},
      {[](auto& r) { r.schema = "tessor.wrf-process-request.v2"; }, v2_msg},
      {[](auto& r) { r.case_id = "   "; }, "A nonempty case identity of at most 512 bytes is required"},
      {[](auto& r) { r.case_id = "\u3000\u2028"; }, "A nonempty case identity of at most 512 bytes is required"},
      {[](auto& r) { r.case_id = std::string(512, 'x'); }, "d01"},
      {[](auto& r) { r.case_id = std::string(513, 'x'); }, "A nonempty case identity of at most 512 bytes is required"},
      {[](auto& r) { r.source_sha256 = std::string(63, 'a'); }, "source_sha256 must contain 64 hexadecimal digits"},
      {[](auto& r) { r.source_sha256 = std::string(63, 'a') + "g"; },
       "source_sha256 must contain 64 hexadecimal digits"},
      {[](auto& r) { r.domain = "d+7"; }, "d07"},
      {[](auto& r) { r.domain = "d001"; }, "d01"},
      {[](auto& r) { r.domain = "d99"; }, "d99"},
      {[](auto& r) { r.domain = "d0"; }, domain_msg},
      {[](auto& r) { r.domain = "d100"; }, domain_msg},
      {[](auto& r) { r.domain = "D01"; }, domain_msg},
      {[](auto& r) { r.domain = "d"; }, domain_msg},
      {[](auto& r) { r.domain = "d-1"; }, domain_msg},
      {[](auto& r) { r.domain = "d01x"; }, domain_msg},
      {[](auto& r) { r.domain = "d65537"; }, domain_msg},
      {[](auto& r) { r.valid_utc = "2024-05-01T12:00:00.5Z"; }, "WRF valid time must use whole seconds"},
      {[](auto& r) { r.valid_utc = "2024-05-01T12:00:00.000Z"; }, "d01"},
      {[](auto& r) { r.valid_utc = "2024-05-01"; }, "valid_utc must be RFC3339: premature end of input"},
      {[](auto& r) { r.valid_utc = "2024-05-01T12:00:00Zjunk"; }, "valid_utc must be RFC3339: trailing input"},
      {[](auto& r) { r.valid_utc = "2024-02-30T12:00:00Z"; }, "valid_utc must be RFC3339: input is out of range"},
      {[](auto& r) { r.store_root.clear(); }, "A store root is required"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh request for each row keeps one mutation from leaking into the next.
    auto r = base_request();
    cases[i].change(r);
    auto v = sk_reruraro::validate_request(r);
    // Domain and error share one string because no expected message looks like "d01", so a wrong
    // acceptance and a wrong refusal both show up as a plain text mismatch. EXPECT lets the
    // remaining rows run, and the printed index counts from zero in table order.
    const std::string got = v ? v->domain : v.error();
    EXPECT_EQ(got, cases[i].want) << "case " << i;
  }
  auto a = base_request();
  // An offset must be applied and not just parsed: 14:00 at +02:00 is 12:00 UTC, which is
  // 1714564800. Ignoring the offset would give a value 7200 seconds higher.
  a.valid_utc = "2024-05-01T14:00:00+02:00";
  EXPECT_EQ(sk_reruraro::validate_request(a)->valid_unix, 1714564800);
}

// The grid id comes from a "d" plus integer piece of the file name. "dx" does not parse, so the
// search moves on to "d04" in the same name, while "d03.nc" gives nothing.
TEST(process_request, GridIdFromFileName) {
  EXPECT_EQ(sk_reruraro::grid_id_from_file_name("/x/wrfout_d03_2024-06-01_00:00:00"), 3);
  EXPECT_EQ(sk_reruraro::grid_id_from_file_name("/x/d03.nc"), std::nullopt);
  EXPECT_EQ(sk_reruraro::grid_id_from_file_name("wrfout_dx_d04_2024"), 4);
  // The number is parsed as signed and is not range checked here, so -1 comes back as a value. The
  // d01 through d99 limit is enforced by validate_request, which refuses "d-1".
  EXPECT_EQ(sk_reruraro::grid_id_from_file_name("wrfout_d-1_x"), -1);
  EXPECT_EQ(sk_reruraro::grid_id_from_file_name("wrfout_d+2"), 2);
  // The byte 0xff cannot occur in UTF-8. Such a name yields no id, even though "d02" is readable
  // in front of it.
  EXPECT_EQ(sk_reruraro::grid_id_from_file_name(std::string("wrfout_d02\xff")), std::nullopt);
}

sk_reruraro::ViewerProductSources test_sources() { return sk_reruraro::default_viewer_product_sources(); }

// Covers how create turns a product list into a canonical profile: an empty list selects the
// defaults, names are trimmed, lowercased, sorted and deduplicated, and limits are checked on the
// way. Canonical order matters because equal selections must give equal options however the caller
// wrote them.
TEST(viewer_profile, DefaultsAndLimits) {
  const auto sources = test_sources();
  auto p = sk_reruraro::ViewerProfile::create({}, sources);
  // ASSERT leaves the test on failure, which keeps the dereferences below from touching a result
  // that holds an error.
  ASSERT_TRUE(p) << p.error();
  const std::vector<std::string> sorted = {"10m_wind_speed_and_direction",
                                           "1km_reflectivity",
                                           "2m_dewpoint",
                                           "2m_relative_humidity",
                                           "2m_temperature",
                                           "300mb_height_winds",
                                           "500mb_height_winds",
                                           "700mb_rh_height_winds",
                                           "850mb_height_winds",
                                           "850mb_temperature_height_winds",
                                           "bulk_shear_0_6km",
                                           "composite_reflectivity",
                                           "mlcape",
                                           "mslp_10m_winds",
                                           "precipitable_water",
                                           "sbcape",
                                           "sbcin",
                                           "srh_0_1km",
                                           "total_qpf",
                                           "uh_2to5km"};
  EXPECT_EQ(p->products, sorted);
  EXPECT_TRUE(p->options.viewer_2d);
  EXPECT_FALSE(p->options.raw_extras || p->options.stored_planes || p->options.heavy_ecape);
  EXPECT_TRUE(std::find(p->options.only.begin(), p->options.only.end(), "sbcape") != p->options.only.end());
  // The default selection must not pull in fields whose names end in "_iso", in keeping with
  // viewer_2d being set and raw_extras and stored_planes being off.
  for (const auto& o : p->options.only) EXPECT_FALSE(o.ends_with("_iso")) << o;
  EXPECT_TRUE(std::is_sorted(p->options.only.begin(), p->options.only.end()));
  EXPECT_EQ(p->options.chart_selectors.size(), 14U);

  // The limit counts names as supplied, before duplicates are removed. These 129 copies would
  // collapse to one product but are still refused; dropping one leaves 128, which is accepted and
  // yields a single "sbcape".
  std::vector<std::string> many(129, "sbcape");
  auto too_many = sk_reruraro::ViewerProfile::create(many, sources);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "A viewer profile supports at most 128 named products");
  many.pop_back();
  auto one = sk_reruraro::ViewerProfile::create(many, sources);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->products, std::vector<std::string>{"sbcape"});
  const std::vector<std::string> spelled = {" SBCAPE ", "sbcape"};
  EXPECT_EQ(sk_reruraro::ViewerProfile::create(spelled, sources)->products, std::vector<std::string>{"sbcape"});
  // Same id inputs for the default list in any order.
  std::vector<std::string> shuffled(sorted.rbegin(), sorted.rend());
  auto explicit_list = sk_reruraro::ViewerProfile::create(shuffled, sources);
  ASSERT_TRUE(explicit_list);
  EXPECT_EQ(explicit_list->products, p->products);
  EXPECT_EQ(explicit_list->options, p->options);

  const std::string slug_msg = "Viewer product slugs must contain 1 to 128 characters";
  // The two ends of the length rule: three spaces are empty once trimmed, and 129 letters are one
  // too many.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"   "}, std::vector<std::string>{std::string(129, 'a')}}) {
    auto r = sk_reruraro::ViewerProfile::create(bad, sources);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), slug_msg);
  }
  // The length is measured in bytes, although the message says characters. 43 signs of three bytes
  // each make 129 bytes, which is over 128 even though there are just 43 characters.
  std::string greek;
  for (int i = 0; i < 43; ++i) greek += "\u20ac";  // three bytes each
  EXPECT_EQ(sk_reruraro::ViewerProfile::create(std::vector<std::string>{greek}, sources).error(), slug_msg);
  EXPECT_EQ(sk_reruraro::ViewerProfile::create(std::vector<std::string>{"not_a_product"}, sources).error(),
            "Unknown or non-2-D viewer product \"not_a_product\"");
  // Quotes, backslashes and newlines in a rejected name are escaped in the message, so the name
  // stays on one line and its closing quote is unambiguous.
  EXPECT_EQ(sk_reruraro::ViewerProfile::create(std::vector<std::string>{"a\"b\\c\nd"}, sources).error(),
            "Unknown or non-2-D viewer product \"a\\\"b\\\\c\\nd\"");
}

// Checks the stored field names a product expands to. "orography" appears in each of these filters
// without being requested, and the wind product needs both components as well as the speed. The
// one-hour precipitation window reads "apcp", so the filter names the stored input and not the
// windowed product.
TEST(viewer_profile, FilterNames) {
  const auto sources = test_sources();
  auto wind = sk_reruraro::ViewerProfile::create(std::vector<std::string>{"10m_wind_speed_and_direction"}, sources);
  ASSERT_TRUE(wind) << wind.error();
  EXPECT_EQ(wind->options.only, (std::vector<std::string>{"orography", "u_10m", "v_10m", "wind_speed_10m"}));
  EXPECT_TRUE(wind->options.chart_selectors.empty());
  auto t2 = sk_reruraro::ViewerProfile::create(std::vector<std::string>{"2m_temperature"}, sources);
  ASSERT_TRUE(t2) << t2.error();
  EXPECT_EQ(t2->options.only, (std::vector<std::string>{"orography", "temperature_2m"}));
  auto window = sk_reruraro::ViewerProfile::create(std::vector<std::string>{"qpf_1h"}, sources);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(window->options.only, (std::vector<std::string>{"apcp", "orography"}));
}

// Drives viewer_product_availability with a small hand-made index, so each reason for
// unavailability can be produced alone. The index knows one selector, one surface variable and one
// listed slug.
TEST(viewer_profile, Availability) {
  using sk_reruraro::Requirement;
  using skarvel::CanonicalField;
  const auto t2 = skarvel::FieldSelector::height_agl(CanonicalField::Temperature, 2);
  const auto t2_again = skarvel::FieldSelector::height_agl(CanonicalField::Temperature, 2);
  const auto td = skarvel::FieldSelector::height_agl(CanonicalField::Dewpoint, 2);
  sk_reruraro::ViewerFrameIndex frame;
  // Captures t2 by reference, so the frame must not be used after t2 goes out of scope.
  frame.resolve = [&](const skarvel::FieldSelector& s) -> std::optional<std::string> {
    if (s == t2) return "temperature_2m";
    return std::nullopt;
  };
  frame.surface_variable = [](std::string_view n) -> std::optional<std::string> {
    if (n == "sbcape") return "sbcape";
    return std::nullopt;
  };
  frame.listed = [](std::string_view slug) { return slug == "listed"; };
  const std::set<std::string> windowed = {"win"};

  // Two separately built but equal selectors resolve to one stored name, and source_fields must
  // list that name once.
  const std::vector<Requirement> same = {sk_reruraro::RequirementSelector{t2},
                                         sk_reruraro::RequirementSelector{t2_again}};
  auto a = sk_reruraro::viewer_product_availability("listed", same, windowed, frame);
  EXPECT_TRUE(a.available);
  EXPECT_EQ(a.source_fields, std::vector<std::string>{"temperature_2m"});
  auto unlisted = sk_reruraro::viewer_product_availability("other", same, windowed, frame);
  EXPECT_FALSE(unlisted.available);
  EXPECT_EQ(unlisted.missing_reasons,
            std::vector<std::string>{"The production renderer has no available recipe for these stored fields"});
  const std::vector<Requirement> missing = {sk_reruraro::RequirementSelector{td}};
  // "other" is unlisted as well, yet the missing selector is the sole reason reported. The recipe
  // message seen above appears when the requirements themselves are met.
  auto m = sk_reruraro::viewer_product_availability("other", missing, windowed, frame);
  EXPECT_EQ(m.missing_reasons, std::vector<std::string>{"Missing stored selector " + td.key()});
  // A windowed product reports the window reason instead of the recipe one, though "win" is not
  // listed either. Its resolved source fields are still returned.
  auto w = sk_reruraro::viewer_product_availability("win", same, windowed, frame);
  EXPECT_EQ(w.missing_reasons,
            std::vector<std::string>{"Requires a completed, grid-compatible window of committed UTC timestamps"});
  EXPECT_EQ(w.source_fields, std::vector<std::string>{"temperature_2m"});
  const std::vector<Requirement> unsupported = {
      sk_reruraro::RequirementUnsupported{"gust has no canonical store selector"}};
  auto u = sk_reruraro::viewer_product_availability("listed", unsupported, windowed, frame);
  EXPECT_FALSE(u.available);
  EXPECT_EQ(u.missing_reasons, std::vector<std::string>{"gust has no canonical store selector"});
  // Derived names are looked up with their case intact: "sbcape" is found and "SBCAPE" is reported
  // missing. This differs from product slugs, which create lowercases.
  const std::vector<Requirement> derived = {sk_reruraro::RequirementDerived{"sbcape"},
                                            sk_reruraro::RequirementDerived{"SBCAPE"}};
  auto d = sk_reruraro::viewer_product_availability("listed", derived, windowed, frame);
  EXPECT_EQ(d.source_fields, std::vector<std::string>{"sbcape"});
  EXPECT_EQ(d.missing_reasons, std::vector<std::string>{"Missing derived 2-D field SBCAPE"});
}

// Covers mapping bundle files to store members, lexical path comparison, file hashing and the
// early refusals of the verifiers. The /b paths are plain text here; the hashing check is the one
// that makes a real file.
TEST(process_verify, MembersAndPaths) {
  sk_reruraro::ProcessedFrame frame;
  frame.store_root = "/b/sk-store";
  frame.grid_sha256 = "g";
  std::vector<sk_reruraro::BundleFile> files = {
      {"/b/sk-store/wrf-d02/r1/f000.sks", "a", 1},
      {"/b/sk-store/wrf-d02/r1/grid.skg", "b", 2},
      {"/b/sk-store/wrf-d02/r1/run.json", "c", 3},
      {"/b/sk-store/wrf-d02/r1/companion-frame.json", "d", 4},
  };
  // Members come back in the order of the input files, with key and kind chosen to suit each file:
  // f000.sks becomes "fields" and "sks_2d", while companion-frame.json becomes "frame" and
  // "metadata". The frame's grid digest is copied onto the member, and the byte count comes from
  // the bundle entry.
  auto m = sk_reruraro::members_for(frame, files);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ((*m)[0].relative_path, "wrf-d02/r1/f000.sks");
  EXPECT_EQ((*m)[0].key, "fields");
  EXPECT_EQ((*m)[0].kind, "sks_2d");
  EXPECT_EQ((*m)[1].kind, "skg");
  EXPECT_EQ((*m)[2].key, "run");
  EXPECT_EQ((*m)[3].key, "frame");
  EXPECT_EQ((*m)[3].kind, "metadata");
  EXPECT_EQ((*m)[3].grid_sha256, "g");
  EXPECT_EQ((*m)[3].bytes, 4U);
  // Each variant below starts from a copy of the good list and spoils one entry, so the error can
  // be traced to that entry.
  auto five = files;
  five.push_back(files[0]);
  EXPECT_EQ(sk_reruraro::members_for(frame, five).error(),
            "Viewer store needs exactly its four immutable native members");
  auto outside = files;
  // "/b/sk-store-other" begins with the same characters as the store root but is a different
  // directory. The prefix has to be compared by whole path components, or this file would be taken
  // as a member.
  outside[2].path = "/b/sk-store-other/run.json";
  EXPECT_EQ(sk_reruraro::members_for(frame, outside).error(), "prefix not found");
  auto dotted = files;
  // A "." component and a doubled slash do not count as components, so the relative path comes out
  // the same as for the tidy spelling.
  dotted[0].path = "/b/./sk-store//wrf-d02/r1/f000.sks";
  EXPECT_EQ(sk_reruraro::members_for(frame, dotted)->at(0).relative_path, "wrf-d02/r1/f000.sks");
  auto binary = files;
  binary[1].path = std::string("/b/sk-store/\xff/grid.skg");
  EXPECT_EQ(sk_reruraro::members_for(frame, binary).error(), "Non-UTF-8 store member path");

  // One bundle file at a time, as the index builds it.
  auto one = sk_reruraro::store_member_for(files[1], "grid", "skg", "/b/sk-store", "g");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->relative_path, "wrf-d02/r1/grid.skg");
  EXPECT_EQ(one->path, files[1].path);
  EXPECT_EQ(one->sha256, "b");
  EXPECT_EQ(one->bytes, 2U);
  // A root equal to the file itself leaves nothing after the prefix, which gives an empty relative
  // path and not an error.
  EXPECT_EQ(sk_reruraro::store_member_for(files[0], "k", "x", "/b/sk-store/wrf-d02/r1/f000.sks", "g")->relative_path,
            "");
  EXPECT_EQ(sk_reruraro::store_member_for(files[0], "k", "x", "/b/sk-store/wrf-d02/r1", "g")->relative_path,
            "f000.sks");
  EXPECT_EQ(sk_reruraro::store_member_for(outside[2], "run", "metadata", "/b/sk-store", "g").error(),
            "prefix not found");
  EXPECT_EQ(sk_reruraro::store_member_for(binary[1], "grid", "skg", "/b/sk-store", "g").error(),
            "Non-UTF-8 store member path");

  EXPECT_TRUE(sk_reruraro::same_path("/a/b", "/a//b"));
  EXPECT_TRUE(sk_reruraro::same_path("/a/b/", "/a/b"));
  EXPECT_TRUE(sk_reruraro::same_path("/a/./b", "/a/b"));
  // A "." inside a path is ignored, as above, but a leading one is kept, so "./a" and "a" differ.
  // The next check shows that ".." is not resolved either: "/a/../b" is not treated as "/b".
  EXPECT_FALSE(sk_reruraro::same_path("./a", "a"));
  EXPECT_FALSE(sk_reruraro::same_path("/a/../b", "/b"));
  EXPECT_FALSE(sk_reruraro::same_path("/a/b", "/a/c"));
  EXPECT_FALSE(sk_reruraro::same_path("a/b", "/a/b"));

  // The process id in the name keeps test processes running at the same time from sharing the
  // file. The stream is a temporary, so the file is closed before it is hashed.
  const auto empty = std::filesystem::temp_directory_path() / ("sk-empty-" + std::to_string(::getpid()));
  { std::ofstream(empty).flush(); }
  // This is the well-known SHA-256 digest of zero bytes, so a file without content must hash
  // normally and not count as a read failure.
  EXPECT_EQ(sk_reruraro::sha256_file(empty).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::filesystem::remove(empty);

  sk_reruraro::ProcessResult v1;
  // A null profile selects the full-science path. A result without a profile passes there, and
  // setting one on the same result makes it fail.
  EXPECT_TRUE(sk_reruraro::verify_viewer_result(v1, nullptr));
  v1.profile = "viewer-2d-v1";
  EXPECT_EQ(sk_reruraro::verify_viewer_result(v1, nullptr).error(),
            "Full-science cache unexpectedly carries a viewer profile");
  sk_reruraro::ProcessedFrame wrong;
  wrong.schema = "tessor.companion-store-frame.v1";
  wrong.store_root = "/b/sk-store";
  wrong.model_slug = "m";
  wrong.run_slug = "r";
  // The hour, grid and run paths share the directory built from store_root, model_slug and
  // run_slug, and the call is still refused, so a matching directory layout is not sufficient.
  wrong.hour_path = "/b/sk-store/m/r/f001.sks";
  EXPECT_EQ(sk_reruraro::verify_native(wrong, "/b/sk-store/m/r/grid.skg", "/b/sk-store/m/r/run.json").error(),
            "Native WRF bundle paths or schema disagree");
}

// Fixes which arguments try_cli claims and which error wins when several apply. Arguments without
// a process-request option are declined, not reported as errors.
TEST(process_cli, Grammar) {
  // Flattens the three outcomes into one string: declined, done, or the error text itself.
  const auto outcome = [](std::vector<std::string> args) -> std::string {
    auto o = sk_reruraro::try_cli(args, [](const std::string&) {});
    if (std::holds_alternative<sk_reruraro::CliDeclined>(o)) return "declined";
    if (std::holds_alternative<std::monostate>(o)) return "done";
    return std::get<std::string>(o);
  };
  EXPECT_EQ(outcome({"--abi"}), "declined");
  EXPECT_EQ(outcome({}), "declined");
  EXPECT_EQ(outcome({"--process-result"}), "Each process-request option requires a file path");
  EXPECT_EQ(outcome({"--process-request", "a"}), "--process-result RESULT.json is required");
  EXPECT_EQ(outcome({"--process-result", "a"}), "--process-request REQUEST.json is required");
  // The missing --process-result is a fault here too, but the unknown argument is reported first.
  // The duplicate case below has the same order.
  EXPECT_EQ(outcome({"--process-request", "a", "--products", "all"}), "Unknown process-request argument --products");
  EXPECT_EQ(outcome({"--process-request", "a", "--process-request", "b"}), "Duplicate --process-request");
  // An option name is not accepted as the value of the option before it, so the first option
  // counts as lacking its path.
  EXPECT_EQ(outcome({"--process-request", "--process-result", "x"}),
            "Each process-request option requires a file path");
  EXPECT_EQ(outcome({"x", "--process-request", "a", "--process-result", "b"}), "Unknown process-request argument x");
  // A lone "-" is accepted as a value, so parsing succeeds and the error comes from opening the
  // request file. An empty request path likewise gets through parsing and fails on opening.
  EXPECT_EQ(outcome({"--process-request", "/nonexistent/r.json", "--process-result", "-"}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(outcome({"--process-request", "", "--process-result", "b"}), "No such file or directory (os error 2)");
}

}  // namespace process_request_test

namespace process_request_test {

// Reads the JSON seeds from the test data directory and passes them through the same validation
// and profile code, tying the file format to the rules tested above.
TEST(process_request, CommittedSeedsRead) {
  const std::filesystem::path dir = std::filesystem::path(TESSOR_TEST_DATA_DIR) / "process";
  auto v1 = sk_reruraro::read_process_request(dir / "request_v1.json");
  ASSERT_TRUE(v1) << v1.error();
  auto checked = sk_reruraro::validate_request(*v1);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->domain, "d02");
  // This is 13:00:00 UTC on 2024-05-01, one hour after the initialization time expected from the
  // result seed below.
  EXPECT_EQ(checked->valid_unix, 1714568400);
  EXPECT_FALSE(checked->viewer);
  auto v2 = sk_reruraro::read_process_request(dir / "request_v2.json");
  ASSERT_TRUE(v2) << v2.error();
  EXPECT_EQ(v2->lead_seconds, 3600U);
  ASSERT_TRUE(sk_reruraro::validate_request(*v2));
  EXPECT_TRUE(sk_reruraro::validate_request(*v2)->viewer);
  auto profile = sk_reruraro::ViewerProfile::create(v2->products);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->products, (std::vector<std::string>{"2m_temperature", "qpf_1h", "sbcape"}));
  // The windowed set holds just the products that need a span of times, so "qpf_1h" appears here
  // as well as in products, while "sbcape" and "2m_temperature" do not.
  EXPECT_EQ(profile->windowed, std::set<std::string>{"qpf_1h"});
  auto result = sk_reruraro::read_process_result(dir / "result_v2.json");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->frame.identity.lead_seconds, 3600U);
  EXPECT_EQ(result->initialization_unix, 1714564800);
  ASSERT_EQ(result->members.size(), 1U);
  EXPECT_EQ(result->members[0].relative_path, "wrf/r1/f000.sks");
  // Four members are needed.
  EXPECT_EQ(sk_reruraro::members_for(result->frame, result->files).error(),
            "Viewer store needs exactly its four immutable native members");
}

}  // namespace process_request_test
