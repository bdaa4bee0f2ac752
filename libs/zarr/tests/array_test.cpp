/*
 * Reads Zarr arrays from folder stores through open_array and read_box and compares the results,
 * as doubles, with files of expected values or with literal numbers and error texts. One table
 * pairs the nodes of v2.zarr and v3.zarr with their expected files; two tests walk it, one reading
 * whole arrays and one reading inner boxes with pools of width one and four. Other tests pin the
 * exact messages for bad paths, unsupported metadata and bad boxes. Where a test needs metadata
 * the shared stores lack, it writes a small store to a temporary folder named after the process id
 * and removes it at the end.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "par/pool.hpp"
#include "zarr/array.hpp"
#include "zarr_test_util.hpp"

using zarr_test::as_doubles;
using zarr_test::expected_values;
using zarr_test::same;
using zarr_test::store_dir;

namespace {

// Gives one half-open range per dimension, so a shape of {4, 3} becomes [0, 4) and [0, 3).
std::vector<zarr::Range> whole(const zarr::Array& a) {
  std::vector<zarr::Range> r;
  for (auto e : a.meta.shape) r.push_back({0, e});
  return r;
}

// One array to check: the store's folder name, the node path inside it with its leading slash, and
// the name of the file with its expected values.
struct Case {
  std::string store;
  std::string node;
  std::string expected;
};

std::vector<Case> all_cases() {
  std::vector<Case> c;
  for (const char* n : {"none", "blosc_lz4_shuffle", "blosc_lz4hc_noshuffle", "blosc_blosclz_bitshuffle", "blosc_zlib",
                        "blosc_zstd", "blosc_snappy", "zstd", "zlib", "gzip", "lz4", "bz2"}) {
    c.push_back({"v2.zarr", std::string("/codec_") + n, std::string("v2_codec_") + n + ".f64"});
  }
  for (const char* n :
       {"le_f8", "be_f4", "be_f8", "le_i4", "be_i4", "le_i8", "be_i8", "le_u2", "be_u2", "u1", "i1", "le_i2", "b1"}) {
    c.push_back({"v2.zarr", std::string("/dtype_") + n, std::string("v2_dtype_") + n + ".f64"});
  }
  for (const char* n : {"slash", "sparse", "sparse_int", "lat"}) {
    c.push_back({"v2.zarr", std::string("/") + n, std::string("v2_") + n + ".f64"});
  }
  // Listed by hand because the slash in the node path becomes an underscore in the file name.
  c.push_back({"v2.zarr", "/sub/inner", "v2_sub_inner.f64"});
  for (const char* n :
       {"raw_le", "gzip_be", "zstd_crc", "transpose_blosc", "v2_keys", "sparse", "sharded_end", "sharded_start"}) {
    c.push_back({"v3.zarr", std::string("/") + n, std::string("v3_") + n + ".f64"});
  }
  return c;
}

}  // namespace

TEST(ZarrRead, EveryCodecAndDtypeMatchesTheWriter) {
  for (const auto& c : all_cases()) {
    SCOPED_TRACE(c.store + c.node);
    auto a = zarr::open_array(zarr::local_store(store_dir(c.store)), c.node);
    // ASSERT leaves the whole test, so the arrays after a failed open are not tried; a mismatch
    // under EXPECT lets the loop go on.
    ASSERT_TRUE(a) << a.error().message();
    auto r = whole(*a);
    // The element type comes from the array's own metadata, since read_box refuses a type that
    // differs from it.
    auto box = zarr::read_box(*a, r, a->meta.data_type.type);
    ASSERT_TRUE(box) << box.error().message();
    EXPECT_TRUE(same(as_doubles(*box, a->meta.data_type.type), expected_values(c.expected)));
  }
}

// Reads the same inner box with both pool widths, requires equal bytes, then compares one result
// with the values cut out of the expected file. An error in how chunks are split among workers
// shows in the first comparison, an error in box offsets in the second.
TEST(ZarrRead, SubBoxesAndPoolWidthsGiveTheSameValues) {
  par::Pool one(1), four(4);
  for (const auto& c : all_cases()) {
    SCOPED_TRACE(c.store + c.node);
    auto a = zarr::open_array(zarr::local_store(store_dir(c.store)), c.node);
    ASSERT_TRUE(a);
    const auto& shape = a->meta.shape;
    std::vector<zarr::Range> r;
    // Trims the edges where the dimension is long enough and never makes a nonempty dimension
    // empty: length 11 gives [1, 10), 4 gives [1, 3), 3 gives [1, 3), 2 gives [0, 2) and 1 gives
    // [0, 1).
    for (auto e : shape) r.push_back({e > 2 ? std::uint64_t{1} : std::uint64_t{0}, e > 3 ? e - 1 : e});
    auto x = zarr::read_box(*a, r, a->meta.data_type.type, &one);
    auto y = zarr::read_box(*a, r, a->meta.data_type.type, &four);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(*x, *y);
    // The same values as the matching part of the whole array.
    const auto all = expected_values(c.expected);
    std::vector<double> want;
    // The expected file is flat with the last dimension running fastest. In a shape of {4, 3, 5},
    // element (1, 2, 3) is at (1 * 3 + 2) * 5 + 3 = 28. The loops run in the same order, so want
    // lines up with the box.
    if (shape.size() == 3) {
      for (auto i = r[0].start; i < r[0].end; ++i)
        for (auto j = r[1].start; j < r[1].end; ++j)
          for (auto k = r[2].start; k < r[2].end; ++k) want.push_back(all[(i * shape[1] + j) * shape[2] + k]);
    } else if (shape.size() == 2) {
      for (auto i = r[0].start; i < r[0].end; ++i)
        for (auto j = r[1].start; j < r[1].end; ++j) want.push_back(all[i * shape[1] + j]);
    } else {
      // Whatever is not of rank 3 or 2 is taken as one-dimensional here, so an array of higher
      // rank in the table needs its own branch.
      for (auto i = r[0].start; i < r[0].end; ++i) want.push_back(all[i]);
    }
    EXPECT_TRUE(same(as_doubles(*x, a->meta.data_type.type), want));
  }
}

TEST(ZarrOpen, GroupsAttributesAndMetadata) {
  auto store = zarr::local_store(store_dir("v2.zarr"));
  auto g = zarr::open_group(store, "/");
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->attributes.find("title"));
  EXPECT_EQ(*g->attributes.find("title")->as_string(), "reader test store");
  auto lat = zarr::open_array(store, "/lat");
  ASSERT_TRUE(lat);
  EXPECT_EQ(*lat->meta.attributes.find("units")->as_string(), "degrees_north");
  // The document keeps the store's own spelling of the type: "<f8" in v2, "float32" in v3.
  EXPECT_EQ(*lat->meta.document.find("dtype")->as_string(), "<f8");
  auto g3 = zarr::open_group(zarr::local_store(store_dir("v3.zarr")), "/");
  ASSERT_TRUE(g3);
  EXPECT_EQ(*g3->attributes.find("title")->as_string(), "v3 test store");
  auto s = zarr::open_array(zarr::local_store(store_dir("v3.zarr")), "/sharded_end");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->meta.attributes.find("units")->as_string()->c_str(), std::string("K"));
  EXPECT_TRUE(s->meta.document.find("dimension_names")->as_array());
  EXPECT_EQ(*s->meta.document.find("data_type")->as_string(), "float32");
}

TEST(ZarrOpen, RefusalsWithTheirTexts) {
  auto v2 = zarr::local_store(store_dir("v2.zarr"));
  // group selects open_group or open_array, and text is the complete message, compared for
  // equality.
  struct Case {
    zarr::StorePtr store;
    std::string node;
    bool group;
    std::string text;
  };
  // Paths with a NUL byte are built with an explicit length, because a plain literal would end at
  // the NUL and "/lat" would then open as a good array. "/lat\0/../x" has 10 bytes and the words
  // before it 18, hence 28 for the message; the other two add up as 18 + 13 = 31 and 18 + 2 = 20.
  const std::vector<Case> cases = {
      {zarr::local_store(store_dir("nowhere")), "/", true, "group metadata is missing"},
      {v2, "/absent", false, "array metadata is missing"},
      {v2, "/lat/", false, "invalid node path /lat/"},
      {v2, "lat", false, "invalid node path lat"},
      {v2, "/a//b", false, "invalid node path /a//b"},
      {v2, "/../x", false, "invalid node path /../x"},
      {v2, std::string("/lat\0/../x", 10), false, std::string("invalid node path /lat\0/../x", 28)},
      {v2, std::string("/lat/.zarray\0", 13), false, std::string("invalid node path /lat/.zarray\0", 31)},
      {v2, std::string("/\0", 2), true, std::string("invalid node path /\0", 20)},
      {v2, "/order_f", false,
       "unsupported Zarr V2 array: order \"F\" (column-major chunks) is not supported; rewrite the array with "
       "order \"C\""},
  };
  for (const auto& c : cases) {
    if (c.group) {
      auto g = zarr::open_group(c.store, c.node);
      ASSERT_FALSE(g) << c.text;
      EXPECT_EQ(g.error().message(), c.text);
    } else {
      auto a = zarr::open_array(c.store, c.node);
      ASSERT_FALSE(a) << c.text;
      EXPECT_EQ(a.error().message(), c.text);
      EXPECT_EQ(a.error().kind, zarr::ZarrErrorKind::Node);
    }
  }
}

// /lat holds 11 float64 elements in one dimension. Each box breaks one rule only, so the message
// shows which check refused it.
TEST(ZarrRead, BoxChecks) {
  auto a = zarr::open_array(zarr::local_store(store_dir("v2.zarr")), "/lat").value();
  std::vector<zarr::Range> two{{0, 1}, {0, 1}};
  EXPECT_EQ(zarr::read_box(a, two, zarr::ElementType::Float64).error().message(),
            "the box has 2 ranges for an array of 1 dimensions");
  // The start lies inside the array; the end, 12, is what passes the length of 11.
  std::vector<zarr::Range> past{{3, 12}};
  EXPECT_EQ(zarr::read_box(a, past, zarr::ElementType::Float64).error().message(),
            "range [3, 12) of dimension 0 lies outside the array's length 11");
  std::vector<zarr::Range> ok{{3, 5}};
  EXPECT_EQ(zarr::read_box(a, ok, zarr::ElementType::Float32).error().message(),
            "the box read asks for float32 elements, the array holds float64");
  // A range with equal ends is valid and reads as zero bytes, not as an error.
  std::vector<zarr::Range> empty{{4, 4}};
  EXPECT_TRUE(zarr::read_box(a, empty, zarr::ElementType::Float64)->empty());
}

// One chunk would take 4294967296 * 4 * 8 = 137438953472 bytes, above the limit of 4294967296. The
// refusal must come from open_array: no chunk file is written and no box is read.
TEST(ZarrOpen, OversizeChunksAreRefusedBeforeAnyAllocation) {
  const auto dir = std::filesystem::temp_directory_path() / ("zarr-huge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "a");
  std::ofstream(dir / "a" / ".zarray")
      << R"({"zarr_format":2,"shape":[4294967296,4],"chunks":[4294967296,4],"dtype":"<f8","compressor":null,)"
         R"("fill_value":0,"order":"C","filters":null})";
  auto a = zarr::open_array(zarr::local_store(dir), "/a");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "unsupported Zarr V2 array: chunks of more than 4294967296 bytes are not supported");
  std::filesystem::remove_all(dir);
}

// A fill_value of null defines no fill: the elements of a chunk the store
// does not hold have no value. Floating-point arrays give NaN for them (and
// the readers that follow mark them missing); an array with no NaN to give
// refuses the read. Never zeros. Stores of four elements in chunks of two,
// the first chunk written (1, 2), the second absent.
TEST(ZarrRead, AbsentChunksOfAnArrayWithoutFillHaveNoValue) {
  const auto dir = std::filesystem::temp_directory_path() / ("zarr-nofill-" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left, as a stray chunk file would
  // turn an absent chunk into a present one.
  std::filesystem::remove_all(dir);
  // An empty fill leaves the fill_value key out, while "null" writes it as null; both forms must
  // count as no fill.
  const auto v2 = [](const std::string& dtype, const std::string& fill) {
    return R"({"zarr_format":2,"shape":[4],"chunks":[2],"dtype":")" + dtype +
           R"(","compressor":null,"order":"C","filters":null)" + (fill.empty() ? "" : ",\"fill_value\":" + fill) + "}";
  };
  const auto v3 = [](const std::string& type, const std::string& fill) {
    return R"({"zarr_format":3,"node_type":"array","shape":[4],"data_type":")" + type +
           R"(","chunk_grid":{"name":"regular","configuration":{"chunk_shape":[2]}},)"
           R"("chunk_key_encoding":{"name":"default","configuration":{"separator":"/"}},)"
           R"("codecs":[{"name":"bytes","configuration":{"endian":"little"}}],"fill_value":)" +
           fill + "}";
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // type must agree with the type in metadata: it decides the bytes written for the first chunk as
  // well as the type asked of read_box.
  struct Case {
    std::string name;
    std::string metadata;  // .zarray, or zarr.json when it starts with the v3 form
    zarr::ElementType type;
    std::vector<double> values;  // empty: refused with `refusal`
    std::string refusal;
  };
  using E = zarr::ElementType;
  // The middle of the refusal, between the chunk's key and the sentence on the element type. Keys
  // differ by format: the second chunk is i4_null/1 in v2 and v3_i8_null/c/1 in v3.
  const std::string no_value =
      " is not in the store and the array defines no fill_value, so its elements have no value; ";
  // The rows with fill "0" are the counterpart: the same absent chunk then reads as zeros, for
  // floats and integers alike, so NaN or a refusal comes from the lack of a fill and not from the
  // absence alone.
  const std::vector<Case> cases{
      {"f4_null", v2("<f4", "null"), E::Float32, {1, 2, nan, nan}, ""},
      {"f8_null", v2(">f8", "null"), E::Float64, {1, 2, nan, nan}, ""},
      {"f4_absent", v2("<f4", ""), E::Float32, {1, 2, nan, nan}, ""},
      {"f4_zero", v2("<f4", "0"), E::Float32, {1, 2, 0, 0}, ""},
      {"i4_zero", v2("<i4", "0"), E::Int32, {1, 2, 0, 0}, ""},
      {"i4_null",
       v2("<i4", "null"),
       E::Int32,
       {},
       "chunk i4_null/1" + no_value + "an array of int32 has no value that marks one missing"},
      {"u1_null",
       v2("|u1", "null"),
       E::UInt8,
       {},
       "chunk u1_null/1" + no_value + "an array of uint8 has no value that marks one missing"},
      {"v3_f4_null", v3("float32", "null"), E::Float32, {1, 2, nan, nan}, ""},
      {"v3_i8_null",
       v3("int64", "null"),
       E::Int64,
       {},
       "chunk v3_i8_null/c/1" + no_value + "an array of int64 has no value that marks one missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto node = dir / c.name;
    std::filesystem::create_directories(node);
    // Tells the formats apart by the first key that the two lambdas write, so that key must stay
    // first. The result picks the metadata file here and the chunk path below.
    const bool version3 = c.metadata.starts_with(R"({"zarr_format":3)");
    std::ofstream(node / (version3 ? "zarr.json" : ".zarray")) << c.metadata;
    // The first chunk: 1 and 2 in the array's own type and byte order.
    zarr::Bytes first;
    // Appends the value's bytes as they lie in memory, so the little-endian rows rely on a
    // little-endian host.
    const auto put = [&first](const auto& v) {
      const auto* b = reinterpret_cast<const std::byte*>(&v);
      first.insert(first.end(), b, b + sizeof v);
    };
    for (int i = 1; i <= 2; ++i) {
      switch (c.type) {
        case E::Float32:
          put(static_cast<float>(i));
          break;
        // The only Float64 row is big-endian, so the bytes are always swapped; a "<f8" row would
        // need a case without the swap.
        case E::Float64: {
          std::uint64_t bits = std::bit_cast<std::uint64_t>(static_cast<double>(i));
          put(__builtin_bswap64(bits));  // ">f8"
          break;
        }
        case E::Int32:
          put(static_cast<std::int32_t>(i));
          break;
        case E::Int64:
          put(static_cast<std::int64_t>(i));
          break;
        // Meant for UInt8. Another element type would also land here and write one byte per
        // element, too few for a wider type.
        default:
          put(static_cast<std::uint8_t>(i));
          break;
      }
    }
    // An ofstream creates no folders, so "c" must exist first. Only chunk 0 is written, which
    // leaves elements 2 and 3 without a chunk.
    if (version3) std::filesystem::create_directories(node / "c");
    std::ofstream(node / (version3 ? "c/0" : "0"), std::ios::binary)
        .write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
    auto a = zarr::open_array(zarr::local_store(dir), "/" + c.name);
    // Opening succeeds even for an integer array without a fill; the refusal comes only once a
    // read touches the absent chunk.
    ASSERT_TRUE(a) << a.error().message();
    const std::vector<zarr::Range> all{{0, 4}};
    auto got = zarr::read_box(*a, all, c.type);
    if (c.values.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.refusal);
      // A box that touches only the written chunk reads.
      const std::vector<zarr::Range> written{{0, 2}};
      EXPECT_TRUE(zarr::read_box(*a, written, c.type));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // The NaN rows depend on same() accepting NaN against NaN, which == on doubles does not.
    EXPECT_TRUE(same(as_doubles(*got, c.type), c.values));
  }
  std::filesystem::remove_all(dir);
}
