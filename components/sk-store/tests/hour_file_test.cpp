/*
 * Writes hour files and reads them back, then damages copies and checks what the reader refuses.
 * An hour is built by passing planes to the encoders through a PendingHour, whose builder is then
 * moved into write_hour_file, and HourReader opens the result mapped or from memory. To damage a
 * file, split takes it into metadata, index records and payloads, and join rebuilds it with
 * matching offsets, so an edit reaches the check it is meant for. The tests use fixed record
 * numbers, which depend on the order in which write_sample adds its variables.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "codec/codec.hpp"
#include "sk_store/hour_encode.hpp"
#include "sk_store/hour_format.hpp"
#include "sk_store/hour_meta.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/hour_writer.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

// levels[l] belongs to hpa[l]. The pressures already fall from first to last, so the levels read
// back in the same order.
struct Sample {
  std::vector<float> t2m, empty, constant;
  std::vector<std::vector<float>> levels;
  std::vector<std::uint16_t> hpa{1000, 850, 700, 500, 250};
};

Sample make_sample(std::size_t nx, std::size_t ny) {
  Sample s;
  s.t2m = testing::make_plane(nx, ny, 1.0f);
  // This hole lies in the first tile, so the second tile of t2m stays without missing values, and
  // Layout checks both kinds.
  s.t2m[5] = kNaN;
  s.empty.assign(nx * ny, kNaN);
  s.constant.assign(nx * ny, 7.25f);
  for (int l = 0; l < 5; ++l) s.levels.push_back(testing::make_plane(nx, ny, 10.0f * static_cast<float>(l)));
  // A hole in the volume checks that the missing code of the 16-bit coding comes back as NaN.
  s.levels[2][17] = kNaN;
  return s;
}

// Writes an hour of the sample: t2m, empty, constant, then the volume.
std::filesystem::path write_sample(const std::filesystem::path& dir, std::size_t nx, std::size_t ny, const Sample& s,
                                   bool spill, std::optional<SksExactTime> exact = std::nullopt) {
  PendingHour p{HourBuilder("gfs", "r1", 3, exact, nx, ny, "hash", "build"), nx, ny, nx * ny, {}, {}, {}};
  if (spill) p.builder.with_spill_dir(dir);
  // The order fixes the ids 0 to 3 and, on a 300 x 200 grid, the records: 0 and 1 are t2m, 2 and 3
  // are empty, 4 and 5 are constant, and the volume starts at 6.
  EXPECT_TRUE(encode_surface_chunks(p, "t2m", "K", json::Value("sel"), s.t2m));
  EXPECT_TRUE(encode_derived_chunks(p, "empty", "1", s.empty));
  EXPECT_TRUE(encode_derived_chunks(p, "constant", "1", s.constant));
  std::vector<VolumeLevel> lv;
  for (std::size_t l = 0; l < s.levels.size(); ++l) lv.emplace_back(s.hpa[l], s.levels[l]);
  EXPECT_TRUE(encode_variable_chunks(p, "temperature_iso", "K", json::Value("tpl"), lv));
  const auto path = dir / "f003.sks";
  // The builder is moved out, so p must not be used for encoding after this.
  auto meta = write_hour_file(std::move(p.builder), path);
  EXPECT_TRUE(meta) << meta.error().message();
  return path;
}

// A file taken apart into metadata, records and payloads, and put back
// together with fresh offsets.
struct Parts {
  std::string meta;
  std::vector<ParsedChunk> recs;
  // payloads[i] belongs to recs[i], so an edit that moves a record has to move its payload as
  // well.
  std::vector<std::vector<std::byte>> payloads;
};

// The input has to be a well-formed file, since the header and the record offsets are used as they
// stand.
Parts split(const std::vector<std::byte>& f) {
  Parts p;
  const auto h = parse_hour_header(f).value();
  // The metadata starts right behind the 64-byte header.
  p.meta.assign(reinterpret_cast<const char*>(f.data()) + 64, h.meta_len);
  for (std::uint64_t i = 0; i < h.index_count; ++i) {
    // Each index record takes 64 bytes, and its chunk_offset counts from the start of the file.
    auto c = decode_index_record(f.data() + h.index_offset + 64 * i);
    p.recs.push_back(c);
    p.payloads.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(c.chunk_offset),
                            f.begin() + static_cast<std::ptrdiff_t>(c.chunk_offset + c.len));
  }
  return p;
}

// Works on its own copy of the parts. Offsets, payload lengths and the header counts are computed
// anew, while raw_len, flags, ids and the other record fields stay as the caller set them. An edit
// to chunk_offset or len would therefore be lost.
std::vector<std::byte> join(Parts p) {
  HourHeader h;
  h.meta_len = static_cast<std::uint32_t>(p.meta.size());
  h.index_count = p.recs.size();
  h.index_offset = 64 + h.meta_len;
  h.payload_offset = h.index_offset + 64 * h.index_count;
  std::vector<std::byte> out(h.payload_offset);
  auto head = encode_hour_header(h);
  std::memcpy(out.data(), head.data(), 64);
  std::memcpy(out.data() + 64, p.meta.data(), p.meta.size());
  std::uint64_t pos = h.payload_offset;
  for (std::size_t i = 0; i < p.recs.size(); ++i) {
    // An empty payload gets the current position and does not advance it. The writer does the
    // same, so joining an unedited split gives back the same file, as Layout checks.
    p.recs[i].chunk_offset = pos;
    p.recs[i].len = static_cast<std::uint32_t>(p.payloads[i].size());
    encode_index_record(p.recs[i], out.data() + h.index_offset + 64 * i);
    out.insert(out.end(), p.payloads[i].begin(), p.payloads[i].end());
    pos += p.payloads[i].size();
  }
  return out;
}

// Compares bits, so equal NaN patterns match and negative zero differs from zero.
bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), 4 * a.size()) == 0;
}

TEST(HourFile, RoundTrip) {
  testing::TempDir dir;
  const std::size_t nx = 300, ny = 200;
  const auto s = make_sample(nx, ny);
  for (bool spill : {false, true}) {
    // Each round writes to the same path, replacing the file of the round before.
    const auto path = write_sample(dir.path(), nx, ny, s, spill);
    for (bool map : {true, false}) {
      auto r = HourReader::open(path, HourOpenOptions{map});
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->mapped(), map);
      const auto& m = r->meta();
      EXPECT_EQ(m.schema, "sk-store.hour.v1");
      EXPECT_EQ(m.forecast_hour, 3u);
      ASSERT_EQ(m.variables.size(), 4u);
      EXPECT_EQ(m.variables[3].id, 3u);
      EXPECT_EQ(m.variables[3].levels_hpa, s.hpa);
      // Each of the three planes needs two tiles, as 300 columns exceed one tile of 256. The
      // volume needs 13 x 19 = 247 column chunks of 16 x 16 cells.
      EXPECT_EQ(r->chunks().size(), 3u * 2u + 247u);
      // 2D fields are stored without loss, so even the bits of the NaN have to match.
      EXPECT_TRUE(same_floats(r->read_full_2d("t2m").value(), s.t2m));
      // An empty tile has no stored values, so the reader supplies the NaNs itself and their exact
      // bits are not compared.
      auto empty = r->read_full_2d("empty").value();
      EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float v) { return std::isnan(v); }));
      EXPECT_TRUE(same_floats(r->read_full_2d("constant").value(), s.constant));
      auto vol = r->read_full_3d("temperature_iso").value();
      ASSERT_EQ(vol.size(), 5 * nx * ny);
      for (std::size_t l = 0; l < 5; ++l) {
        for (std::size_t i = 0; i < nx * ny; ++i) {
          // The volume is returned level by level, then by row and column, although the chunks
          // store each profile together.
          const float want = s.levels[l][i], got = vol[l * nx * ny + i];
          if (std::isnan(want)) {
            ASSERT_TRUE(std::isnan(got));
          } else {
            // Volume values went through 16-bit codes and come back close but not equal.
            ASSERT_NEAR(got, want, 0.01f) << l << " " << i;
          }
        }
      }
      // The last cell of the grid lies in the partial corner chunk. Both reads decode the same
      // codes, so the profile must equal the full volume exactly.
      auto prof = r->read_profile_3d("temperature_iso", 299, 199).value();
      ASSERT_EQ(prof.size(), 5u);
      for (std::size_t l = 0; l < 5; ++l) EXPECT_EQ(prof[l], vol[l * nx * ny + 199 * nx + 299]);
      EXPECT_FALSE(std::filesystem::exists(dir.path() / ".sks-spill-0"));
    }
  }
  // Neither a spill file nor a temporary output file, whose names would begin with a dot, may be
  // left in the folder.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// The same hour kept wholly in memory, spilled from the first chunk, and
// spilled part way through gives the same file, and leaves no spill file.
TEST(HourFile, SpillThresholdKeepsTheFile) {
  testing::TempDir dir;
  const std::size_t nx = 300, ny = 200;
  const auto s = make_sample(nx, ny);
  std::vector<std::vector<std::byte>> files;
  for (std::uint64_t threshold : {default_spill_threshold(), std::uint64_t{0}, std::uint64_t{150000}}) {
    PendingHour p{HourBuilder("gfs", "r1", 3, std::nullopt, nx, ny, "hash", "build"), nx, ny, nx * ny, {}, {}, {}};
    p.builder.with_spill_dir(dir.path());
    p.builder.spill_threshold = threshold;
    ASSERT_TRUE(encode_surface_chunks(p, "t2m", "K", json::Value("sel"), s.t2m));
    ASSERT_TRUE(encode_derived_chunks(p, "constant", "1", s.constant));
    std::vector<VolumeLevel> lv;
    for (std::size_t l = 0; l < s.levels.size(); ++l) lv.emplace_back(s.hpa[l], s.levels[l]);
    ASSERT_TRUE(encode_variable_chunks(p, "temperature_iso", "K", json::Value("tpl"), lv));
    // The whole hour is smaller than the default threshold, so just the two lower ones lead to a
    // spill. Without this check the files could agree simply because nothing was ever spilled.
    EXPECT_EQ(p.builder.spill.has_value(), threshold != default_spill_threshold()) << threshold;
    const auto path = dir.path() / "f003.sks";
    ASSERT_TRUE(write_hour_file(std::move(p.builder), path));
    // The bytes are read now because the next round replaces the file at this path.
    files.push_back(testing::read_bytes(path));
  }
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// A spill file is created new under a name no other process knows
// beforehand: files and links planted in the spill folder under every name
// the process and a counter could give it neither stop the hour nor are
// written through.
TEST(HourFile, SpillFilesAreNeverPlantedNames) {
  testing::TempDir dir, outside;
  const auto victim = outside.path() / "victim";
  { std::ofstream(victim) << "precious"; }
  // Even numbers become hard links and odd ones symbolic links to the same outside file. Opening
  // any of them for writing would change that file's content.
  for (int n = 0; n < 64; ++n) {
    const auto planted = dir.path() / (".sks-spill-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (n % 2 == 0) {
      std::filesystem::create_hard_link(victim, planted);
    } else {
      std::filesystem::create_symlink(victim, planted);
    }
  }
  const std::size_t nx = 300, ny = 200;
  const auto s = make_sample(nx, ny);
  PendingHour p{HourBuilder("gfs", "r1", 3, std::nullopt, nx, ny, "hash", "build"), nx, ny, nx * ny, {}, {}, {}};
  p.builder.with_spill_dir(dir.path());
  // A threshold of zero forces a spill at the first stored chunk, so the spill file is created
  // while the planted names are in place.
  p.builder.spill_threshold = 0;
  auto encoded = encode_surface_chunks(p, "t2m", "K", json::Value("sel"), s.t2m);
  ASSERT_TRUE(encoded) << encoded.error().message();
  ASSERT_TRUE(p.builder.spill.has_value());
  // The name has the same beginning as the planted ones, process number included, so it is the
  // ending that keeps it apart.
  EXPECT_TRUE(p.builder.spill->path.filename().string().starts_with(".sks-spill-" + std::to_string(::getpid()) + "-"));
  ASSERT_TRUE(write_hour_file(std::move(p.builder), dir.path() / "f003.sks"));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  // The 32 hard links and the file itself make 33, so none of the planted hard links was removed
  // or replaced.
  EXPECT_EQ(std::filesystem::hard_link_count(victim), 33u);
}

TEST(HourFile, Layout) {
  testing::TempDir dir;
  const std::size_t nx = 300, ny = 200;
  const auto s = make_sample(nx, ny);
  // Giving an exact time selects the v2 schema with lead_seconds and valid_unix in the metadata;
  // without one, RoundTrip sees v1.
  const auto path = write_sample(dir.path(), nx, ny, s, false, SksExactTime{3600, 1700003600});
  const auto f = testing::read_bytes(path);
  const auto h = parse_hour_header(f).value();
  EXPECT_EQ(h.index_count, 3u * 2u + 247u);
  // Header, metadata and index follow one another without gaps, and the payloads start right after
  // them.
  EXPECT_EQ(h.payload_offset, 64 + h.meta_len + 64 * h.index_count);
  const auto parts = split(f);
  EXPECT_TRUE(parts.meta.starts_with(
      R"({"schema":"sk-store.hour.v2","model":"gfs","run":"r1","forecast_hour":3,"lead_seconds":3600,"valid_unix":1700003600,"nx":300)"));
  // Tile (0, 1) of t2m covers columns 256..299: 200 x 44 values.
  EXPECT_EQ(parts.recs[1].chunk_x, 1u);
  // Four bytes for each of the 8800 values give 35200.
  EXPECT_EQ(parts.recs[1].raw_len, 35200u);
  EXPECT_EQ(parts.recs[1].flags, 0);
  EXPECT_EQ(parts.recs[0].flags, FLAG_MISSING);
  // The first tile spans 256 columns and all 200 rows, 51200 values, less the one hole at cell 5.
  EXPECT_EQ(parts.recs[0].valid_count, 256u * 200u - 1u);
  EXPECT_EQ(parts.recs[2].flags, FLAG_EMPTY);
  EXPECT_TRUE(std::isnan(parts.recs[2].min));
  EXPECT_EQ(parts.recs[4].flags, FLAG_CONSTANT);
  EXPECT_EQ(parts.recs[4].offset, 7.25f);
  // A constant tile keeps its value in the record and takes no payload bytes.
  EXPECT_EQ(parts.recs[4].len, 0u);
  // Column chunk (12, 18) covers 8 rows x 12 columns x 5 levels.
  const auto& last = parts.recs.back();
  EXPECT_EQ(last.chunk_y, 12u);
  EXPECT_EQ(last.chunk_x, 18u);
  // Columns 288 to 299 and rows 192 to 199 remain for this chunk: 96 cells of 5 levels at two
  // bytes each, 960 bytes.
  EXPECT_EQ(last.raw_len, 8u * 12u * 5u * 2u);
  std::uint64_t sum = 0;
  for (const auto& r : parts.recs) sum += r.len;
  // The sum leaves no room for padding between payloads or for bytes after the last one.
  EXPECT_EQ(f.size(), h.payload_offset + sum);
  EXPECT_EQ(join(parts), f);
}

TEST(HourFile, AllEmptyHourHasNoPayload) {
  testing::TempDir dir;
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, 20, 20, "h", "b"), 20, 20, 400, {}, {}, {}};
  std::vector<float> nan(400, kNaN), flat(400, 1.0f);
  ASSERT_TRUE(encode_derived_chunks(p, "a", "", nan));
  ASSERT_TRUE(encode_derived_chunks(p, "b", "", flat));
  const auto path = dir.path() / "f000.sks";
  ASSERT_TRUE(write_hour_file(std::move(p.builder), path));
  const auto f = testing::read_bytes(path);
  const auto h = parse_hour_header(f).value();
  // With empty and constant tiles alone there are no payload bytes, so the payload section begins
  // where the file ends, and each record points there.
  EXPECT_EQ(h.payload_offset, f.size());
  for (const auto& r : split(f).recs) EXPECT_EQ(r.chunk_offset, f.size());
}

TEST(HourFile, NineTilesDecodeOnThePool) {
  testing::TempDir dir;
  // 700 is 256 + 256 + 188, which gives three tiles each way.
  const std::size_t n = 700;
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, n, n, "h", "b"), n, n, n * n, {}, {}, {}};
  const auto v = testing::make_plane(n, n, 3.0f);
  ASSERT_TRUE(encode_derived_chunks(p, "big", "", v));
  const auto path = dir.path() / "f000.sks";
  ASSERT_TRUE(write_hour_file(std::move(p.builder), path));
  auto r = HourReader::open(path);
  ASSERT_TRUE(r);
  EXPECT_TRUE(same_floats(r->read_full_2d("big").value(), v));
}

TEST(HourFile, WriterReplacesAndRefuses) {
  testing::TempDir dir;
  const auto path = dir.path() / "f000.sks";
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, 4, 4, "h", "b"), 4, 4, 16, {}, {}, {}};
  ASSERT_TRUE(encode_derived_chunks(p, "a", "", std::vector<float>(16, 1.0f)));
  ASSERT_TRUE(write_hour_file(std::move(p.builder), path));
  const auto before = testing::read_bytes(path);
  // Subtracting a lead of 1 from the smallest 64-bit time does not fit, so the hour has no start
  // time that could be stored.
  auto bad = write_hour_file(HourBuilder("m", "r", 0, SksExactTime{1, INT64_MIN}, 4, 4, "h", "b"), path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid store metadata: exact hour cannot represent valid_unix - lead_seconds");
  auto zero = write_hour_file(HourBuilder("m", "r", 0, std::nullopt, 0, 4, "h", "b"), path);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text, "degenerate grid 0x4 (nx and ny must be nonzero)");
  // Both refusals were aimed at an existing file, which must keep its old content.
  EXPECT_EQ(testing::read_bytes(path), before);
  // An unpublished staged file leaves nothing behind.
  {
    PendingHour q{HourBuilder("m", "r", 0, std::nullopt, 4, 4, "h", "b"), 4, 4, 16, {}, {}, {}};
    ASSERT_TRUE(encode_derived_chunks(q, "z", "", std::vector<float>(16, 2.0f)));
    // Staging writes the hour to a temporary file beside the target. Here it goes out of scope
    // unpublished at the end of the block, which has to remove that file.
    auto staged = stage_hour_file(std::move(q.builder), path);
    ASSERT_TRUE(staged);
    EXPECT_TRUE(std::filesystem::exists(staged->temp_path()));
  }
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  // The one remaining entry is the hour written at the start.
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(testing::read_bytes(path), before);
}

TEST(HourReader, Refusals) {
  testing::TempDir dir;
  const std::size_t nx = 300, ny = 200;
  const auto s = make_sample(nx, ny);
  const auto good_path = write_sample(dir.path(), nx, ny, s, false);
  const auto good = testing::read_bytes(good_path);
  const auto h = parse_hour_header(good).value();
  const auto parts = split(good);
  const auto path = dir.path() / "bad.sks";

  // Replaces the 64 header bytes alone. The body stays as it was, so the header can disagree with
  // the file.
  auto with_header = [&](auto edit) {
    auto f = good;
    HourHeader hh = h;
    edit(hh);
    auto head = encode_hour_header(hh);
    std::memcpy(f.data(), head.data(), 64);
    return f;
  };
  // Edits the parts and rebuilds the file, so header and offsets agree again and the checks on
  // metadata and records are reached.
  auto with_parts = [&](auto edit) {
    Parts p = parts;
    edit(p);
    return join(std::move(p));
  };
  // The file is taken by value, so the good copy is not changed.
  auto put_u32 = [](std::vector<std::byte> f, std::size_t at, std::uint32_t v) {
    std::memcpy(f.data() + at, &v, 4);
    return f;
  };
  auto truncated = good;
  // One byte short of the end of the index, so the last record is cut.
  truncated.resize(h.payload_offset - 1);
  auto short_payload = good;
  // The last payload loses a byte, while its record still states the full length.
  short_payload.pop_back();
  const auto stored = std::to_string(parts.recs[0].raw_len);

  struct Case {
    std::vector<std::byte> bytes;
    std::string message;
  };
  // An empty message marks a file that must open: a space in front of the metadata does no harm.
  // For ny 300 the expected count is 3 planes of 4 tiles plus 19 x 19 columns, 373. An index count
  // of 2 to the power 58 times 64 bytes no longer fits in 64 bits.
  const std::vector<Case> cases = {
      {std::vector<std::byte>(63), "malformed store file: header requires 64 bytes, got 63"},
      {put_u32(good, 8, 2), "unsupported store version 2 (supported: [1])"},
      {with_header([](HourHeader& x) {
         // One record over the limit. The payload offset is worked out again, or the mismatch
         // between the two would be reported in place of the limit.
         x.index_count = 8388609;
         x.payload_offset = x.index_offset + 64 * x.index_count;
       }),
       "malformed store file: hour chunk index has 8388609 records; limit is 8388608"},
      {with_header([](HourHeader& x) { x.payload_offset += 1; }),
       "malformed store file: inconsistent payload_offset: expected " + std::to_string(h.payload_offset) + ", got " +
           std::to_string(h.payload_offset + 1)},
      {with_header([](HourHeader& x) { x.index_offset += 1; }),
       "malformed store file: inconsistent index_offset: expected " + std::to_string(h.index_offset) + ", got " +
           std::to_string(h.index_offset + 1)},
      {with_header([](HourHeader& x) { x.index_count = 1ull << 58; }),
       "malformed store file: index_count 288230376151711744 overflows the index size computation"},
      {with_header([](HourHeader& x) {
         // Both offsets follow the new length for the same reason. The file is far shorter than
         // that, so the limit has to be checked ahead of the file length.
         x.meta_len = 16777217;
         x.index_offset = 64 + x.meta_len;
         x.payload_offset = x.index_offset + 64 * x.index_count;
       }),
       "malformed store file: hour meta JSON is 16777217 bytes; limit is 16777216 bytes"},
      {truncated, "malformed store file: file truncated inside chunk index: need " + std::to_string(h.payload_offset) +
                      " bytes, have " + std::to_string(h.payload_offset - 1)},
      {[&] {
         auto f = good;
         f[0] = std::byte{'X'};
         return f;
       }(),
       "malformed store file: bad magic: expected [83, 75, 83, 84, 79, 82, 69, 49], got [88, 75, 83, 84, 79, 82, 69, "
       "49]"},
      {with_parts([](Parts& p) { p.meta.replace(p.meta.find("\"ny\":200"), 8, "\"ny\":300"); }),
       "malformed store file: chunk index count 253 does not match metadata geometry (373)"},
      {with_parts([](Parts& p) { p.meta.replace(p.meta.find("\"tile_y\":256"), 12, "\"tile_y\":512"); }),
       "invalid store metadata: unsupported chunk geometry tile=512x256"},
      {with_parts([](Parts& p) { p.meta.insert(0, " "); }), ""},
      {with_parts([](Parts& p) { p.meta = "{"; }),
       "invalid store metadata: hour meta JSON: EOF while parsing an object at line 1 column 1"},
      {with_parts([](Parts& p) {
         // Record and payload are swapped together, so nothing but the sort order is wrong.
         std::swap(p.recs[0], p.recs[1]);
         std::swap(p.payloads[0], p.payloads[1]);
       }),
       "malformed store file: chunk index sort order violated at records 0..1: (0, 0, 0, 1) !< (0, 0, 0, 0)"},
      {with_parts([](Parts& p) { p.recs[0].flags = 9; }),
       "malformed store file: index record 0 for 't2m': unknown flags 0x09"},
      {with_parts([](Parts& p) { p.recs[0].kind = 1; }),
       "malformed store file: index record 0 for 't2m': kind 1 does not match expected 0"},
      {with_parts([](Parts& p) { p.recs[0].var_id = 9; }),
       "malformed store file: index record 0: variable id 9 is absent from metadata"},
      {with_parts([](Parts& p) { p.recs[1].chunk_x = 2; }),
       "malformed store file: index record 1 for 't2m': chunk (0,2) is outside 1x2"},
      {with_parts([](Parts& p) { p.recs[0].raw_len += 4; }),
       "malformed store file: index record 0 for 't2m': len=" + std::to_string(parts.recs[0].len) + " raw_len=" +
           std::to_string(parts.recs[0].raw_len + 4) + " (expected nonzero len and raw_len " + stored + ")"},
      {with_parts([](Parts& p) {
         // Record 4 is the first tile of the constant plane, which has no payload until three
         // bytes are given to it here.
         p.recs[4].flags = 2;
         p.payloads[4].assign(3, std::byte{1});
       }),
       "malformed store file: index record 4 for 'constant': empty/constant chunk must have len=raw_len=0"},
      {with_parts([](Parts& p) { p.recs[0].valid_count = 1u << 30; }),
       "malformed store file: index record 0 for 't2m': valid_count 1073741824 exceeds chunk value count 51200"},
      {short_payload, "malformed store file: index record 252 for 'temperature_iso': payload ends at " +
                          std::to_string(good.size()) + ", beyond file length " + std::to_string(good.size() - 1)},
  };
  for (const auto& c : cases) {
    testing::write_bytes(path, c.bytes);
    auto r = HourReader::open(path);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_TRUE(r.error().message().starts_with(c.message))
        << "want: " << c.message << "\n got: " << r.error().message();
  }
  // Reserved header and record bytes are ignored.
  auto reserved = good;
  // These are byte 50 of the header and byte 60 of the first index record.
  reserved[50] = std::byte{0xAB};
  reserved[h.index_offset + 60] = std::byte{0xCD};
  testing::write_bytes(path, reserved);
  EXPECT_TRUE(HourReader::open(path));
}

TEST(HourReader, ChunkDecodeFailures) {
  testing::TempDir dir;
  const std::size_t nx = 300, ny = 200;
  const auto s = make_sample(nx, ny);
  const auto good = testing::read_bytes(write_sample(dir.path(), nx, ny, s, false));
  const auto path = dir.path() / "bad.sks";
  auto parts = split(good);
  // A frame that decodes to four bytes more than raw_len.
  std::vector<float> more(parts.recs[0].raw_len / 4 + 1, 1.0f);
  // The record states 204800 bytes, while the new frame holds 51201 floats, 204804 bytes. join
  // updates the stored length but leaves raw_len alone.
  parts.payloads[0] = codec::zstd_compress(std::as_bytes(std::span(more)), 1).value();
  testing::write_bytes(path, join(parts));
  auto r = HourReader::open(path);
  // Opening succeeds because it checks the records and not the content of the payloads; a bad
  // payload shows up when its variable is read.
  ASSERT_TRUE(r) << r.error().message();
  auto beyond = r->read_full_2d("t2m");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(),
            "invalid chunk: variable 't2m' tile (0,0): decompressed beyond the expected 204800 bytes");
  // After a failed read the reader stays usable.
  EXPECT_TRUE(r->read_full_2d("constant"));
  parts = split(good);
  // The payload keeps its length, so the record still fits and the fault lies in the bytes alone.
  parts.payloads[0].assign(parts.payloads[0].size(), std::byte{0x55});
  testing::write_bytes(path, join(parts));
  auto garbage = HourReader::open(path).value().read_full_2d("t2m");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("invalid chunk: variable 't2m' tile (0,0): zstd decode failed: "))
      << garbage.error().message();

  // This is the undamaged file that write_sample left in the folder.
  auto ok = HourReader::open(dir.path() / "f003.sks").value();
  // Reading a volume as a 2D field finds its name but no chunk records of the 2D kind, so the
  // error speaks of a missing record and not of an unknown variable.
  auto vol = ok.read_full_2d("temperature_iso");
  ASSERT_FALSE(vol);
  EXPECT_EQ(vol.error().message(),
            "malformed store file: missing kind-0 chunk record for variable 'temperature_iso' chunk (0,0)");
  // Names have to match in full; sharing a beginning with t2m is not enough.
  auto absent = ok.read_full_2d("t2m_x");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "unknown variable 't2m_x'");
  // Looking up a variable by name gives a null pointer when it is absent, while the read calls
  // return an error.
  EXPECT_EQ(ok.variable("nothing"), nullptr);
  EXPECT_NE(ok.variable("t2m"), nullptr);
}

TEST(HourReader, RamFallbackLimit) {
  testing::TempDir dir;
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, 4, 4, "h", "b"), 4, 4, 16, {}, {}, {}};
  ASSERT_TRUE(encode_derived_chunks(p, "a", "", testing::make_plane(4, 4, 1.0f)));
  const auto path = dir.path() / "f000.sks";
  ASSERT_TRUE(write_hour_file(std::move(p.builder), path));
  // The valid small file is stretched to 2 GiB, twice the fallback limit, without writing that
  // much data.
  std::filesystem::resize_file(path, 2147483648ull);  // sparse
  // With mapping turned off the reader takes the in-memory path and reports the same error as when
  // mapping fails.
  auto r = HourReader::open(path, HourOpenOptions{false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "malformed store file: memory mapping failed and the 2147483648-byte hour file exceeds the 1073741824-byte "
            "RAM fallback limit");
  // The limit does not apply to a mapped file. This also shows that extra bytes after the last
  // payload do not stop a file from opening.
  EXPECT_TRUE(HourReader::open(path, HourOpenOptions{true}));
}

}  // namespace
}  // namespace sk_store
