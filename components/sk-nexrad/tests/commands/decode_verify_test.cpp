// decode and verify end to end, against outside tools: gzip, sha256sum, an
// independent python reader of the pack and numpy's arithmetic on the words
// the generator encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "sk_nexrad/cli/main.hpp"
#include "support/generated.hpp"
#include "test_support/files.hpp"

namespace {

sk_nexrad::NexradRun nexrad(std::vector<std::string> args) { return sk_nexrad::run_nexrad(args); }

std::string reader_script() {
  return test_support::source_path("components/sk-nexrad/tests/data/read_radar_pack.py").string();
}

std::string shell(const std::string& command) {
  auto r = test_support::run_command(command);
  EXPECT_EQ(r.status, 0) << command;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

json::Value parsed(const std::string& text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* cur = &v;
  for (auto key : path) {
    cur = cur->find(key);
    if (cur == nullptr) {
      static const json::Value none;
      ADD_FAILURE() << "no member " << key;
      return none;
    }
  }
  return *cur;
}

std::string str(const json::Value& v) { return v.as_string() ? *v.as_string() : std::string("?"); }
std::uint64_t num(const json::Value& v) { return v.as_u64().value_or(~0ull); }

std::string legacy_refusal(int radials) {
  return "unsupported Level-II volume: the volume holds " + std::to_string(radials) +
         " legacy Message-1 radials and no Message-31 radial. Message 1 carries the digital radar data of volumes "
         "recorded before about 2008 (tape headers AR2V0001 and ARCHIVE2); the file is sound, but this decoder reads "
         "Message 31 only and has no moment data to observe in it";
}

class DecodeVerify : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    volumes_ = new sk_nexrad_test::GeneratedVolumes(R"({
      "gz_double": {"gzip": "double", "layout_json": false},
      "gz_multi": {"gzip": "multi", "layout_json": false},
      "gz_cut": {"gzip": "cut", "layout_json": false},
      "no_radials.ar2v": {"sweeps": [], "layout_json": false},
      "legacy.ar2v": {"sweeps": [], "layout": "plain", "meta_types": [2, 1, 1, 1, 1, 5], "layout_json": false}
    })");
    ASSERT_TRUE(volumes_->ok()) << volumes_->log();
  }
  static void TearDownTestSuite() {
    delete volumes_;
    volumes_ = nullptr;
  }
  static std::string fixture(const char* name) { return test_support::data_path(name).string(); }
  static sk_nexrad_test::GeneratedVolumes* volumes_;
  test_support::TempDir dir_{"sk-nexrad-decode"};
};
sk_nexrad_test::GeneratedVolumes* DecodeVerify::volumes_ = nullptr;

TEST_F(DecodeVerify, FixturesDecodeToPacksThatOutsideToolsAgreeWith) {
  const std::string all = "REF,VEL,SW,ZDR,RHO,PHI,KDP";
  const std::vector<std::string> names = {"ktlx_small.ar2v", "ktlx_small_plain.ar2v", "ktlx_small.ar2v.gz"};
  std::vector<json::Value> records;
  std::string packs;
  for (const std::string& name : names) {
    const std::string out = (dir_ / (name + ".pack")).string();
    const auto d =
        nexrad({"decode", "--volume", fixture(name.c_str()), "--out", out, "--moments", all, "--censor-flags"});
    ASSERT_EQ(d.status, 0) << d.err;
    records.push_back(parsed(d.out));
    packs += " " + out;
  }
  // The python reader proves each pack, and every plane equals numpy's
  // arithmetic on the words the generator encoded, bit for bit.
  const auto py = test_support::run_command("/usr/bin/python3 " + reader_script() + " planes " +
                                            fixture("ktlx_small.ar2v.npz") + packs);
  ASSERT_EQ(py.status, 0) << py.out;
  std::istringstream lines(py.out);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string volume = fixture(names[i].c_str());
    const std::string out = (dir_ / (names[i] + ".pack")).string();
    const json::Value& rec = records[i];
    std::string line;
    std::getline(lines, line);
    const json::Value reader = parsed(line);
    EXPECT_EQ(str(at(reader, {"status"})), "PASS");
    EXPECT_EQ(num(at(reader, {"planes"})), 9u);
    EXPECT_EQ(at(reader, {"content_sha256"}), at(rec, {"pack", "content_sha256"}));
    EXPECT_EQ(str(at(rec, {"schema"})), "nimbra-obs.nexrad-decode.v1");
    EXPECT_EQ(str(at(rec, {"pack", "path"})), out);
    EXPECT_EQ(str(at(rec, {"pack", "schema"})), "nimbra-obs.radar-sweeps.v2");
    EXPECT_EQ(num(at(rec, {"pack", "bytes"})), std::filesystem::file_size(out));
    // The file's digest and length; the length of the expanded volume.
    EXPECT_EQ(str(at(rec, {"volume", "sha256"})), shell("sha256sum " + volume + " | cut -d' ' -f1"));
    EXPECT_EQ(num(at(rec, {"volume", "bytes"})), std::filesystem::file_size(volume));
    const bool gz = names[i].ends_with(".gz");
    EXPECT_EQ(num(at(rec, {"volume", "framing", "bytes"})),
              std::stoull(shell((gz ? "gzip -dc " : "cat ") + volume + " | wc -c")));
    EXPECT_EQ(at(rec, {"volume", "framing", "gzip_wrapped"}), json::Value(gz));
    EXPECT_EQ(num(at(rec, {"volume", "framing", "source_bytes"})), std::filesystem::file_size(volume));
    // The payload's digest is the last P bytes' digest.
    const std::uint64_t p = num(at(rec, {"pack", "payload_bytes"}));
    EXPECT_EQ(str(at(rec, {"pack", "content_sha256"})),
              shell("tail -c " + std::to_string(p) + " " + out + " | sha256sum | cut -d' ' -f1"));
    // verify agrees with decode and with the python reader.
    const auto v = nexrad({"verify", "--volume", out});
    ASSERT_EQ(v.status, 0) << v.err;
    const json::Value ver = parsed(v.out);
    EXPECT_EQ(str(at(ver, {"status"})), "PASS");
    EXPECT_EQ(str(at(ver, {"pack_schema"})), "nimbra-obs.radar-sweeps.v2");
    EXPECT_EQ(at(ver, {"bytes"}), at(rec, {"pack", "bytes"}));
    EXPECT_EQ(at(ver, {"payload_bytes"}), at(rec, {"pack", "payload_bytes"}));
    EXPECT_EQ(at(ver, {"content_sha256"}), at(rec, {"pack", "content_sha256"}));
    EXPECT_EQ(at(ver, {"volume"}), at(rec, {"volume"}));
    EXPECT_EQ(at(ver, {"site"}), at(rec, {"site"}));
    EXPECT_EQ(at(ver, {"arrays"}), at(reader, {"arrays"}));
  }
}

// The packs decode writes keep their bytes: the committed fixture decodes to
// the committed seed packs, and real volumes to the packs they have always
// decoded to.
TEST_F(DecodeVerify, PacksKeepTheirBytes) {
  const std::string all = "REF,VEL,SW,ZDR,RHO,PHI,KDP";
  const std::string out = (dir_ / "kept.pack").string();
  const struct {
    std::vector<std::string> options;
    const char* seed;
  } seeds[] = {{{}, "ktlx_small.v1.pack"}, {{"--censor-flags", "--moments", all}, "ktlx_small.v2.pack"}};
  for (const auto& c : seeds) {
    SCOPED_TRACE(c.seed);
    std::vector<std::string> args = {"decode", "--volume", fixture("ktlx_small.ar2v"), "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto d = nexrad(args);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(test_support::read_bytes(out) == test_support::read_bytes(fixture(c.seed)));
  }
  const auto root = test_support::realdata_path("nexrad");
  if (!root) GTEST_SKIP() << "no real NEXRAD files beside the project";
  const struct {
    const char* volume;
    const char* sha256;
  } real[] = {
      {"KTLX20140101_000624_V06.gz", "fdb8ffedf0a4dcd219af3a142b8e7bf698da42c832e05f89a34dede95cdfc892"},
      {"KCRP20210101_000031_V06", "589bd5f068cd4f90a4fc192b63af77dfc49fa2fd24b3a9a47e38ccd44a5a7e5e"},
  };
  for (const auto& c : real) {
    SCOPED_TRACE(c.volume);
    const auto d =
        nexrad({"decode", "--volume", (*root / c.volume).string(), "--out", out, "--censor-flags", "--moments", all});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(base::sha256::hex(test_support::read_bytes(out)), c.sha256);
  }
}

TEST_F(DecodeVerify, TheDecodeRecord) {
  const std::string out = (dir_ / "v1.pack").string();
  const auto d = nexrad({"decode", "--volume", fixture("ktlx_small.ar2v"), "--out", out});
  ASSERT_EQ(d.status, 0) << d.err;
  const json::Value rec = parsed(d.out);
  EXPECT_EQ(str(at(rec, {"pack", "schema"})), "nimbra-obs.radar-sweeps.v1");
  EXPECT_EQ(d.out.find("censor_flags"), std::string::npos);
  EXPECT_NE(d.out.find("  \"params\": {\n    \"moments\": [\n      \"REF\",\n      \"VEL\"\n    ],\n    "
                       "\"max_range_km\": 300.0,\n    \"max_elevation_deg\": 20.0\n  },\n"),
            std::string::npos);
  // Two kept sweeps (the 21.4-degree one is dropped): 8 + 6 radials; REF 32
  // and VEL 24 gates on the first, VEL 20 and REF 30 on the second.
  EXPECT_EQ(num(at(rec, {"sweeps"})), 2u);
  EXPECT_EQ(num(at(rec, {"radials"})), 14u);
  EXPECT_EQ(num(at(rec, {"gates"})), 8u * (32 + 24) + 6u * (20 + 30));
  EXPECT_EQ(num(at(rec, {"dropped_sweeps"})), 1u);
  EXPECT_EQ(num(at(rec, {"dropped_moments"})), 8u * 5);  // SW ZDR PHI RHO KDP of the first sweep
  EXPECT_EQ(d.out.substr(d.out.find("  \"moments_present\"")),
            "  \"moments_present\": [\n    \"REF\",\n    \"VEL\"\n  ],\n  \"sweeps_without_nyquist\": 0,\n  "
            "\"incomplete_sweeps\": 0\n}\n");
  EXPECT_EQ(d.out.find("{\n  \"schema\": \"nimbra-obs.nexrad-decode.v1\",\n  \"status\": \"READY\",\n  \"pack\": {\n"),
            0u);
  // A replaced pack reports the new size.
  const auto again = nexrad({"decode", "--volume", fixture("ktlx_small.ar2v"), "--out", out, "--censor-flags"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(num(at(parsed(again.out), {"pack", "bytes"})), std::filesystem::file_size(out));
  EXPECT_NE(num(at(parsed(again.out), {"pack", "bytes"})), num(at(rec, {"pack", "bytes"})));
}

TEST_F(DecodeVerify, Refusals) {
  const std::string missing = (dir_ / "missing.ar2v").string();
  const std::string out = (dir_ / "x.pack").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"decode"}, "--volume is required"},
      {{"decode", "--volume", missing}, "--out is required (the pack destination)"},
      {{"decode", "--volume", missing, "--out", dir_.path().string()},
       "--out " + dir_.path().string() + " is a directory; give the pack file path"},
      {{"decode", "--volume", missing, "--out", out, "--moments", ",,"},
       "--moments selected nothing; give at least one of REF, VEL, SW, ZDR, RHO, PHI, KDP"},
      {{"decode", "--volume", missing, "--out", out, "--moments", "REF,CREF"},
       "unknown moment \"CREF\": expected REF, VEL, SW, ZDR, RHO, PHI or KDP"},
      {{"decode", "--volume", missing, "--out", out},
       "cannot read " + missing + ": No such file or directory (os error 2)"},
      {{"decode", "--volume", dir_.path().string(), "--out", out},
       "cannot read " + dir_.path().string() + ": Is a directory (os error 21)"},
      {{"decode", "--volume", volumes_->path("gz_double").string(), "--out", out},
       "gzip-wrapped Level-II volume reached the framing check still compressed; gunzip_if_wrapped should have "
       "expanded it first"},
      {{"decode", "--volume", volumes_->path("no_radials.ar2v").string(), "--out", out},
       "corrupt Level-II volume: 14616 bytes of message stream carried no Message-31 radial. Either the framing was "
       "misread or the volume holds no moment data; neither is an observation set"},
      {{"decode", "--volume", volumes_->path("legacy.ar2v").string(), "--out", out}, legacy_refusal(4)},
      {{"verify"}, "verify needs the pack path in --volume (or --out)"},
      {{"verify", "--out", missing}, "cannot read " + missing + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto r = nexrad(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sk_nexrad: " + c.err + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  // A gzip file of two members: the trailer speaks for the second only.
  const auto multi = nexrad({"decode", "--volume", volumes_->path("gz_multi").string(), "--out", out});
  EXPECT_EQ(multi.err.rfind("sk_nexrad: gzip-wrapped Level-II volume is incomplete: its trailer declares ", 0), 0u)
      << multi.err;
  const auto cut = nexrad({"decode", "--volume", volumes_->path("gz_cut").string(), "--out", out});
  EXPECT_EQ(cut.err.rfind("sk_nexrad: gzip-wrapped Level-II volume ", 0), 0u) << cut.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Volumes other producers wrote: every Message 31 volume decodes and its
// pack verifies; a legacy volume and a TDWR volume are refused for what
// they are. A real-time volume is its chunks one after another.
TEST_F(DecodeVerify, RealVolumesOfOtherProducers) {
  const auto root = test_support::realdata_path("nexrad");
  if (!root) GTEST_SKIP() << "no real NEXRAD files beside the project";
  const auto assemble = [&](const std::string& folder) {
    std::string bytes;
    std::vector<std::filesystem::path> chunks;
    for (const auto& e : std::filesystem::directory_iterator(*root / "chunks" / folder)) chunks.push_back(e.path());
    std::sort(chunks.begin(), chunks.end());
    for (const auto& c : chunks) bytes += test_support::read_text(c);
    return dir_.write(folder + ".ar2v", bytes).string();
  };
  const std::string tdwr =
      "unsupported Level-II volume: the VOL block at offset 326008 puts the feedhorn 226 m above the site, far above "
      "the roughly 3-50 m of a WSR-88D tower, and the radials name the radar \"TORD\", which is not one of the "
      "WSR-88D sites this tool knows. The volume is most likely sound but comes from another kind of radar (Terminal "
      "Doppler Weather Radar volumes, whose ids begin with T, state such heights); this decoder reads WSR-88D "
      "volumes only";
  const struct {
    std::string volume;
    std::string site;  // a decoded volume's site, or empty for a refusal
    std::string err;
  } cases[] = {
      {(*root / "KTLX20100501_000444_V03.gz").string(), "KTLX", ""},
      {(*root / "KTLX20140101_000624_V06.gz").string(), "KTLX", ""},
      {(*root / "KCRP20210101_000031_V06").string(), "KCRP", ""},
      {(*root / "KDMX20250101_225441_V06").string(), "KDMX", ""},
      {(*root / "KDMX20260101_154351_V06").string(), "KDMX", ""},
      {(*root / "KLBB20160601_150025_V06").string(), "KLBB", ""},
      {assemble("KLOT_230"), "KLOT", ""},
      {(*root / "KABR20050101_000745.gz").string(), "", legacy_refusal(2569)},
      {(*root / "KLOT19950413_132143.gz").string(), "", legacy_refusal(3995)},
      {assemble("TORD_185"), "", tdwr},
  };
  const std::string out = (dir_ / "real.pack").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    const auto d = nexrad({"decode", "--volume", c.volume, "--out", out});
    if (!c.err.empty()) {
      EXPECT_EQ(d.status, 1);
      EXPECT_EQ(d.err, "sk_nexrad: " + c.err + "\n");
      continue;
    }
    ASSERT_EQ(d.status, 0) << d.err;
    const json::Value rec = parsed(d.out);
    EXPECT_EQ(str(at(rec, {"site", "id"})), c.site);
    const auto v = nexrad({"verify", "--volume", out});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(at(parsed(v.out), {"content_sha256"}), at(rec, {"pack", "content_sha256"}));
  }
}

TEST_F(DecodeVerify, VerifyChoosesItsPathAndWritesItAsGiven) {
  const std::string good = (dir_ / "a\\b é.pack").string();
  ASSERT_EQ(nexrad({"decode", "--volume", fixture("ktlx_small.ar2v"), "--out", good}).status, 0);
  const auto only_out = nexrad({"verify", "--out", good});
  ASSERT_EQ(only_out.status, 0) << only_out.err;
  EXPECT_NE(only_out.out.find("  \"path\": \"" + (dir_ / "a\\\\b é.pack").string() + "\",\n"), std::string::npos);
  const auto both = nexrad({"verify", "--volume", good, "--out", (dir_ / "nothing").string()});
  EXPECT_EQ(both.status, 0) << both.err;
}

TEST_F(DecodeVerify, VerifyAndThePythonReaderRefuseTheSameMutations) {
  const std::string good = (dir_ / "good.pack").string();
  ASSERT_EQ(nexrad({"decode", "--volume", fixture("ktlx_small.ar2v"), "--out", good, "--censor-flags"}).status, 0);
  const std::string text = test_support::read_text(good);
  const std::uint32_t m = static_cast<unsigned char>(text[12]) | static_cast<unsigned char>(text[13]) << 8 |
                          static_cast<unsigned char>(text[14]) << 16;
  const std::string meta = text.substr(64, m), payload = text.substr(64 + m);
  // A pack around a changed metadata text (header lengths made right).
  auto with_meta = [&](std::string changed) {
    std::string f = text.substr(0, 64);
    const auto len = static_cast<std::uint32_t>(changed.size());
    for (int i = 0; i < 4; ++i) f[12 + i] = static_cast<char>(len >> (8 * i));
    return f + changed + payload;
  };
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = meta;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return with_meta(t);
  };
  std::string big_p = text;
  big_p[23] = static_cast<char>(0x7f);
  const std::string digest = text.substr(text.find("\"content_sha256\":\"") + 18, 64);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string bytes;
    std::string err;  // the start of verify's refusal
  };
  const std::vector<Case> cases = {
      {"appended byte", text + "x", "truncated radar sweep pack: header declares"},
      {"P too large", big_p, "truncated radar sweep pack: header declares"},
      {"duplicate key", replace("\"status\":\"READY\",", "\"status\":\"READY\",\"status\":\"READY\","),
       "duplicate field `status`"},
      {"volume_date 65536", replace("\"volume_date\":19498", "\"volume_date\":65536"),
       "invalid value: integer `65536`, expected u16"},
      {"bytes 5.0", replace("\"bytes\":3989", "\"bytes\":5.0"), "invalid type: floating point `5.0`, expected u64"},
      {"censor_flags null", replace("\"censor_flags\":true", "\"censor_flags\":null"),
       "invalid type: null, expected a boolean"},
      {"upper-case digest", replace(digest, upper), "radar sweep pack payload digest mismatch: metadata says " + upper},
  };
  std::string paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto path = dir_.write("mutated" + std::to_string(i) + ".pack", cases[i].bytes);
    paths += " " + path.string();
    const auto v = nexrad({"verify", "--volume", path.string()});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err.rfind("sk_nexrad: " + cases[i].err, 0), 0u) << v.err;
  }
  // An array entry that no sweep reads is still checked against the payload.
  const auto far = replace("\"offset\":0,", "\"offset\":18446744073709551615,");
  const auto path = dir_.write("far.pack", far);
  const auto v = nexrad({"verify", "--volume", path.string()});
  EXPECT_EQ(v.err, "sk_nexrad: pack array a00000 spans bytes 18446744073709551615..18446744073709551615 of a " +
                       std::to_string(payload.size()) + "-byte payload\n");
  // The python reader refuses every one of them too.
  const auto py = test_support::run_command("/usr/bin/python3 " + reader_script() + " verify" + paths + " " +
                                            path.string() + " " + good);
  EXPECT_EQ(py.status, 1);
  std::istringstream lines(py.out);
  std::string line;
  for (std::size_t i = 0; i <= cases.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("REFUSED:", 0), 0u) << i << ": " << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(str(at(parsed(line), {"status"})), "PASS");
}

}  // namespace
