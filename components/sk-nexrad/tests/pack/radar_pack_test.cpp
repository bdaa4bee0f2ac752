// The radar sweep pack file: its writer, and every check of its reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/num.hpp"
#include "base/hash/sha256.hpp"
#include "pack/container.hpp"
#include "sk_nexrad/pack/radar_pack.hpp"
#include "test_support/expected.hpp"
#include "test_support/files.hpp"
#include "test_support/sweep.hpp"

namespace {

using sk_nexrad::PackMeta;
using test_support::FailedWithText;
using test_support::Succeeded;
using testing::StartsWith;

// Copies the values as raw 32-bit floats in the machine's own byte order, four bytes each and with
// no padding between them, so the fifth value begins at byte 16. The array offsets in sample()
// count on this.
std::vector<std::byte> floats(std::initializer_list<float> v) {
  std::vector<std::byte> out(v.size() * 4);
  std::memcpy(out.data(), v.begin(), out.size());
  return out;
}

// A v1 pack of one sweep with two radials: azimuth, elevation, per-radial
// Nyquist and one REF plane of 2 x 3.
struct Sample {
  // The index, the payload size and the digest in here describe the payload below. A change to one
  // side must be carried over to the other unless the mismatch is what is being tested.
  PackMeta meta;
  // The arrays back to back, without the file header or the metadata text, so array offsets count
  // from the start of this vector.
  std::vector<std::byte> payload;
};

// Builds a pack the reader accepts. The twelve floats take 48 bytes: azimuths at 0, elevations at
// 8, Nyquist values at 16 and the six REF gates at 24. Tests change one thing in a fresh copy, so
// a refusal can be traced to that change.
Sample sample() {
  Sample s;
  s.payload = floats({0.5F, 1.0F, 0.5F, 0.5F, 26.5F, 0.0F, 1, 2, 3, 4, 5, 6});
  PackMeta& m = s.meta;
  m.schema = "nimbra-obs.radar-sweeps.v1";
  m.status = "READY";
  m.site = {"KTLX", "KTLX", 35.0, -97.0, 390.0, "message31-vol-block"};
  m.volume = {"v.ar2v", 10, std::string(64, '0'), "KTLX", "2023-05-20T20:00:12Z", 19498, 72012000, {}, {}};
  m.params.moments = {"REF"};
  sk_nexrad::SweepEntry e;
  // The index differs from the sweep's position in the vector, which is 0. Messages that say
  // "sweep 3" therefore prove that the reader and the writers report this field and not the
  // position.
  e.sweep_index = 3;
  e.elevation_angle_deg = 0.5;
  // Must equal the smallest usable value of the per-radial array. That array holds 26.5 and 0.0,
  // and the zero does not count, so the scalar is 26.5 and not 0.
  e.nyquist_velocity_ms = 26.5;
  e.radial_count = 2;
  e.azimuth_array = "a00000";
  e.elevation_array = "a00001";
  e.nyquist_by_radial_array = "a00002";
  e.moments.push_back({"REF", "dBZ", 3, 2125.0, 250.0, "a00003", std::nullopt, std::nullopt});
  m.sweeps.push_back(e);
  m.arrays["a00000"] = {"<f4", {2}, 0, 8};
  m.arrays["a00001"] = {"<f4", {2}, 8, 8};
  m.arrays["a00002"] = {"<f4", {2}, 16, 8};
  m.arrays["a00003"] = {"<f4", {2, 3}, 24, 24};
  // Size and digest are taken last, from the finished payload. Tests that edit the payload
  // afterwards take the digest again, or the reader would stop at a digest mismatch before the
  // case they are after.
  m.payload_bytes = s.payload.size();
  m.content_sha256 = base::sha256::hex(s.payload);
  return s;
}

// Encodes in memory, whatever the metadata claims about the payload, which lets tests build packs
// that the reader must refuse. If encoding fails, the expectation records it and an empty vector
// is returned, so the caller runs on instead of reading an absent value.
std::vector<std::byte> file_of(const Sample& s) {
  auto f = sk_nexrad::encode_radar_sweep_pack(s.meta, s.payload);
  EXPECT_TRUE(f);
  return f ? *f : std::vector<std::byte>{};
}

// A pack file around a metadata text of our own.
std::vector<std::byte> file_with_text(const std::string& text, std::span<const std::byte> payload) {
  // Goes to the container encoder directly, past the metadata serializer, so the text may be
  // something the serializer would not produce, such as one with characters after the closing
  // brace. The header lengths still fit the text.
  return *pack::encode_pack(sk_nexrad::kRadarPackMagic, std::as_bytes(std::span(text.data(), text.size())), payload);
}

TEST(RadarPack, WritesAndReadsBack) {
  const Sample s = sample();
  test_support::TempDir dir("radar-pack");
  // Neither "sub" nor "dir" exists yet, so the write also has to create both levels of folders.
  const auto path = dir / "sub/dir/v.pack";
  const auto stored = sk_nexrad::write_radar_sweep_pack(path, s.meta, s.payload);
  ASSERT_THAT(stored, Succeeded());
  const auto file = test_support::read_bytes(path);
  // The writer returns the size of the whole file, header and metadata included, not the size of
  // the payload.
  EXPECT_EQ(*stored, file.size());
  EXPECT_TRUE(file == file_of(s));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 8), "NMBRRDR1");
  const auto pack = sk_nexrad::read_radar_sweep_pack(file);
  ASSERT_THAT(pack, Succeeded());
  EXPECT_EQ(pack->meta, s.meta);
  EXPECT_TRUE(std::ranges::equal(pack->payload, s.payload));
  // The owning form keeps the file and gives the same pack.
  auto copy = file;
  // The moved vector selects the overload that takes ownership. A copy is handed over because the
  // pack read above came from `file` itself.
  const auto owned = sk_nexrad::read_radar_sweep_pack(std::move(copy));
  ASSERT_THAT(owned, Succeeded());
  EXPECT_TRUE(std::ranges::equal(owned->payload, s.payload));
  // No temporary file is left beside the pack.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

TEST(RadarPack, AFailedWriteLeavesTheDestinationAsItWas) {
  const Sample s = sample();
  test_support::TempDir dir("radar-pack");
  // A regular file stands where the path needs a folder, so creating anything beneath it fails
  // without depending on permissions, which a privileged user would bypass.
  const auto blocker = dir.write("file", "x");
  const auto under = sk_nexrad::write_radar_sweep_pack(blocker / "v.pack", s.meta, s.payload);
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().kind, sk_nexrad::ErrorKind::Io);
  EXPECT_THAT(under.error().text, StartsWith("i/o error: "));
  EXPECT_EQ(test_support::read_text(blocker), "x");
}

// A storage failure is "i/o error: " and the system's message alone; missing
// folders on the way are made.
TEST(RadarPack, StorageFailuresGiveTheSystemsMessage) {
  const Sample s = sample();
  test_support::TempDir dir("radar-pack-io");
  const auto blocker = dir.write("afile", "x");
  // The second case needs a folder at the exact destination path. It has a child, so it is not
  // empty either.
  std::filesystem::create_directories(dir / "folder.pack" / "inside");
  const struct {
    std::filesystem::path path;
    // The expected errno value. Passing through a regular file gives ENOTDIR, and putting a file
    // where a folder stands gives EISDIR; the message is then built from the code, so it follows
    // the system's own wording.
    int code;
  } cases[] = {{blocker / "sub" / "v.pack", ENOTDIR}, {dir / "folder.pack", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = sk_nexrad::write_radar_sweep_pack(c.path, s.meta, s.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, sk_nexrad::ErrorKind::Io);
    EXPECT_EQ(r.error().text, "i/o error: " + base::fs::os_error_text(c.code));
  }
  EXPECT_THAT(sk_nexrad::write_radar_sweep_pack(dir / "new" / "deeper" / "v.pack", s.meta, s.payload), Succeeded());
  std::size_t entries = 0;
  // The iterator does not descend, so the pack just written under "new/deeper" is not counted and
  // neither are the folders. The one regular file left at the top is "afile"; a leftover temporary
  // file beside "folder.pack" would make it two.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

// A member the reader takes as a plain number would be written as null and
// refused on reading; the writers refuse such a pack before writing a byte,
// naming the member, and an earlier file at the path stays as it was.
TEST(RadarPack, AMemberThatIsNotFiniteIsRefusedBeforeWriting) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string member;
    // A plain function pointer is enough because none of the lambdas below captures anything; one
    // that captured would not convert to it.
    void (*change)(PackMeta&, double);
    double value;
  };
  const Case cases[] = {
      {"site.lat_deg", [](PackMeta& m, double v) { m.site.lat_deg = v; }, nan},
      {"site.lon_deg", [](PackMeta& m, double v) { m.site.lon_deg = v; }, -inf},
      {"site.alt_m", [](PackMeta& m, double v) { m.site.alt_m = v; }, inf},
      {"sweep 3 elevation_angle_deg", [](PackMeta& m, double v) { m.sweeps[0].elevation_angle_deg = v; }, nan},
      {"sweep 3 moment REF first_gate_range_m",
       [](PackMeta& m, double v) { m.sweeps[0].moments[0].first_gate_range_m = v; }, inf},
      {"sweep 3 moment REF gate_size_m", [](PackMeta& m, double v) { m.sweeps[0].moments[0].gate_size_m = v; }, nan},
  };
  test_support::TempDir dir("radar-pack-finite");
  const auto path = dir.path() / "out.pack";
  for (const Case& c : cases) {
    // Each round starts from a fresh sample, so a single member is not finite and the message can
    // name no other.
    Sample s = sample();
    c.change(s.meta, c.value);
    const std::string refusal = "radar sweep pack " + c.member + " is " + base::num::display_float(c.value) +
                                "; the pack reader refuses a value that is not finite there, so the pack is not "
                                "written";
    // Both writing forms run against this content. Reading it back after them shows that the
    // refusal came before the destination was opened for writing or replaced.
    test_support::write_text(path, "earlier");
    EXPECT_THAT(sk_nexrad::encode_radar_sweep_pack(s.meta, s.payload), FailedWithText(refusal)) << c.member;
    EXPECT_THAT(sk_nexrad::write_radar_sweep_pack(path, s.meta, s.payload), FailedWithText(refusal)) << c.member;
    // One span over the whole payload is enough to select the overload that takes pieces, which
    // must refuse with the same words as the joined form.
    const std::span<const std::byte> pieces[] = {s.payload};
    EXPECT_THAT(sk_nexrad::write_radar_sweep_pack(path, s.meta, pieces), FailedWithText(refusal)) << c.member;
    EXPECT_EQ(test_support::read_text(path), "earlier") << c.member;
  }
  // The limits read null as unbounded and the Nyquist velocity reads null as
  // absent, so a pack holding such values is written and reads back.
  Sample s = sample();
  s.meta.params.max_range_km = inf;
  s.meta.params.max_elevation_deg = nan;
  EXPECT_TRUE(sk_nexrad::write_radar_sweep_pack(path, s.meta, s.payload).has_value());
}

// The planes of an ODIM pack: one counter names the value and the censor
// planes alike, and each lands directly after the one before.
TEST(RadarPack, PlanesPushedFromOdimMomentsShareOneCounter) {
  const std::vector<float> values{1.5F, -2.0F, 3.25F, 4.0F, 5.0F, 6.0F};
  const std::vector<std::uint8_t> codes{0, 1, 2, 0, 0, 3};
  const std::vector<float> azimuths{0.5F, 1.5F};
  sk_nexrad::SweepPackPayload payload;
  EXPECT_EQ(sk_nexrad::push_radar_f32_array(payload, values, {2, 3}), "a00000");
  EXPECT_EQ(sk_nexrad::push_radar_u8_array(payload, codes, {2, 3}), "a00001");
  EXPECT_EQ(sk_nexrad::push_radar_f32_array(payload, azimuths, {2}), "a00002");
  // The counter holds the number the next array would get, so after a00000 to a00002 it stands at
  // 3.
  EXPECT_EQ(payload.counter, 3u);
  EXPECT_EQ(payload.bytes, 38u);
  const pack::ArrayIndex expected{
      {"a00000", {"<f4", {2, 3}, 0, 24}}, {"a00001", {"|u1", {2, 3}, 24, 6}}, {"a00002", {"<f4", {2}, 30, 8}}};
  EXPECT_EQ(payload.arrays, expected);
  // The expected payload is laid out by hand at offsets 0, 24 and 30, so an error in the recorded
  // offsets cannot cancel out an equal error in the joining.
  std::vector<std::byte> joined(38);
  std::memcpy(joined.data(), values.data(), 24);
  std::memcpy(joined.data() + 24, codes.data(), 6);
  std::memcpy(joined.data() + 30, azimuths.data(), 8);
  EXPECT_TRUE(sk_nexrad::join_radar_payload(payload) == joined);
}

TEST(RadarPack, WritesAPayloadGivenInPieces) {
  // A REF plane of 2 x 300000 gates: the payload passes several of the
  // writer's batches, in pieces of uneven sizes, one of them empty.
  Sample s = sample();
  constexpr std::uint64_t kGates = 300000;
  // The gate count, the array's shape and its byte length have to change together: 2 radials of
  // 300000 gates at 4 bytes are 2400000 bytes, which is 8 times kGates.
  s.meta.sweeps[0].moments[0].gate_count = kGates;
  s.meta.arrays["a00003"] = {"<f4", {2, kGates}, 24, 8 * kGates};
  s.payload.resize(24 + 8 * kGates);
  // The pattern repeats after 251 bytes, a prime, so it does not line up with block sizes that are
  // powers of two, and a block that is written twice, skipped or swapped shows in the comparison.
  // Byte 24 becomes 3144 % 251 = 132 and byte 25 becomes 12.
  for (std::size_t i = 24; i < s.payload.size(); ++i) s.payload[i] = static_cast<std::byte>(i * 131 % 251);
  s.meta.payload_bytes = s.payload.size();
  s.meta.content_sha256 = base::sha256::hex(s.payload);
  std::vector<std::span<const std::byte>> pieces;
  const std::span<const std::byte> all(s.payload);
  // The position advances by the old size before the next one is computed, so the pieces touch
  // without gap or overlap. Sizes run 5, 36, 253, 1772, 12405 and so on; the remainder keeps them
  // below two million, the added 1 keeps them above zero so the loop ends, and the last piece is
  // cut to what is left.
  for (std::size_t at = 0, n = 5; at < all.size(); at += n, n = n * 7 % 1999993 + 1) {
    pieces.push_back(all.subspan(at, std::min(n, all.size() - at)));
    // Adding the empty piece raises the count to 4 and the next round makes it 5, so the condition
    // holds once.
    if (pieces.size() == 3) pieces.push_back({});
  }
  // More than four pieces means that at least one follows the empty one, so a writer that took an
  // empty piece for the end would be caught.
  ASSERT_GT(pieces.size(), 4u);

  test_support::TempDir dir("radar-pack");
  // The form that takes pieces can write the digest back into the metadata it is given, so it gets
  // a copy and `s.meta` stays usable as the expected value.
  PackMeta meta = s.meta;
  const auto stored = sk_nexrad::write_radar_sweep_pack(dir / "v.pack", meta, pieces);
  ASSERT_THAT(stored, Succeeded());
  const auto file = test_support::read_bytes(dir / "v.pack");
  EXPECT_EQ(*stored, file.size());
  EXPECT_TRUE(file == file_of(s));

  // The size and the digest are the caller's: the writer stores them as it
  // is given them, computing and checking neither (the reader refuses such
  // a pack; the file is the one the joined form makes of the same values).
  Sample stand_ins = s;
  stand_ins.meta.payload_bytes = 7;
  stand_ins.meta.content_sha256 = std::string(64, 'c');
  PackMeta given_meta = stand_ins.meta;
  const auto as_given = sk_nexrad::write_radar_sweep_pack(dir / "given.pack", given_meta, pieces);
  ASSERT_THAT(as_given, Succeeded());
  // Without a pending digest the writer leaves the caller's metadata untouched, wrong values
  // included.
  EXPECT_EQ(given_meta, stand_ins.meta);
  const auto given = test_support::read_bytes(dir / "given.pack");
  EXPECT_EQ(*as_given, given.size());
  EXPECT_TRUE(given == file_of(stand_ins));
  // Both the size and the digest are wrong here, yet the refusal names the digest. The second
  // digest in the message is the one the reader computed from the bytes.
  EXPECT_THAT(sk_nexrad::read_radar_sweep_pack(given),
              FailedWithText("radar sweep pack payload digest mismatch: metadata says " + std::string(64, 'c') +
                             ", bytes hash to " + s.meta.content_sha256));

  // The digest still being taken while the pieces are written: the file is
  // the same, and the metadata carries the digest once the writer returns.
  sk_nexrad::SweepPackPayload laid_out;
  laid_out.pieces = pieces;
  PackMeta pending = s.meta;
  // Cleared so that the comparison with `s.meta` after the call can hold only if the writer put
  // the finished digest in.
  pending.content_sha256.clear();
  const auto digested = sk_nexrad::write_radar_sweep_pack(dir / "pending.pack", pending, pieces,
                                                          sk_nexrad::start_radar_payload_sha256(laid_out));
  ASSERT_THAT(digested, Succeeded());
  EXPECT_EQ(pending, s.meta);
  EXPECT_TRUE(test_support::read_bytes(dir / "pending.pack") == file_of(s));

  const auto blocker = dir.write("file", "x");
  const auto under = sk_nexrad::write_radar_sweep_pack(blocker / "v.pack", meta, pieces);
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().kind, sk_nexrad::ErrorKind::Io);
  EXPECT_THAT(under.error().text, StartsWith("i/o error: "));
}

TEST(RadarPack, HeaderRefusals) {
  const auto good = file_of(sample());
  auto appended = good;
  appended.push_back(std::byte{0});
  auto version2 = good;
  // The version sits right behind the eight bytes of magic, lowest byte first, so changing byte 8
  // alone turns version 1 into 2.
  version2[8] = std::byte{2};
  auto other = good;
  std::memcpy(other.data(), "NMBROBS1", 8);
  auto huge = good;
  // Bytes 16 to 23 hold the payload length. All bits set make it the largest 64-bit value, so
  // adding the header and the metadata length to it passes 64 bits.
  for (int i = 16; i < 24; ++i) huge[i] = std::byte{0xff};
  // The metadata length starts at byte 12, lowest byte first. Two of its bytes are enough as long
  // as the sample's metadata text stays under 65536 bytes; a longer one would need more of them
  // here.
  const std::uint64_t m = std::to_integer<std::uint64_t>(good[12]) | std::to_integer<std::uint64_t>(good[13]) << 8;
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
    std::string text;
  };
  // The declared total is worked out in 128 bits. With a metadata length of 1000 it would be
  // 18446744073709552679, while a 64-bit sum would wrap round to 1063 and could be taken for a
  // plausible file size. An appended byte is refused as well, because the sizes must match
  // exactly.
  const std::vector<Case> cases = {
      {"63 bytes", std::vector<std::byte>(63), "not a radar sweep pack: 63 bytes, the header alone is 64"},
      {"other magic", other, "not a radar sweep pack: magic \"NMBROBS1\""},
      {"version 2", version2, "radar sweep pack version 2, this build reads 1"},
      {"a byte appended", appended,
       "truncated radar sweep pack: header declares " + std::to_string(good.size()) + " bytes, file has " +
           std::to_string(good.size() + 1)},
      {"P too large", huge,
       "truncated radar sweep pack: header declares " +
           base::num::u128_to_string(base::num::u128{64} + m + std::numeric_limits<std::uint64_t>::max()) +
           " bytes, file has " + std::to_string(huge.size())},
  };
  for (const auto& c : cases) {
    const auto r = sk_nexrad::read_radar_sweep_pack(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, sk_nexrad::ErrorKind::InvalidData);
    EXPECT_THAT(r.error().text, StartsWith(c.text)) << c.what;
  }
  // A 64-byte file with nothing after the header fails in the JSON reader.
  std::vector<std::byte> bare(64);
  // Nine bytes set the magic and version 1. Both lengths stay zero, so the declared total is 64,
  // the size check passes, and the empty metadata text reaches the JSON parser, whose error has
  // its own kind.
  std::memcpy(bare.data(), "NMBRRDR1\x01", 9);
  const auto empty = sk_nexrad::read_radar_sweep_pack(bare);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, sk_nexrad::ErrorKind::Json);
  EXPECT_EQ(empty.error().text, "EOF while parsing a value at line 1 column 0");
  // Reserved bytes are not examined.
  auto reserved = good;
  reserved[40] = std::byte{7};
  EXPECT_THAT(sk_nexrad::read_radar_sweep_pack(reserved), Succeeded());
}

TEST(RadarPack, MetadataAndSchemaRefusals) {
  const Sample s = sample();
  std::string text;
  sk_nexrad::serialize_pack_meta(s.meta, text);
  // Whitespace after the JSON value is accepted, while any other character there is an error, as
  // the next case shows.
  EXPECT_THAT(sk_nexrad::read_radar_sweep_pack(file_with_text(text + "\n  \t\r", s.payload)), Succeeded());
  EXPECT_THAT(sk_nexrad::read_radar_sweep_pack(file_with_text(text + "x", s.payload)),
              FailedWithText(StartsWith("trailing characters at line 1")));

  // Changes the metadata and leaves the payload alone. The writer's side does not object to these
  // inconsistencies, so each refusal below comes from the reader.
  auto with = [&](auto change) {
    Sample c = sample();
    change(c.meta);
    return sk_nexrad::read_radar_sweep_pack(file_of(c));
  };
  EXPECT_THAT(with([](PackMeta& m) { m.schema = "nimbra-obs.radar-sweeps.V1"; }),
              FailedWithText(std::string("radar sweep pack declares schema \"nimbra-obs.radar-sweeps.V1\", expected "
                                         "\"nimbra-obs.radar-sweeps.v1\", \"nimbra-obs.radar-sweeps.v2\" or "
                                         "\"nimbra-obs.radar-sweeps.v3\"")));
  // The name is not in the array index either, but the complaint is about the schema: v1 does not
  // allow a censor plane at all, so the name is not looked up first.
  EXPECT_THAT(with([](PackMeta& m) { m.sweeps[0].moments[0].censor_array = "a00009"; }),
              FailedWithText(std::string("radar sweep pack declares schema \"nimbra-obs.radar-sweeps.v1\" but sweep 3 "
                                         "moment REF carries a censor plane; the schema string and the arrays must "
                                         "agree")));
  EXPECT_THAT(with([](PackMeta& m) {
                m.schema = "nimbra-obs.radar-sweeps.v2";
                // The flag is set to agree with v2, which leaves the absent censor plane of REF as
                // the one contradiction.
                m.params.censor_flags = true;
              }),
              FailedWithText(std::string("radar sweep pack declares schema \"nimbra-obs.radar-sweeps.v2\" but sweep 3 "
                                         "moment REF is missing a censor plane; the schema string and the arrays must "
                                         "agree")));
  EXPECT_THAT(with([](PackMeta& m) {
                m.schema = "nimbra-obs.radar-sweeps.v3";
                // With no sweeps there is no moment that could lack a censor plane, so the schema
                // and the flag are the only things left to disagree.
                m.sweeps.clear();
              }),
              FailedWithText(std::string(
                  "radar sweep pack declares schema \"nimbra-obs.radar-sweeps.v3\" but params.censor_flags is false")));
  EXPECT_THAT(with([](PackMeta& m) { m.params.censor_flags = true; }),
              FailedWithText(std::string(
                  "radar sweep pack declares schema \"nimbra-obs.radar-sweeps.v1\" but params.censor_flags is true")));
  // The right digest in upper case is a mismatch.
  std::string upper = s.meta.content_sha256;
  // The digest is compared as text and not as a number, so hex digits in the other case do not
  // match.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_THAT(with([&](PackMeta& m) { m.content_sha256 = upper; }),
              FailedWithText("radar sweep pack payload digest mismatch: metadata says " + upper + ", bytes hash to " +
                             s.meta.content_sha256));
  // Moment and censor arrays are not looked up; an empty payload reads.
  EXPECT_THAT(with([](PackMeta& m) { m.arrays.erase("a00003"); }), Succeeded());
  Sample bare = sample();
  bare.payload.clear();
  // The per-radial array has to be dropped because its entry would point past the end of an empty
  // payload. The azimuth, elevation and moment entries still do, and `payload_bytes` still says
  // 48, and the pack reads all the same.
  bare.meta.sweeps[0].nyquist_by_radial_array.reset();
  bare.meta.content_sha256 = base::sha256::hex(std::string_view());
  EXPECT_THAT(sk_nexrad::read_radar_sweep_pack(file_of(bare)), Succeeded());
}

TEST(RadarPack, PerRadialNyquistArrays) {
  struct Case {
    const char* what;
    std::vector<float> nyquist;  // the two radials' values
    std::optional<double> declared;
    std::string error;  // empty: accepted
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero, negative, NaN and infinite values do not count towards the minimum. The declared scalar
  // may differ a little from it: 26.5005 against 26.5 passes, being 0.0005 away, while 26.502 is
  // 0.002 away and is refused.
  const std::vector<Case> cases = {
      {"one usable among zeros", {26.5F, 0.0F}, 26.5005, ""},
      {"a difference of 0.002",
       {26.5F, 0.0F},
       26.502,
       "radar sweep pack sweep 3 declares nyquist_velocity_ms 26.502 but its per-radial array bottoms out at 26.5; the "
       "scalar is defined as that array's minimum"},
      {"nothing usable",
       {0.0F, -3.0F},
       26.5,
       "radar sweep pack sweep 3 carries a per-radial Nyquist array with no usable value in it; a present array "
       "asserts the originals were kept"},
      {"NaN and infinity",
       {nan, std::numeric_limits<float>::infinity()},
       26.5,
       "radar sweep pack sweep 3 carries a per-radial Nyquist array with no usable value in it; a present array "
       "asserts the originals were kept"},
      {"no declared value",
       {30.0F, 26.25F},
       std::nullopt,
       "radar sweep pack sweep 3 carries per-radial Nyquist values bottoming out at 26.25 but declares no "
       "nyquist_velocity_ms; the scalar is defined as that array's minimum"},
  };
  for (const Case& c : cases) {
    Sample s = sample();
    // Overwrites the two floats at byte 16, where the Nyquist array lies. Each case must give
    // exactly two values, since eight bytes are copied whatever the vector's size.
    std::memcpy(s.payload.data() + 16, c.nyquist.data(), 8);
    s.meta.sweeps[0].nyquist_velocity_ms = c.declared;
    // The payload has changed, so the digest is taken again; otherwise the cases that expect a
    // Nyquist message would end in a digest mismatch.
    s.meta.content_sha256 = base::sha256::hex(s.payload);
    const auto r = sk_nexrad::read_radar_sweep_pack(file_of(s));
    if (c.error.empty()) {
      EXPECT_THAT(r, Succeeded()) << c.what;
    } else {
      EXPECT_THAT(r, FailedWithText(c.error)) << c.what;
    }
  }
  auto with = [](auto change) {
    Sample s = sample();
    change(s.meta);
    return sk_nexrad::read_radar_sweep_pack(file_of(s));
  };
  EXPECT_THAT(with([](PackMeta& m) { m.sweeps[0].nyquist_by_radial_array = "a9"; }),
              FailedWithText(std::string("radar sweep pack sweep 3 names per-radial Nyquist array \"a9\", which is not "
                                         "in the array index")));
  EXPECT_THAT(with([](PackMeta& m) { m.arrays["a00002"].dtype = "|u1"; }),
              FailedWithText(std::string("radar sweep pack sweep 3 per-radial Nyquist array \"a00002\" is |u1 [2], "
                                         "expected \"<f4\" [2]")));
  EXPECT_THAT(with([](PackMeta& m) {
                // The element count is still 2 and the bytes still fit, but the shape must be the
                // one-dimensional list of radials and nothing that merely holds as many values.
                m.arrays["a00002"].shape = {2, 1};
              }),
              FailedWithText(std::string("radar sweep pack sweep 3 per-radial Nyquist array \"a00002\" is <f4 [2, 1], "
                                         "expected \"<f4\" [2]")));
  // Ending exactly at the payload's end passes; one byte further does not.
  EXPECT_THAT(with([](PackMeta& m) {
                // 40 + 8 is 48, the payload's exact size. These bytes belong to the last two REF
                // gates, and the scalar is set to 5.0 because it has to match the minimum found
                // there.
                m.arrays["a00002"].offset = 40;  // the values 5 and 6
                m.sweeps[0].nyquist_velocity_ms = 5.0;
              }),
              Succeeded());
  EXPECT_THAT(with([](PackMeta& m) { m.arrays["a00002"].offset = 41; }),
              FailedWithText(std::string("radar sweep pack sweep 3 per-radial Nyquist array \"a00002\" declares 8 "
                                         "bytes at offset 41 inside a 48-byte payload")));
  // Offset plus length would wrap round to 7 in 64 bits and look as if it lay inside the payload,
  // so the range check has to hold without that sum.
  EXPECT_THAT(with([](PackMeta& m) { m.arrays["a00002"].offset = std::numeric_limits<std::uint64_t>::max(); }),
              FailedWithText(StartsWith("radar sweep pack sweep 3 per-radial Nyquist array \"a00002\" declares 8 bytes "
                                        "at offset 18446744073709551615")));
  EXPECT_THAT(with([](PackMeta& m) {
                // Zero radials and shape [0] agree and zero bytes fit anywhere, so the entry
                // itself is in order. It is refused because an array that is present must hold at
                // least one usable value.
                m.sweeps[0].radial_count = 0;
                m.arrays["a00002"] = {"<f4", {0}, 0, 0};
              }),
              FailedWithText(StartsWith("radar sweep pack sweep 3 carries a per-radial Nyquist array with no usable")));
}

TEST(RadarPack, ArrayEntriesAgainstThePayload) {
  using sk_nexrad::check_radar_array;
  // Six elements of four bytes need 24 bytes, so the entry contradicts itself before the payload's
  // size matters.
  EXPECT_THAT(check_radar_array("a7", {"<f4", {2, 3}, 0, 20}, 100),
              FailedWithText(std::string("pack array a7 declares shape [2, 3] (6 elements) but 20 bytes")));
  EXPECT_THAT(check_radar_array("a7", {"|u1", {2, 3}, 0, 6}, 100), Succeeded());
  // An empty shape stands for one element, not none. One byte at offset 99 ends at 100, which is
  // just inside.
  EXPECT_THAT(check_radar_array("a7", {"|u1", {}, 99, 1}, 100), Succeeded());
  // The end printed in the message stops at the largest 64-bit value; a wrapped sum would give 3
  // and pass as being inside the payload.
  EXPECT_THAT(check_radar_array("a7", {"<f4", {1}, std::numeric_limits<std::uint64_t>::max(), 4}, 100),
              FailedWithText(std::string("pack array a7 spans bytes 18446744073709551615..18446744073709551615 of a "
                                         "100-byte payload")));
  EXPECT_THAT(check_radar_array("a7", {"<f4", {1}, 97, 4}, 100),
              FailedWithText(std::string("pack array a7 spans bytes 97..101 of a 100-byte payload")));
  EXPECT_THAT(check_radar_array("a7", {"<f8", {1}, 0, 8}, 100),
              FailedWithText(std::string("pack array a7 declares dtype <f8, which this build does not write")));
  // 2^40 times 2^40 is 2^80, which wraps to 0 in 64 bits. The entry declares 0 bytes, so an
  // unchecked product would agree with it and the array would be accepted.
  EXPECT_THAT(
      check_radar_array("a7", {"|u1", {1ull << 40, 1ull << 40}, 0, 0}, 100),
      FailedWithText(std::string(
          "pack array a7 declares shape [1099511627776, 1099511627776], whose element count overflows 64 bits")));
  const auto pack = sk_nexrad::read_radar_sweep_pack(file_of(sample()));
  ASSERT_THAT(pack, Succeeded());
  const auto ref = sk_nexrad::radar_array_bytes(*pack, "a00003");
  ASSERT_THAT(ref, Succeeded());
  EXPECT_EQ(ref->size(), 24u);
  EXPECT_THAT(sk_nexrad::radar_array_bytes(*pack, "zz"),
              FailedWithText(std::string("pack array zz is not in the array index")));
}

// The streamed proof of a file held in memory, read through a cursor.
std::expected<sk_nexrad::StreamedRadarPack, sk_nexrad::NexradError> streamed(std::span<const std::byte> file) {
  // Counts the bytes handed out so far. It moves on only after the bounds check, so it does not
  // pass the file's size and the subtraction in the callback cannot wrap.
  std::size_t at = 0;
  return sk_nexrad::read_radar_sweep_pack(
      file.size(), [&](std::span<std::byte> into) -> std::expected<void, sk_nexrad::NexradError> {
        // A request is met in full or fails; there are no partial reads. A reader that asked for
        // more than the file holds would surface with the text "short", which differs from the
        // in-memory answer and so fails the comparison.
        if (into.size() > file.size() - at) return std::unexpected(sk_nexrad::invalid_data_error("short"));
        std::memcpy(into.data(), file.data() + at, into.size());
        at += into.size();
        return {};
      });
}

void expect_same_answer(std::span<const std::byte> file) {
  const auto whole = sk_nexrad::read_radar_sweep_pack(file);
  const auto stream = streamed(file);
  // Both readers must agree before either result is opened. The message is built only when they
  // disagree, so exactly one of them then holds an error to print. A failure here leaves this
  // helper, not the calling test, which goes on to its next input.
  ASSERT_EQ(whole.has_value(), stream.has_value()) << (whole ? stream.error().text : whole.error().text);
  if (whole) {
    EXPECT_EQ(whole->meta, stream->meta);
    // The streamed result is compared by its payload size, since that is what it reports in place
    // of the payload's bytes.
    EXPECT_EQ(whole->payload.size(), stream->payload_bytes);
  } else {
    EXPECT_EQ(whole.error().text, stream.error().text);
    EXPECT_EQ(whole.error().kind, stream.error().kind);
  }
}

TEST(RadarPack, TheStreamedProofGivesTheSameAnswers) {
  const auto good = file_of(sample());
  expect_same_answer(good);
  test_support::for_each_truncation(good, [](std::span<const std::byte> b) { expect_same_answer(b); });
  test_support::for_each_flip(good, [](std::span<const std::byte> b) { expect_same_answer(b); });
  // Nyquist values cut by the 1 MiB pieces of the stream, and arrays that
  // share one range.
  Sample big = sample();
  // The Nyquist array moves to pad + 16, which is 2 bytes before the 1 MiB mark. Its first float,
  // 26.5, therefore has two bytes in one piece and two in the next, and has to be put together
  // across the cut.
  const std::size_t pad = (std::size_t{1} << 20) - 18;
  big.payload.insert(big.payload.begin(), pad, std::byte{0});
  for (auto& [name, a] : big.meta.arrays) a.offset += pad;
  // The second sweep names the same arrays as the first, so one byte range must serve both sweeps
  // during a single pass over the stream.
  big.meta.sweeps.push_back(big.meta.sweeps[0]);
  big.meta.sweeps[1].sweep_index = 4;
  big.meta.payload_bytes = big.payload.size();
  big.meta.content_sha256 = base::sha256::hex(big.payload);
  // The order matters: 26.5 agrees with the array and is accepted, and 26.6 stays in `big` after
  // the loop for the check of the message below. Sweep 3 keeps its correct value, so the refusal
  // names sweep 4.
  for (float declared : {26.5F, 26.6F}) {
    big.meta.sweeps[1].nyquist_velocity_ms = declared;
    expect_same_answer(file_of(big));
  }
  EXPECT_THAT(streamed(file_of(big)), FailedWithText(StartsWith("radar sweep pack sweep 4 declares nyquist_velocity_ms "
                                                                "26.600000381469727 but its per-radial array")));
}

// The proof of a written pack read from `file`, against the pieces it was
// written from and their digest.
std::expected<sk_nexrad::StreamedRadarPack, sk_nexrad::NexradError> written(
    std::span<const std::byte> file, std::span<const std::span<const std::byte>> pieces, const std::string& digest) {
  // Reads through the same kind of cursor as streamed(), so a difference between the two answers
  // comes from the pieces and the digest handed over in addition.
  std::size_t at = 0;
  return sk_nexrad::read_radar_sweep_pack(
      file.size(),
      [&](std::span<std::byte> into) -> std::expected<void, sk_nexrad::NexradError> {
        if (into.size() > file.size() - at) return std::unexpected(sk_nexrad::invalid_data_error("short"));
        std::memcpy(into.data(), file.data() + at, into.size());
        at += into.size();
        return {};
      },
      pieces, digest);
}

void expect_written_answer(std::span<const std::byte> file, std::span<const std::span<const std::byte>> pieces,
                           const std::string& digest) {
  // The streamed proof, which knows nothing of the pieces, sets the expected answer. Knowing them
  // may change how the proof is reached but not its outcome, its text or its error kind.
  const auto stream = streamed(file);
  const auto proof = written(file, pieces, digest);
  ASSERT_EQ(stream.has_value(), proof.has_value()) << (stream ? proof.error().text : stream.error().text);
  if (stream) {
    EXPECT_EQ(stream->meta, proof->meta);
    EXPECT_EQ(stream->payload_bytes, proof->payload_bytes);
  } else {
    EXPECT_EQ(stream.error().text, proof.error().text);
    EXPECT_EQ(stream.error().kind, proof.error().kind);
  }
}

// Pieces of uneven sizes, one of them empty, covering `payload`.
std::vector<std::span<const std::byte>> uneven_pieces(std::span<const std::byte> payload) {
  std::vector<std::span<const std::byte>> pieces;
  // The sizes grow as 3, 16, 81 and so on, with the last one cut to fit. The sample's 48 bytes
  // give pieces of 3, 16, 0 and 29 bytes, so the cuts fall inside floats and across arrays.
  for (std::size_t at = 0, n = 3; at < payload.size(); at += n, n = n * 5 % 700001 + 1) {
    pieces.push_back(payload.subspan(at, std::min(n, payload.size() - at)));
    if (pieces.size() == 2) pieces.push_back({});
  }
  return pieces;
}

TEST(RadarPack, TheProofOfAWrittenPackGivesTheStreamedAnswers) {
  const Sample s = sample();
  const auto good = file_of(s);
  const auto pieces = uneven_pieces(s.payload);
  const std::string& digest = s.meta.content_sha256;
  const auto proof = written(good, pieces, digest);
  ASSERT_THAT(proof, Succeeded());
  EXPECT_EQ(proof->meta, s.meta);
  // A file that differs from the pieces anywhere, or is cut short, is
  // answered as the streamed proof answers it.
  test_support::for_each_truncation(good,
                                    [&](std::span<const std::byte> b) { expect_written_answer(b, pieces, digest); });
  test_support::for_each_flip(good, [&](std::span<const std::byte> b) { expect_written_answer(b, pieces, digest); });
  // Pieces that are not the payload: a byte changed, one missing, one more,
  // or a digest that is not the metadata's.
  std::vector<std::byte> other(s.payload);
  // Byte 30 lies in the REF plane, so the size is unchanged and the difference is in the content
  // alone. The file itself is still valid, and so it has to be accepted although the pieces
  // disagree with it.
  other[30] ^= std::byte{1};
  expect_written_answer(good, uneven_pieces(other), digest);
  const std::span<const std::byte> all(s.payload);
  // 47 bytes against the file's 48, so the pieces run out before the payload does. The next case
  // is the reverse: 49 bytes, with one left over when the file ends.
  const std::span<const std::byte> fewer[] = {all.first(all.size() - 1)};
  expect_written_answer(good, fewer, digest);
  const std::span<const std::byte> more[] = {all, all.first(1)};
  expect_written_answer(good, more, digest);
  expect_written_answer(good, pieces, std::string(64, 'f'));

  // A payload of several read chunks, differing from the pieces past the
  // first: the digest reported is the one of the bytes read.
  Sample big = s;
  // Three full read chunks of 1 MiB and a bit more. The extra 5 bytes shift the arrays off any
  // multiple of four and off the chunk edges.
  const std::size_t pad = (std::size_t{3} << 20) + 5;
  big.payload.insert(big.payload.begin(), pad, std::byte{7});
  for (auto& [name, a] : big.meta.arrays) a.offset += pad;
  big.meta.payload_bytes = big.payload.size();
  big.meta.content_sha256 = base::sha256::hex(big.payload);
  const auto big_file = file_of(big);
  const auto big_pieces = uneven_pieces(big.payload);
  ASSERT_THAT(written(big_file, big_pieces, big.meta.content_sha256), Succeeded());
  // One position lies in the header's magic, one in the padding beyond the first read chunk and
  // one in the last byte of the last array, so the difference shows up early, midway and at the
  // very end.
  for (const std::size_t at : {std::size_t{5}, (std::size_t{1} << 20) + 3, big_file.size() - 1}) {
    auto changed = big_file;
    changed[at] ^= std::byte{0x40};
    expect_written_answer(changed, big_pieces, big.meta.content_sha256);
    // The comparison above would also hold if both proofs accepted the changed file, so the
    // refusal is required separately.
    EXPECT_FALSE(written(changed, big_pieces, big.meta.content_sha256));
  }
}

TEST(RadarPack, EveryTruncationAndFlipIsAnsweredWithoutACrash) {
  const auto good = file_of(sample());
  std::size_t accepted = 0;
  auto read = [&](std::span<const std::byte> b) {
    const auto r = sk_nexrad::read_radar_sweep_pack(b);
    if (r) {
      ++accepted;
      // An accepted pack can still hold entries that do not fit the payload, because the reader
      // does not look up moment arrays. Either answer is therefore fine here; what counts is that
      // the check returns on such entries.
      for (const auto& [name, entry] : r->meta.arrays)
        (void)sk_nexrad::check_radar_array(name, entry, r->payload.size());
    } else {
      EXPECT_FALSE(r.error().text.empty());
    }
  };
  test_support::for_each_truncation(good, read);
  test_support::for_each_flip(good, read);
  // A flip in a byte that nothing reads (the reserved header bytes) passes.
  EXPECT_GE(accepted, 40u);
}

}  // namespace
