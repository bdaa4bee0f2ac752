// Metadata the reader refuses, with the reasons it gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/error.hpp"
#include "zarr/array.hpp"

namespace fs = std::filesystem;

namespace {

// The members of a valid .zarray, some replaced.
std::string v2(const std::vector<std::pair<std::string, std::string>>& changes) {
  // A 4 by 6 array in chunks of 2 by 3. The values are raw JSON text, so a string value has to
  // bring its own quotes.
  std::vector<std::pair<std::string, std::string>> members = {
      {"zarr_format", "2"},   {"shape", "[4,6]"},  {"chunks", "[2,3]"}, {"dtype", R"("<f4")"},
      {"compressor", "null"}, {"fill_value", "0"}, {"order", R"("C")"}, {"filters", "null"}};
  // A change whose key is in the list replaces that value in place; any other key is appended.
  // Changing dtype keeps eight members, while dimension_separator becomes a ninth.
  for (const auto& [k, v] : changes) {
    bool replaced = false;
    for (auto& m : members) {
      if (m.first == k) {
        m.second = v;
        replaced = true;
      }
    }
    if (!replaced) members.emplace_back(k, v);
  }
  std::string out = "{";
  // At the first member out holds just the opening brace, size 1, so no comma is written before
  // it.
  for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
  return out + "}";
}

// Shape [4,6] and fill value 0 are fixed; the four arguments are pasted in unescaped as JSON. A
// data type therefore comes with its quotes, and a codec list with its brackets.
std::string v3(const std::string& data_type, const std::string& grid, const std::string& keys,
               const std::string& codecs) {
  return R"({"zarr_format":3,"node_type":"array","shape":[4,6],"data_type":)" + data_type + R"(,"chunk_grid":)" + grid +
         R"(,"chunk_key_encoding":)" + keys + R"(,"fill_value":0,"codecs":)" + codecs + "}";
}

// Valid parts for v3(). A case swaps one of them or the codec list, so that the refusal can be
// traced to that part alone.
const std::string kGrid = R"({"name":"regular","configuration":{"chunk_shape":[2,3]}})";
const std::string kKeys = R"({"name":"default","configuration":{"separator":"/"}})";
const std::string kBytes = R"([{"name":"bytes","configuration":{"endian":"little"}}])";

}  // namespace

// Writes each document as the metadata of node /a in a fresh folder store, opens it, and compares
// the complete message and the error kind. The texts are part of what the reader promises here, so
// rewording one in the library means changing its case.
TEST(ZarrMetadata, RefusalsName) {
  const fs::path dir = fs::temp_directory_path() / ("zarr-meta-" + std::to_string(::getpid()));
  struct Case {
    std::string file;
    std::string text;
    std::string message;
  };
  // The fill_value case changes two members because its message is about the pair: NaN is refused
  // for int32, while the default dtype is a float. In the sharding case the shard is kGrid's chunk
  // [2,3]; the inner chunk [2,2] divides the first extent, 2, but not the second, 3, which is the
  // number the message shows.
  const std::vector<Case> cases = {
      {".zarray", v2({{"dimension_separator", R"("-")"}}),
       "unsupported Zarr V2 array: dimension_separator must be \".\" or \"/\", found \"-\""},
      {".zarray", v2({{"compressor", R"({"id":"snappy"})"}}),
       "unsupported Zarr V2 array: compressor \"snappy\" is not supported (blosc, zstd, zlib, gzip, lz4 and bz2 are)"},
      {".zarray", v2({{"dtype", R"("<c8")"}}), "unsupported Zarr V2 array: data type \"<c8\" is not supported"},
      {".zarray", v2({{"dtype", R"("|f4")"}}), "unsupported Zarr V2 array: data type \"|f4\" is not supported"},
      {".zarray", v2({{"chunks", "[2]"}}),
       "unsupported Zarr V2 array: chunks has 1 entries for a shape of 2 dimensions"},
      {".zarray", v2({{"chunks", "[2,0]"}}), "unsupported Zarr V2 array: chunks must hold positive integers, found 0"},
      {".zarray", v2({{"filters", R"([{"id":"delta","dtype":"<f4"}])"}}),
       "unsupported Zarr V2 array: filters [{\"id\":\"delta\",\"dtype\":\"<f4\"}] are not supported"},
      {".zarray", v2({{"fill_value", R"("NaN")"}, {"dtype", R"("<i4")"}}),
       "unsupported Zarr V2 array: fill_value \"NaN\" does not fit the data type int32"},
      {".zarray", "{", "unsupported Zarr V2 array: .zarray: EOF while parsing an object at line 1 column 1"},
      {"zarr.json", v3(R"("complex64")", kGrid, kKeys, kBytes),
       "unsupported Zarr V3 array: data type \"complex64\" is not supported"},
      {"zarr.json", v3(R"("float32")", R"({"name":"rectilinear"})", kKeys, kBytes),
       "unsupported Zarr V3 array: chunk grid {\"name\":\"rectilinear\"} is not supported (only \"regular\" is)"},
      {"zarr.json", v3(R"("float32")", kGrid, R"({"name":"hashed"})", kBytes),
       "unsupported Zarr V3 array: chunk key encoding {\"name\":\"hashed\"} is not supported (\"default\" and \"v2\" "
       "are)"},
      {"zarr.json",
       v3(R"("float32")", kGrid, kKeys, R"([{"name":"bytes","configuration":{"endian":"little"}},{"name":"lzma"}])"),
       "unsupported Zarr V3 array: codec \"lzma\" is not supported"},
      {"zarr.json", v3(R"("float32")", kGrid, kKeys, R"([{"name":"gzip","configuration":{"level":1}}])"),
       "unsupported Zarr V3 array: gzip must come after the bytes codec"},
      {"zarr.json", v3(R"("float32")", kGrid, kKeys, R"([{"name":"bytes"}])"),
       "unsupported Zarr V3 array: bytes codec needs an endian for float32"},
      {"zarr.json",
       v3(R"("float32")", kGrid, kKeys,
          R"([{"name":"sharding_indexed","configuration":{"chunk_shape":[2,2],"codecs":[{"name":"bytes","configuration":{"endian":"little"}}],"index_codecs":[{"name":"bytes","configuration":{"endian":"little"}}]}}])"),
       "unsupported Zarr V3 array: sharding_indexed chunk_shape 2 does not divide the shard extent 3"},
      {"zarr.json",
       v3(R"("float32")", kGrid, kKeys,
          R"([{"name":"transpose","configuration":{"order":[0,0]}},{"name":"bytes","configuration":{"endian":"little"}}])"),
       "unsupported Zarr V3 array: transpose order [0,0] is not a permutation of the dimensions"},
  };
  for (const auto& c : cases) {
    // The cases use two file names, so without this a .zarray left by one case would stand beside
    // the zarr.json of a later one and could decide which document is read.
    fs::remove_all(dir);
    fs::create_directories(dir / "a");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // open_array reads the file.
    std::ofstream(dir / "a" / c.file) << c.text;
    auto a = zarr::open_array(zarr::local_store(dir), "/a");
    // Stops the test here, since error() may not be called on a result that holds an array. The
    // document's text tells which case opened.
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().message(), c.message);
    EXPECT_EQ(a.error().kind, zarr::ZarrErrorKind::Node);
  }
  fs::remove_all(dir);
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<zarr::ZarrError>);
