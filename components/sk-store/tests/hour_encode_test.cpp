/*
 * Checks how planes of floats become stored chunks: plain 32-bit tiles for 2D fields, 16-bit
 * scaled codes for volume columns, and the builder that collects chunks, variables and ids. The
 * first tests call the two coders directly, and the later ones go through a PendingHour, in part
 * comparing its chunks with what the direct coder gives. Encoders append to the builder in call
 * order, so the ids and chunk positions asserted here depend on the order of the calls. Refusals
 * are checked by their full text or its beginning.
 */
#include "sk_store/hour_encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "codec/codec.hpp"

#include "sk_store/hour_format.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The raw bytes hold two bytes per code. They are copied out because a byte buffer may not simply
// be read as 16-bit integers.
std::vector<std::int16_t> codes_of(const ChunkCoding& c) {
  std::vector<std::int16_t> out(c.raw.size() / 2);
  std::memcpy(out.data(), c.raw.data(), c.raw.size());
  return out;
}

TEST(TileCoding, EmptyConstantAndDense) {
  // Infinities count as missing just as NaN does. A tile without a finite value has no bytes, and
  // its range is NaN.
  auto empty = encode_f32_tile(std::vector<float>{kNaN, kInf, -kInf});
  EXPECT_EQ(empty.flags, FLAG_EMPTY);
  EXPECT_TRUE(empty.raw.empty());
  EXPECT_TRUE(std::isnan(empty.min) && std::isnan(empty.max));
  EXPECT_EQ(empty.valid_count, 0u);
  EXPECT_EQ(encode_f32_tile({}).flags, FLAG_EMPTY);

  // A constant tile needs no bytes either, as its value is kept in the offset.
  auto constant = encode_f32_tile(std::vector<float>(10, 3.5f));
  EXPECT_EQ(constant.flags, FLAG_CONSTANT);
  EXPECT_TRUE(constant.raw.empty());
  EXPECT_EQ(constant.offset, 3.5f);
  EXPECT_EQ(constant.valid_count, 10u);

  // One missing value is enough to store a float tile in full: 10 values make 40 bytes, copied
  // unchanged, with 9 counted as valid. The 16-bit coder tested below keeps the constant flag in
  // this situation.
  std::vector<float> with_nan(10, 3.5f);
  with_nan[4] = kNaN;
  auto dense = encode_f32_tile(with_nan);
  EXPECT_EQ(dense.flags, FLAG_MISSING);
  ASSERT_EQ(dense.raw.size(), 40u);
  EXPECT_EQ(std::memcmp(dense.raw.data(), with_nan.data(), 40), 0);
  EXPECT_EQ(dense.valid_count, 9u);

  // The range skips the infinity, giving 1 to 3, and the offset is the middle of that range, 2.
  std::vector<float> spread{1.0f, kInf, 3.0f};
  auto s = encode_f32_tile(spread);
  EXPECT_EQ(s.flags, FLAG_MISSING);
  EXPECT_EQ(s.offset, 2.0f);
  EXPECT_EQ(s.min, 1.0f);
  EXPECT_EQ(s.max, 3.0f);
  // The infinity sits at index 1, which is byte 4. It is counted as missing, yet its value is
  // still kept in the tile.
  float stored;
  std::memcpy(&stored, s.raw.data() + 4, 4);
  EXPECT_TRUE(std::isinf(stored));
}

TEST(AffineCoding, ConstantWithinTolerance) {
  // The second value is the next float above 1, close enough to count as equal. The scale is then
  // 0 and every valid value gets code 0, but the missing one forces the codes to be stored so that
  // -32768 can mark its place.
  std::vector<float> v{1.0f, 1.0f + 1e-7f, kNaN, 1.0f};
  auto c = quantize_affine_i16(v).value();
  EXPECT_EQ(c.flags, FLAG_CONSTANT | FLAG_MISSING);
  EXPECT_EQ(c.scale, 0.0f);
  EXPECT_EQ(c.offset, 1.0f);
  EXPECT_EQ(codes_of(c), (std::vector<std::int16_t>{0, 0, -32768, 0}));
  // Without a missing value the codes would carry nothing, so none are stored.
  auto plain = quantize_affine_i16(std::vector<float>{2.0f, 2.0f}).value();
  EXPECT_EQ(plain.flags, FLAG_CONSTANT);
  EXPECT_TRUE(plain.raw.empty());
  EXPECT_EQ(quantize_affine_i16(std::vector<float>{kNaN}).value().flags, FLAG_EMPTY);
}

TEST(AffineCoding, CodesStayInRangeAndWithinHalfAStep) {
  std::vector<float> v;
  // The ramp runs from -40 to about 96.86, which makes one step about 0.0021.
  for (int i = 0; i < 1000; ++i) v.push_back(-40.0f + 0.137f * static_cast<float>(i));
  v.push_back(kInf);
  v.push_back(kNaN);
  auto c = quantize_affine_i16(v).value();
  EXPECT_EQ(c.flags, FLAG_MISSING);
  EXPECT_EQ(c.valid_count, 1000u);
  const auto codes = codes_of(c);
  const float step = c.scale;
  // The codes -32767 to 32767 are 65534 steps apart, and -32768 is kept free for missing values.
  // The difference is taken in double before it is narrowed to float.
  EXPECT_EQ(step, static_cast<float>((static_cast<double>(c.max) - c.min) / 65534.0));
  for (std::size_t i = 0; i < 1000; ++i) {
    EXPECT_GE(codes[i], -32767);
    EXPECT_LE(codes[i], 32767);
    const float back = c.offset + c.scale * static_cast<float>(codes[i]);
    // Rounding to the nearest code can be off by half a step; the small extra allows for float
    // rounding on the way back.
    EXPECT_LE(std::fabs(back - v[i]), 0.5f * step + 1e-5f) << i;
  }
  // The infinity and the NaN share the missing code, so a reader cannot tell which of the two was
  // there.
  EXPECT_EQ(codes[1000], -32768);
  EXPECT_EQ(codes[1001], -32768);
  // The smallest value takes the lowest code and the largest the highest, so the full code range
  // is used.
  EXPECT_EQ(codes.front(), -32767);
  EXPECT_EQ(codes[999], 32767);
}

TEST(AffineCoding, MatchesTheRoundingRule) {
  // The seed is fixed, so a failing trial can be repeated.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<float> v(2000);
    // Every fifth trial shrinks the values to between -1 and 1, which exercises a much smaller
    // scale.
    for (auto& x : v) x = u(rng) * (trial % 5 == 0 ? 1e-3f : 1.0f);
    v[3] = v[7] + (v[9] - v[7]) * 0.5f;
    auto c = quantize_affine_i16(v).value();
    const auto codes = codes_of(c);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. An encoder
      // that rounds halves to even would give 2 and -2 and fail here. The clamp keeps an end value
      // from slipping to -32768, which would turn it into a missing one.
      const float q = std::round((v[i] - c.offset) / c.scale);
      ASSERT_EQ(codes[i], static_cast<std::int16_t>(std::clamp(q, -32767.0f, 32767.0f))) << trial << " " << i;
    }
  }
}

TEST(AffineCoding, VolumeChunksEqualTheGatheredCoding) {
  // A 37 x 21 grid splits into 3 x 2 column chunks of 16 cells a side, with the last column and
  // the last row of chunks only 5 cells deep, so partial chunks are covered too.
  const std::size_t nx = 37, ny = 21;
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, nx, ny, "h", "b"), nx, ny, nx * ny, {}, {}, {}};
  std::vector<std::vector<float>> planes;
  for (int l = 0; l < 4; ++l) {
    std::vector<float> plane(nx * ny);
    for (std::size_t i = 0; i < plane.size(); ++i)
      plane[i] = std::sin(0.1f * static_cast<float>(i) + static_cast<float>(l)) * 30.0f;
    planes.push_back(std::move(plane));
  }
  // Cell 40 is row 1, column 3, so just the first chunk gets a missing value.
  planes[2][40] = kNaN;
  std::vector<VolumeLevel> lv;
  // The levels 900, 800, 700 and 600 are already in the stored order, so plane l is also stored
  // level l.
  for (int l = 0; l < 4; ++l)
    lv.emplace_back(static_cast<std::uint16_t>(900 - 100 * l), planes[static_cast<std::size_t>(l)]);
  ASSERT_TRUE(encode_variable_chunks(p, "v", "K", json::Value(), lv));
  for (const auto& c : p.builder.chunks) {
    std::vector<float> gathered;
    // Values are gathered by row, then column, with the level changing fastest, so one cell's
    // whole profile lies together. Any other order would give the same scale but different codes
    // at each position.
    for (std::size_t y = 16 * c.chunk_y; y < std::min<std::size_t>(ny, 16 * c.chunk_y + 16); ++y) {
      for (std::size_t x = 16 * c.chunk_x; x < std::min<std::size_t>(nx, 16 * c.chunk_x + 16); ++x) {
        for (int l = 0; l < 4; ++l) gathered.push_back(planes[static_cast<std::size_t>(l)][y * nx + x]);
      }
    }
    auto want = quantize_affine_i16(gathered).value();
    EXPECT_EQ(c.flags, want.flags);
    EXPECT_EQ(c.offset, want.offset);
    EXPECT_EQ(c.scale, want.scale);
    ASSERT_EQ(c.raw_len, want.raw.size());
    // raw_len is the size before compression, so the chunk has to unpack to exactly that many
    // bytes before the codes can be compared.
    std::vector<std::byte> raw(c.raw_len);
    ASSERT_TRUE(codec::zstd_decompress_exact(c.bytes, raw, 23));
    EXPECT_EQ(raw, want.raw);
  }
}

// Values cycle from base to base + 96, so a tile of any real width is not constant and has no
// holes.
std::vector<float> ramp(std::size_t n, float base) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = base + static_cast<float>(i % 97);
  return v;
}

TEST(HourBuilder, TilesColumnsAndIds) {
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, 257, 20, "h", "b"), 257, 20, 257 * 20, {}, {}, {}};
  const auto a = ramp(257 * 20, 0), b = ramp(257 * 20, 5);
  ASSERT_TRUE(encode_surface_chunks(p, "a", "K", json::Value(), a));
  ASSERT_TRUE(encode_derived_chunks(p, "d", "K", b));
  // The levels are given out of order on purpose; the encoder sorts them to 850, 700, 500.
  std::vector<VolumeLevel> levels{{500, a}, {850, b}, {700, a}};
  ASSERT_TRUE(encode_variable_chunks(p, "vol", "K", json::Value("tpl"), levels));
  const auto& bl = p.builder;
  ASSERT_EQ(bl.surface_variables.size(), 2u);
  // Surface and derived planes share one list and one run of ids. A derived plane is told apart by
  // its selector.
  EXPECT_EQ(bl.surface_variables[1].id, 1u);
  EXPECT_EQ(bl.surface_variables[1].selector, derived_selector("d"));
  ASSERT_EQ(bl.deferred_variables.size(), 1u);
  EXPECT_EQ(bl.deferred_variables[0].levels_hpa, (std::vector<std::uint16_t>{850, 700, 500}));
  // nx = 257 gives two tile columns; the second is one value wide.
  ASSERT_EQ(bl.chunks.size(), 2u + 2u + 2u * 17u);
  EXPECT_EQ(bl.chunks[1].chunk_x, 1u);
  // The narrow tile holds 20 rows of one 4-byte value, 80 bytes.
  EXPECT_EQ(bl.chunks[1].raw_len, 20u * 4u);
  // The two surface variables take chunks 0 to 3, two tiles each. The volume follows with 2 rows
  // of 17 column chunks, so chunk 4 is its first.
  EXPECT_EQ(bl.chunks[4].deferred, 1);
  EXPECT_EQ(p.plane_names, (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(p.volume_names, (std::vector<std::string>{"vol"}));
  // A name comes back just for a selector with a string under "derived". Null, a bare string and
  // an object holding a number there all give nothing.
  EXPECT_EQ(variable_is_derived(derived_selector("x")), "x");
  EXPECT_FALSE(variable_is_derived(json::Value()));
  EXPECT_FALSE(variable_is_derived(json::Value("derived")));
  json::Value::Object five;
  five.emplace("derived", json::Value(5));
  EXPECT_FALSE(variable_is_derived(json::Value(five)));
}

TEST(HourBuilder, Refusals) {
  const std::size_t cells = 6;
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, 3, 2, "h", "b"), 3, 2, cells, {}, {}, {}};
  const auto six = ramp(6, 0), five = ramp(5, 0);
  // This stores 'a', so that the first two cases below collide with it, one through each of the
  // two ways to add a plane.
  ASSERT_TRUE(encode_surface_chunks(p, "a", "K", json::Value(), six));
  struct Case {
    std::function<std::expected<void, SkStoreError>()> run;
    std::string text;
  };
  std::vector<float> huge_plane;
  // The sizes in the messages are rows first, so a grid 3 wide and 2 high reads as 2 x 3.
  const std::vector<Case> cases = {
      {[&] { return encode_surface_chunks(p, "a", "K", json::Value(), six); }, "duplicate variable name 'a'"},
      {[&] { return encode_derived_chunks(p, "a", "K", six); }, "duplicate variable name 'a'"},
      {[&] { return encode_surface_chunks(p, "b", "K", json::Value(), five); },
       "variable 'b': expected 6 values (2 x 3), got 5"},
      {[&] { return encode_derived_chunks(p, "d", "K", five); },
       "derived 2D field 'd': plane holds 5 values, expected 6 (2 x 3)"},
      {[&] {
         return encode_variable_chunks(p, "v", "K", {}, {{500, six}, {500, six}});
       },
       "volume 'v': duplicate level 500 hPa"},
      {[&] {
         // The short plane is the second one given, and the message names it by its pressure, not
         // by its place in the list.
         return encode_variable_chunks(p, "v", "K", {}, {{500, six}, {700, five}});
       },
       "volume 'v' level 700 hPa: plane holds 5 values, expected 6 (2 x 3)"},
      {[&] { return encode_variable_chunks(p, "v", "K", {}, {}); }, "variable 'v': levels_hpa must not be empty"},
      {[&] {
         std::vector<VolumeLevel> many;
         // The level values all differ, so the count is what gets refused and not a duplicate.
         for (int i = 0; i < 4097; ++i) many.emplace_back(static_cast<std::uint16_t>(i), six);
         return encode_variable_chunks(p, "v", "K", {}, many);
       },
       "volume 'v': 4097 levels exceed the supported maximum of 4096"},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, SkStoreErrorKind::Format);
    EXPECT_EQ(r.error().text, c.text);
  }
  // Direct builder calls check their own inputs.
  const std::uint16_t up[] = {500, 700};
  const std::span<const float> two[] = {six, six};
  // This call expects the levels already sorted from high to low and refuses others, whereas
  // encode_variable_chunks sorts them itself.
  auto r = encode_volume_columns(p.builder, "w", "K", {}, up, two);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "variable 'w': levels_hpa must be strictly descending, found 500 then 700");
  const std::uint16_t down[] = {700, 500};
  const std::span<const float> one[] = {six};
  EXPECT_EQ(encode_volume_columns(p.builder, "w", "K", {}, down, one).error().text,
            "variable 'w': 1 level planes for 2 levels");
  // The level number in this message counts from zero: the short plane is level 1, 500 hPa.
  const std::span<const float> short_planes[] = {six, five};
  EXPECT_EQ(encode_volume_columns(p.builder, "w", "K", {}, down, short_planes).error().text,
            "variable 'w' level 1 (500 hPa): expected 6 values (2 x 3), got 5");
}

TEST(HourBuilder, VolumeCeiling) {
  // 134,217,728 values pass the ceiling check; one level more is refused
  // before any plane is touched.
  const std::uint64_t cells = 134217728 / 8;
  PendingHour p{HourBuilder("m", "r", 0, std::nullopt, cells, 1, "h", "b"), cells, 1, cells, {}, {}, {}};
  std::vector<VolumeLevel> nine;
  // The planes are empty spans, so the test needs no large arrays. Nine levels of 16777216 cells
  // make 150994944 values, and that has to be refused before the plane lengths are looked at.
  for (int i = 0; i < 9; ++i) nine.emplace_back(static_cast<std::uint16_t>(1000 - i), std::span<const float>());
  auto r = encode_variable_chunks(p, "v", "K", {}, nine);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "volume 'v': 150994944 values (9 levels x 16777216 cells) exceeds the supported ceiling of 134217728");
  // Eight levels give exactly 134217728 values, which is still allowed. The call then fails on the
  // empty first plane, which proves that it got past the ceiling.
  nine.pop_back();
  auto at = encode_variable_chunks(p, "v", "K", {}, nine);
  ASSERT_FALSE(at);
  EXPECT_TRUE(at.error().text.starts_with("volume 'v' level 1000 hPa: plane holds 0 values")) << at.error().text;
  // The cell count comes from the pending hour and not from the builder, which is 1 x 1 here. Two
  // times the largest 64-bit number overflows, so the product cannot be compared with the ceiling.
  PendingHour q{HourBuilder("m", "r", 0, std::nullopt, 1, 1, "h", "b"), ~0ull, 1, ~0ull, {}, {}, {}};
  std::vector<VolumeLevel> two{{1, {}}, {2, {}}};
  EXPECT_EQ(encode_variable_chunks(q, "v", "K", {}, two).error().text,
            "volume 'v': 2 levels x 18446744073709551615 cells overflows the addressable element count");
}

// The planes of an hour encoded in one call are stored exactly as one call
// per plane stores them: the same chunks (bytes and records), ids, metadata,
// names, and on a refusal the same error after the same planes.
TEST(HourBuilder, PlanesEncodedTogetherAreThoseEncodedOneByOne) {
  struct Plane {
    std::string name;
    std::vector<float> values;
    bool derived;
  };
  struct Case {
    std::string what;
    std::uint64_t nx, ny;
    std::vector<Plane> planes;
    std::string error;  // empty when every plane is stored
  };
  // Hole h goes to index h * 7919 modulo n, so holes are scattered over the tiles; even ones are
  // NaN and odd ones infinite.
  const auto plane = [](std::uint64_t n, float base, int holes) {
    auto v = ramp(n, base);
    for (int h = 0; h < holes; ++h) v[(static_cast<std::size_t>(h) * 7919u) % n] = h % 2 ? kInf : kNaN;
    return v;
  };
  const std::uint64_t big = 2048u * 1024u;  // five such planes take two batches
  // In the first case 520 x 300 cells give tiles 256, 256 and 8 wide and 256 and 44 high. The
  // refused cases put the faulty plane in the middle, with good planes on both sides of it.
  std::vector<Case> cases{
      {"tiles of uneven sizes, holes, constant and empty planes",
       520,
       300,
       {{"a", plane(520 * 300, 0, 0), false},
        {"b", plane(520 * 300, 3, 40), true},
        {"c", std::vector<float>(520 * 300, 2.5f), false},
        {"e", std::vector<float>(520 * 300, kNaN), true},
        {"f", plane(520 * 300, -9, 1), false}},
       ""},
      {"a repeated name in the middle",
       300,
       20,
       {{"a", plane(6000, 0, 0), false},
        {"b", plane(6000, 1, 2), true},
        {"a", plane(6000, 2, 0), false},
        {"c", plane(6000, 3, 0), false}},
       "duplicate variable name 'a'"},
      {"a short field in the middle",
       300,
       20,
       {{"a", plane(6000, 0, 0), false}, {"b", plane(5999, 1, 0), false}, {"c", plane(6000, 3, 0), false}},
       "variable 'b': expected 6000 values (20 x 300), got 5999"},
      {"a short derived plane in the middle",
       300,
       20,
       {{"a", plane(6000, 0, 0), false}, {"d", plane(6001, 1, 0), true}, {"c", plane(6000, 3, 0), false}},
       "derived 2D field 'd': plane holds 6001 values, expected 6000 (20 x 300)"},
      {"planes of more than one batch",
       2048,
       1024,
       {{"p0", plane(big, 0, 3), false},
        {"p1", plane(big, 1, 0), true},
        {"p2", plane(big, 2, 0), false},
        {"p3", plane(big, 3, 5), false},
        {"p4", plane(big, 4, 0), true}},
       ""},
  };
  // Floats are compared as bits because an empty tile has a NaN range, which would never be equal
  // to itself.
  const auto same_chunks = [](const HourBuilder& x, const HourBuilder& y) {
    if (x.chunks.size() != y.chunks.size()) return false;
    for (std::size_t i = 0; i < x.chunks.size(); ++i) {
      const EncodedChunk &a = x.chunks[i], &b = y.chunks[i];
      if (a.bytes != b.bytes || a.chunk_y != b.chunk_y || a.chunk_x != b.chunk_x || a.len != b.len ||
          a.raw_len != b.raw_len || std::memcmp(&a.offset, &b.offset, 4) || std::memcmp(&a.scale, &b.scale, 4) ||
          std::memcmp(&a.min, &b.min, 4) || std::memcmp(&a.max, &b.max, 4) || a.valid_count != b.valid_count ||
          a.var_id != b.var_id || a.kind != b.kind || a.flags != b.flags)
        return false;
    }
    return true;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pending = [&] {
      return PendingHour{
          HourBuilder("m", "r", 0, std::nullopt, c.nx, c.ny, "h", "b"), c.nx, c.ny, c.nx * c.ny, {}, {}, {}};
    };
    PendingHour one = pending(), together = pending();
    std::optional<SkStoreError> one_error;
    std::vector<PlaneInput> inputs;
    for (const auto& p : c.planes) {
      inputs.push_back(
          {p.name, "K", p.derived ? derived_selector(p.name) : json::Value(p.name + "-sel"), p.values, p.derived});
      // Every plane goes into the list for the joint call, even after the single calls have
      // stopped. The joint call must therefore find the same stopping place by itself.
      if (one_error) continue;
      auto r = p.derived ? encode_derived_chunks(one, p.name, "K", p.values)
                         : encode_surface_chunks(one, p.name, "K", json::Value(p.name + "-sel"), p.values);
      if (!r) one_error = r.error();
    }
    auto r = encode_plane_chunks(together, inputs);
    if (c.error.empty()) {
      EXPECT_TRUE(r);
      EXPECT_FALSE(one_error);
    } else {
      ASSERT_TRUE(one_error);
      EXPECT_EQ(one_error->text, c.error);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_EQ(r.error().kind, one_error->kind);
    }
    // These comparisons also run after a refusal: planes ahead of the faulty one must be stored,
    // and those after it must leave no trace.
    EXPECT_EQ(together.plane_names, one.plane_names);
    ASSERT_EQ(together.builder.surface_variables.size(), one.builder.surface_variables.size());
    for (std::size_t i = 0; i < one.builder.surface_variables.size(); ++i) {
      const auto &a = together.builder.surface_variables[i], &b = one.builder.surface_variables[i];
      EXPECT_EQ(a.id, b.id);
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.units, b.units);
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.codec, b.codec);
      EXPECT_EQ(a.selector, b.selector);
    }
    EXPECT_EQ(together.builder.in_memory_bytes, one.builder.in_memory_bytes);
    EXPECT_TRUE(same_chunks(together.builder, one.builder));
  }
}

}  // namespace
}  // namespace sk_store
