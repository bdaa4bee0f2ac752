// The verify command: every check of the proof in its order, the record, and
// truncation and byte-flip sweeps that end in exact refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "obs_pack_fixture.hpp"
#include "sk_obs/mrms/commands.hpp"
#include "test_support/sweep.hpp"

namespace fs = std::filesystem;

namespace {

// Makes pack images in memory, damages one thing at a time and compares the verify command's
// answer with the exact text expected. The edits work at two levels: header bytes are overwritten
// in a finished image, while metadata is edited as text and then encoded into a new image, so that
// the header lengths fit again and the check under test is the one reached. Text edits change the
// first match and report a search text that is not found, since an edit that missed would leave a
// good pack. Only the first test goes through files on disk; the others hand the bytes over
// directly.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// The metadata with its index replaced and the digest kept right.
std::string with_arrays(const pack::PayloadBuilder& b, const std::string& arrays) {
  // The stored digest covers the payload alone, so another index under the same payload still
  // passes the digest check and reaches the array checks.
  const std::string meta = obs_test::grid_meta_text(b);
  // The 9 is the length of "arrays": with its quotes and colon, so start is the first character of
  // the index. The index ends before payload_bytes, the member that follows it in the compact
  // layout.
  const auto start = meta.find("\"arrays\":") + 9;
  const auto end = meta.find(",\"payload_bytes\"");
  return meta.substr(0, start) + arrays + meta.substr(end);
}

std::expected<std::string, sk_obs::ObsError> verify(const std::vector<std::byte>& file) {
  return sk_obs::mrms::verify_obs_pack_bytes("x.pack", file);
}

}  // namespace

TEST(MrmsVerify, RecordOfAGoodPack) {
  const auto b = obs_test::grid_payload();
  const auto file = obs_test::image(obs_test::grid_meta_text(b), b.payload);
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  const auto dir = fs::temp_directory_path() / ("tessor-obs-verify-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The stream is a temporary that closes at the end of this statement, so the whole file is
  // written out before it is verified.
  std::ofstream(dir / "g.pack", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const std::string digest = base::sha256::hex(b.payload);
  const std::string record =
      "{\n  \"schema\": \"nimbra-obs.mrms-verify.v1\",\n  \"status\": \"PASS\",\n  \"path\": \"" +
      (dir / "g.pack").string() +
      "\",\n  \"pack_schema\": \"nimbra-obs.obs-grid.v1\",\n"
      "  \"bytes\": " +
      std::to_string(file.size()) +
      ",\n  \"payload_bytes\": 54,\n"
      "  \"content_sha256\": \"" +
      digest + "\",\n  \"arrays\": 2\n}\n";
  sk_obs::mrms::MrmsOptions o;
  // The options are set from the lowest rank to the highest and none is cleared, so each later
  // answer shows that the newly set option wins over those still in place.
  o.out = dir / "g.pack";  // --pack, else --file, else --out
  EXPECT_EQ(sk_obs::mrms::verify_obs_pack(o).value(), record);
  o.file = dir / "missing.pack";
  EXPECT_EQ(sk_obs::mrms::verify_obs_pack(o).error().text,
            "cannot read " + (dir / "missing.pack").string() + ": No such file or directory (os error 2)");
  // A folder opens but cannot be read as a file, which gives a different system error from the
  // missing path above.
  o.pack = dir;
  EXPECT_EQ(sk_obs::mrms::verify_obs_pack(o).error().text,
            "cannot read " + dir.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(sk_obs::mrms::verify_obs_pack({}).error().text, "verify needs the pack path in --pack (or --file/--out)");
  fs::remove_all(dir);
}

TEST(MrmsVerify, EveryCheckInItsOrder) {
  const auto b = obs_test::grid_payload();
  const std::string meta = obs_test::grid_meta_text(b);
  const auto good = obs_test::image(meta, b.payload);
  const std::string digest = base::sha256::hex(b.payload);
  // Each edit works on its own copy, so good stays whole and no case carries the damage of
  // another.
  auto edited = [&](auto edit) {
    auto f = good;
    edit(f);
    return f;
  };
  struct Case {
    std::string what;
    std::vector<std::byte> file;
    std::string text;  // empty: passes; "^": prefix
  };
  // The digest is compared as text, so the same value in upper-case digits is a mismatch.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The header cases show the layout: magic in bytes 0 to 7, version at 8, payload length from 16,
  // reserved bytes 24 to 63. The file length has to match exactly, so one byte too many is refused
  // with the same text as a cut. Arrays are checked in name order: "b" stands first in the text,
  // yet "a" is reported. An array may end at the payload's end, 48 + 6 = 54, but not beyond it, 49
  // + 6 = 55. The metadata's own payload_bytes is not compared, so 55 passes.
  const std::vector<Case> cases{
      {"63 bytes", std::vector<std::byte>(good.begin(), good.begin() + 63),
       "not an observation pack: 63 bytes, the header alone is 64"},
      {"other magic", edited([](auto& f) { std::memcpy(f.data(), "NMBRRDR1", 8); }),
       "not an observation pack: magic NMBRRDR1"},
      {"version 2", edited([](auto& f) { f[8] = std::byte{2}; }), "observation pack version 2, this build reads 1"},
      {"length beyond 64 bits", edited([](auto& f) { std::memset(f.data() + 16, 0xff, 8); }),
       "observation pack payload length overflows"},
      {"one byte more", edited([](auto& f) { f.push_back(std::byte{0}); }),
       "truncated observation pack: header declares " + std::to_string(good.size()) + " bytes, file has " +
           std::to_string(good.size() + 1)},
      {"reserved bytes set", edited([](auto& f) { std::memset(f.data() + 24, 7, 40); }), ""},
      {"blank after the metadata", obs_test::image(meta + " \n\t\r", b.payload), ""},
      {"text after the metadata", obs_test::image(meta + " x", b.payload), "^trailing characters at line 1 column "},
      {"no schema", obs_test::image(replace(meta, "\"schema\"", "\"schemo\""), b.payload),
       "observation pack metadata carries no schema"},
      {"schema no string", obs_test::image(replace(meta, "\"nimbra-obs.obs-grid.v1\"", "1"), b.payload),
       "observation pack metadata carries no schema"},
      {"no digest", obs_test::image(replace(meta, "\"content_sha256\"", "\"content\""), b.payload),
       "observation pack metadata carries no content_sha256"},
      {"upper-case digest", obs_test::image(replace(meta, digest, upper), b.payload),
       "observation pack payload digest mismatch: metadata says " + upper + ", bytes hash to " + digest},
      {"payload_bytes off", obs_test::image(replace(meta, "\"payload_bytes\":54", "\"payload_bytes\":55"), b.payload),
       ""},
      {"another schema", obs_test::image(replace(meta, "obs-grid.v1", "obs-grid.v2"), b.payload),
       "pack declares schema nimbra-obs.obs-grid.v2; this bin writes nimbra-obs.obs-grid.v1 and "
       "nimbra-obs.obs-geo.v1"},
      {"reader refusal", obs_test::image(replace(meta, "\"quantity\"", "\"quantities\""), b.payload),
       "missing field `quantity`"},
      {"empty index", obs_test::image(with_arrays(b, "{}"), b.payload), ""},
      {"shape [0] at P",
       obs_test::image(with_arrays(b, R"({"z":{"dtype":"<f8","shape":[0],"offset":54,"bytes":0}})"), b.payload), ""},
      {"shape [0] states 8",
       obs_test::image(with_arrays(b, R"({"z":{"dtype":"<f8","shape":[0],"offset":0,"bytes":8}})"), b.payload),
       "pack array z declares shape [0] of <f8 (0 elements, 0 bytes) but states 8 bytes"},
      {"<f4", obs_test::image(with_arrays(b, R"({"f":{"dtype":"<f4","shape":[1],"offset":0,"bytes":4}})"), b.payload),
       "pack array f declares dtype <f4, which this build does not write"},
      {"two failing", obs_test::image(with_arrays(b, R"({"b":["<f4",[1],0,4],"a":["<u1",[],0,0]})"), b.payload),
       "pack array a declares no shape"},
      {"ends at P", obs_test::image(with_arrays(b, R"({"v":["<u1",[6],48,6]})"), b.payload), ""},
      {"one past P", obs_test::image(with_arrays(b, R"({"v":["<u1",[6],49,6]})"), b.payload),
       "pack array v spans bytes 49..55 of a 54-byte payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = verify(c.file);
    if (c.text.empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else if (c.text[0] == '^') {
      // The prefix form serves the parser's refusal, whose column depends on how long the metadata
      // happens to be.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().text.starts_with(c.text.substr(1))) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.text);
    }
  }
  // An empty index passes in the table above; here the record also has to count it as 0 arrays.
  EXPECT_NE(verify(obs_test::image(with_arrays(b, "{}"), b.payload))->find("\"arrays\": 0\n"), std::string::npos);
}

// Texts taken from a pack (its magic, stored digest, schema, array names and
// dtypes) keep their plain form but never carry a control character raw.
TEST(MrmsVerify, TextsFromThePackCarryNoControlCharacter) {
  const auto b = obs_test::grid_payload();
  const std::string meta = obs_test::grid_meta_text(b);
  const std::string digest = base::sha256::hex(b.payload);
  auto magic = obs_test::image(meta, b.payload);
  // The escape character counts as one byte, so the text fills the 8 bytes of the magic exactly
  // and leaves the version after it unchanged.
  std::memcpy(magic.data(), "NM\x1b[2JS1", 8);
  const struct {
    std::string what;
    std::vector<std::byte> file;
    std::string text;
  } cases[] = {
      {"magic", magic, "not an observation pack: magic NM\\u{1b}[2JS1"},
      {"stored digest", obs_test::image(replace(meta, digest, "\\u001b[31m"), b.payload),
       "observation pack payload digest mismatch: metadata says \\u{1b}[31m, bytes hash to " + digest},
      {"schema", obs_test::image(replace(meta, "obs-grid.v1", "obs-grid\\u001b[31m"), b.payload),
       "pack declares schema nimbra-obs.obs-grid\\u{1b}[31m; this bin writes nimbra-obs.obs-grid.v1 and "
       "nimbra-obs.obs-geo.v1"},
      {"array name",
       obs_test::image(with_arrays(b, R"({"v\u001b[2J":{"dtype":"<f4","shape":[1],"offset":0,"bytes":4}})"), b.payload),
       "pack array v\\u{1b}[2J declares dtype <f4, which this build does not write"},
      {"dtype",
       obs_test::image(with_arrays(b, R"({"v":{"dtype":"<f\u001b[2J","shape":[1],"offset":0,"bytes":4}})"), b.payload),
       "pack array v declares dtype <f\\u{1b}[2J, which this build does not write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = verify(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(MrmsVerify, CutsAndFlipsEndInExactRefusals) {
  const auto b = obs_test::grid_payload();
  const auto good = obs_test::image(obs_test::grid_meta_text(b), b.payload);
  ASSERT_TRUE(verify(good));
  std::size_t cuts = 0;
  // Below 64 bytes the header is incomplete, and from 64 on it declares more bytes than the file
  // has, which gives the two texts. A failed ASSERT leaves only this callback and skips the count,
  // so the total below would fall short as well.
  test_support::for_each_truncation(good, [&](std::span<const std::byte> f) {
    auto r = sk_obs::mrms::verify_obs_pack_bytes("x", f);
    ASSERT_FALSE(r);
    const std::string& t = r.error().text;
    EXPECT_TRUE(t.starts_with("not an observation pack: ") || t.starts_with("truncated observation pack: ")) << t;
    ++cuts;
  });
  // The cuts run over the lengths 0 to size - 1, the whole file not among them, which makes size
  // calls.
  EXPECT_EQ(cuts, good.size());
  // Passing flips are counted, not failed on the spot, because some are expected: the reserved
  // bytes 24 to 63 are not checked, as the case with reserved bytes set shows.
  std::size_t passed = 0;
  test_support::for_each_flip(good, [&](std::span<const std::byte> f) {
    auto r = sk_obs::mrms::verify_obs_pack_bytes("x", f);
    if (r) {
      ++passed;
    } else {
      EXPECT_FALSE(r.error().text.empty());
    }
  });
  // Only the 40 reserved header bytes may change without a refusal.
  EXPECT_EQ(passed, 40u);
}
