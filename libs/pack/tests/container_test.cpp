// The container's header: encoding, the checks of a read and their texts in
// each tool's words, and publication through the pid-named temporary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "json/record.hpp"
#include "pack/container.hpp"
#include "pack/payload.hpp"
#include "test_support/sweep.hpp"

namespace fs = std::filesystem;

namespace {

// The copy is skipped for empty text, whose view may hold a null pointer.
pack::Bytes bytes_of(std::string_view s) {
  pack::Bytes b(s.size());
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string, so
// the comparison in the calling test fails rather than this helper.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A small well-formed observation pack image.
pack::Bytes sample_image() {
  return *pack::encode_pack(pack::kObsMagic, bytes_of(R"({"schema":"x"})"), bytes_of("payload!"));
}

// Overwrites a header field in place, low byte first, with code separate from the library's own
// encoder. The image must already reach at + 4.
void put_u32(pack::Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}
void put_u64(pack::Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}

}  // namespace

// Pins the layout against literal bytes as well as through parse_pack, since an encoder and a
// parser that shared one mistake would still agree with each other.
TEST(PackContainer, EncodesTheDocumentedLayout) {
  const auto image = sample_image();
  // The metadata text is 14 characters and the payload 8, so the image is 86 bytes; later tests
  // rely on that total.
  ASSERT_EQ(image.size(), 64u + 14u + 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), 8), "NMBROBS1");
  // Bytes 8 to 23 in little-endian order: version 1, metadata length 14, payload length 8 in eight
  // bytes.
  const unsigned char header[] = {1, 0, 0, 0, 14, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(image.data() + 8, header, sizeof header), 0);
  for (std::size_t i = 24; i < 64; ++i) EXPECT_EQ(image[i], std::byte{0}) << i;
  auto v = pack::parse_pack(image, pack::kObsMagic);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->header.metadata_len, 14u);
  EXPECT_EQ(v->header.payload_len, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->metadata.data()), v->metadata.size()), R"({"schema":"x"})");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->payload.data()), v->payload.size()), "payload!");
}

// A caller that streams the three parts must get the same 64 bytes that encode_pack puts in front.
TEST(PackContainer, TheHeaderAloneMatchesTheWholeImage) {
  const auto image = sample_image();
  const auto header = pack::encode_pack_header(pack::kObsMagic, 14, 8);
  ASSERT_TRUE(header);
  EXPECT_EQ(std::memcmp(header->data(), image.data(), 64), 0);
  // 2^32 is the first length refused. Asking for the header alone tests this limit without
  // allocating 4 GiB of metadata.
  const auto big = pack::encode_pack_header(pack::kRadarMagic, std::uint64_t{1} << 32, 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, pack::PackErrorKind::MetadataTooLarge);
  EXPECT_EQ(big.error().text,
            "pack metadata is 4294967296 bytes; the header's 32-bit length field holds at most 4294967295");
}

TEST(PackContainer, HeaderRefusalsInEachToolsWords) {
  const auto good = sample_image();
  // Each edit works on its own copy, so no case sees the damage of another.
  auto edited = [&](auto edit) {
    auto b = good;
    edit(b);
    return b;
  };
  struct Case {
    const char* what;
    pack::Bytes file;
    const char* obs;
    const char* radar;
    const char* goes;
  };
  // Each case damages one thing in the 86-byte image and lists the text for each of the three
  // tools. The invalid byte 0xFF appears as U+FFFD in all of them, but only the radar and GOES
  // words put the magic in quotes and escape its own quote mark. For the largest payload length,
  // the declared total is 64 + 14 + 2^64 - 1, which the observation words report as an overflow
  // and the others print in full.
  const std::vector<Case> cases{
      {"63 bytes", pack::Bytes(good.begin(), good.begin() + 63),
       "not an observation pack: 63 bytes, the header alone is 64",
       "not a radar sweep pack: 63 bytes, the header alone is 64", "not a GOES pack: 63 bytes, the header alone is 64"},
      {"other magic", edited([](auto& b) { std::memcpy(b.data(), "NMBR\xffGO\"", 8); }),
       "not an observation pack: magic NMBR\xEF\xBF\xBDGO\"",
       "not a radar sweep pack: magic \"NMBR\xEF\xBF\xBDGO\\\"\"", "not a GOES pack: magic \"NMBR\xEF\xBF\xBDGO\\\"\""},
      {"version 2", edited([](auto& b) { put_u32(b, 8, 2); }), "observation pack version 2, this build reads 1",
       "radar sweep pack version 2, this build reads 1", "GOES pack version 2, this build reads 1"},
      {"one byte more", edited([](auto& b) { b.push_back(std::byte{0}); }),
       "truncated observation pack: header declares 86 bytes, file has 87",
       "truncated radar sweep pack: header declares 86 bytes, file has 87",
       "truncated GOES pack: header declares 86 bytes, file has 87"},
      {"payload length beyond 64 bits", edited([](auto& b) { put_u64(b, 16, ~std::uint64_t{0}); }),
       "observation pack payload length overflows",
       "truncated radar sweep pack: header declares 18446744073709551693 bytes, file has 86",
       "truncated GOES pack: header declares 18446744073709551693 bytes, file has 86"},
  };
  // The order must match the choice of the expected text by k below: observation, radar, GOES.
  const std::pair<std::string_view, pack::PackWords> kinds[] = {
      {pack::kObsMagic, pack::kObsWords}, {pack::kRadarMagic, pack::kRadarWords}, {pack::kGoesMagic, pack::kGoesWords}};
  for (const auto& c : cases) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(c.what) + " / " + std::string(kinds[k].second.noun));
      auto file = c.file;
      // The same faults under each kind's own magic (the wrong-magic case keeps its bytes).
      if (file.size() >= 8 && std::string_view(c.what) != "other magic")
        std::memcpy(file.data(), kinds[k].first.data(), 8);
      // The magic is checked before version and length, so without the matching magic copied in
      // above, those cases would end as BadMagic for radar and GOES.
      auto r = pack::parse_pack(file, kinds[k].first);
      ASSERT_FALSE(r);
      const char* want = k == 0 ? c.obs : k == 1 ? c.radar : c.goes;
      EXPECT_EQ(pack::header_error_text(r.error(), kinds[k].second), want);
    }
  }
  // Another kind's magic is refused, reserved bytes are never looked at.
  auto obs_as_radar = pack::parse_pack(good, pack::kRadarMagic);
  ASSERT_FALSE(obs_as_radar);
  EXPECT_EQ(pack::header_error_text(obs_as_radar.error(), pack::kRadarWords),
            "not a radar sweep pack: magic \"NMBROBS1\"");
  // Fills all 40 reserved bytes, offsets 24 to 63, with a nonzero value; the pack must still
  // parse.
  EXPECT_TRUE(pack::parse_pack(edited([](auto& b) { std::memset(b.data() + 24, 0xa5, 40); }), pack::kObsMagic));
}

// Runs damaged images through the parser and the wording, so that each ends in a view or in a
// non-empty text.
TEST(PackContainer, EveryCutAndFlipEndsInAnAnswer) {
  const auto good = sample_image();
  std::size_t refused = 0;
  test_support::for_each_truncation(good, [&](std::span<const std::byte> b) {
    auto r = pack::parse_pack(b, pack::kObsMagic);
    // A failed ASSERT leaves only the lambda, not the test. The count is raised after it, so a
    // prefix that parsed would also show up as a missing refusal.
    ASSERT_FALSE(r);
    EXPECT_FALSE(pack::header_error_text(r.error(), pack::kObsWords).empty());
    ++refused;
  });
  // One refusal for each length from 0 to 85. Even a cut that removes just the last payload byte
  // is refused, because the length must match exactly.
  EXPECT_EQ(refused, good.size());
  test_support::for_each_flip(good, [&](std::span<const std::byte> b) {
    auto r = pack::parse_pack(b, pack::kObsMagic);
    // Either outcome is right here: a change in the reserved bytes, the metadata or the payload
    // leaves the header checks satisfied, while one in the magic, version or lengths does not.
    if (r) {
      // Whatever parses, the two views and the header together may not claim more than the file
      // holds.
      EXPECT_LE(r->metadata.size() + r->payload.size() + 64, b.size());
    } else {
      EXPECT_FALSE(pack::header_error_text(r.error(), pack::kObsWords).empty());
    }
  });
}

TEST(PackContainer, WritesThroughThePidTemporary) {
  const auto dir = fs::temp_directory_path() / ("tessor-pack-write-" + std::to_string(::getpid()));
  // Process ids are reused, so a folder left by an earlier run is cleared first; the full listing
  // below would otherwise include its files.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto old_cwd = fs::current_path();
  // The relative targets below, above all the bare file name with no parent part, need the working
  // folder to be the scratch folder.
  fs::current_path(dir);
  const auto meta = bytes_of(R"({"schema":"a"})");
  const auto payload = bytes_of("abc");
  // A bare file name creates no directory.
  auto bare = pack::write_pack_file("bare.pack", pack::kObsMagic, meta, payload);
  ASSERT_TRUE(bare) << bare.error().text;
  EXPECT_EQ(*bare, 64u + meta.size() + payload.size());
  // Missing parents are created; an existing pack is replaced; no temporary stays.
  auto deep = pack::write_pack_file("x/y/a.pack", pack::kObsMagic, meta, payload);
  ASSERT_TRUE(deep) << deep.error().text;
  auto again = pack::write_pack_file("x/y/a.pack", pack::kObsMagic, bytes_of(R"({"schema":"b"})"), payload);
  ASSERT_TRUE(again);
  // Finding the second metadata text shows that the existing file was replaced.
  EXPECT_NE(slurp("x/y/a.pack").find(R"("b")"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no specified order, so the names are sorted before comparing. The list
  // is exact, so a leftover temporary would appear as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bare.pack", "x", "x/y", "x/y/a.pack"}));
  // A parent that is a file: the creation text names the parent.
  auto bad = pack::write_pack_file("bare.pack/z.pack", pack::kObsMagic, meta, payload);
  // bare.pack is a regular file from the first write, so it cannot serve as a folder and the write
  // stops at creating the parent.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, pack::PackErrorKind::Write);
  EXPECT_TRUE(bad.error().text.starts_with("cannot create bare.pack: ")) << bad.error().text;
  // The process leaves the scratch folder before it is deleted, and later tests get their old
  // working folder back.
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}

// The publication of a finished file image: its bytes exactly, missing
// folders made, an earlier file replaced, and a failed rename leaves no
// temporary beside the target.
TEST(PackContainer, PublishesAFinishedImageAtomically) {
  const auto dir = fs::temp_directory_path() / ("tessor-pack-atomic-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const auto image = pack::encode_pack(pack::kObsMagic, bytes_of(R"({"schema":"a"})"), bytes_of("abc"));
  ASSERT_TRUE(image);
  const auto target = dir / "x/y/frame.pack";
  // Neither the scratch folder nor x/y exists yet; the call has to create the whole chain.
  ASSERT_TRUE(pack::write_pack_file_atomic(target, *image));
  EXPECT_EQ(slurp(target.string()), std::string(reinterpret_cast<const char*>(image->data()), image->size()));
  // The bytes need not form a pack: the function publishes what it is given without parsing it.
  ASSERT_TRUE(pack::write_pack_file_atomic(target, bytes_of("second")));
  EXPECT_EQ(slurp(target.string()), "second");
  // A folder in the target's place cannot be replaced by a file.
  fs::create_directories(dir / "x/y/held.pack/inside");
  // The folder in the target's place lets the temporary be written and makes the rename fail,
  // which reaches the publish error rather than the create or write one.
  auto held = pack::write_pack_file_atomic(dir / "x/y/held.pack", *image);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, pack::PackErrorKind::Write);
  EXPECT_TRUE(held.error().text.starts_with("cannot publish " + (dir / "x/y/held.pack").string() + ": "))
      << held.error().text;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "x/y")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The temporary is a sibling of the target, so it would be listed here if the failed rename had
  // left it behind.
  EXPECT_EQ(names, (std::vector<std::string>{"frame.pack", "held.pack"}));
  fs::remove_all(dir);
}

// Packs of each kind read back by an independent python3 reader of the
// documented layout (struct, json, numpy, hashlib, and tail -c P | sha256sum).
TEST(PackContainer, IndependentReaderReadsEveryKind) {
  const auto dir = fs::temp_directory_path() / ("tessor-pack-python-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Kind {
    std::string_view magic;
    const char* file;
    const char* schema;
  };
  const Kind kinds[] = {{pack::kObsMagic, "grid.pack", "nimbra-obs.obs-grid.v1"},
                        {pack::kRadarMagic, "radar.pack", "nimbra-obs.radar-sweeps.v2"},
                        {pack::kGoesMagic, "goes.pack", "nimbra-obs.goes-cwp.v2"}};
  std::string expected = "{";
  for (const auto& k : kinds) {
    // A fresh builder for each kind, so the offsets start at 0 every time.
    pack::PayloadBuilder b;
    const std::uint8_t valid[] = {1, 0, 1, 1, 1, 0};
    // The values include a negative zero, the smallest subnormal double and a fraction with no
    // exact binary form, which a conversion through rounded text could lose.
    const double values[] = {12.5, -35.0, 0.1, 1e300, -0.0, 5e-324};
    // These fractions are exact in 32 bits, so the decimals in the expected JSON name the same
    // values.
    const float planes[] = {1.5f, -2.25f, 3.0f};
    pack::push_f64_array(b, "values", values, {2, 3});
    pack::push_u8_array(b, "valid", valid, {2, 3});
    // The third array lands at offset 48 + 6 = 54 and ends at 66, yet its name sorts first in the
    // index, so index order and payload order differ.
    pack::push_f32_array(b, "a00000", planes, {1, 3});
    // Taken after the last push, since the digest covers the whole payload; it covers neither
    // header nor metadata.
    const std::string digest = base::sha256::hex(b.payload);
    const std::string meta = std::string(R"({"schema":")") + k.schema + R"(","arrays":)" + json::write_text(b.arrays) +
                             R"(,"payload_bytes":)" + std::to_string(b.payload.size()) + R"(,"content_sha256":")" +
                             digest + R"("})";
    auto w = pack::write_pack_file(dir / k.file, k.magic, bytes_of(meta), b.payload);
    ASSERT_TRUE(w) << w.error().text;
    // The string starts as a single brace, so a greater length means that an entry is already
    // there and a comma is needed.
    if (expected.size() > 1) expected += ",";
    expected += std::string("\"") + k.file +
                R"(":{"values":[12.5,-35.0,0.1,1e300,-0.0,5e-324],"valid":[1,0,1,1,1,0],"a00000":[1.5,-2.25,3.0]})";
  }
  expected += "}";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the reader starts.
  std::ofstream(dir / "expected.json") << expected;
  // Error output goes to the same file, so a traceback from the script appears in the failure
  // message below.
  const std::string cmd = "/usr/bin/python3 " + std::string(tessor_source_dir) + "/libs/pack/tests/read_pack.py " +
                          dir.string() + " > " + (dir / "out.txt").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << slurp(dir / "out.txt");
  // The lines come in file name order, not in the order of writing. Each payload is 6 * 8 + 6 + 3
  // * 4 = 66 bytes.
  EXPECT_EQ(slurp(dir / "out.txt"),
            "goes.pack NMBRGOES nimbra-obs.goes-cwp.v2 3 arrays 66 bytes OK\n"
            "grid.pack NMBROBS1 nimbra-obs.obs-grid.v1 3 arrays 66 bytes OK\n"
            "radar.pack NMBRRDR1 nimbra-obs.radar-sweeps.v2 3 arrays 66 bytes OK\n");
  fs::remove_all(dir);
}
