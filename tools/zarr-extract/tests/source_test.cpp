// Source arrays written by hand as version 2 stores with raw chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/result.hpp"
#include "tool_test_util.hpp"
#include "zarr_extract/source.hpp"

using namespace zarr_extract;
using sk_zarr_test::TempDir;
using sk_zarr_test::write_text;

namespace {

// One array "a" of n elements in one raw chunk.
template <class T>
void put_array(const std::filesystem::path& root, const std::string& name, const std::string& dtype,
               const std::vector<T>& values, const std::string& attrs, const std::string& fill = "null") {
  // Rewritten on each call, so that one directory can hold several arrays under the same root
  // group.
  write_text(root / ".zgroup", R"({"zarr_format":2})");
  // The chunk extent is kept at 1 or more: an empty vector gives shape [0] with chunks [1], while
  // three values give shape [3] and chunks [3]. The dtype text is written as given and is not
  // checked against T, so the caller must keep the two in step.
  write_text(root / name / ".zarray", R"({"zarr_format":2,"shape":[)" + std::to_string(values.size()) +
                                          R"(],"chunks":[)" + std::to_string(std::max<std::size_t>(1, values.size())) +
                                          R"(],"dtype":")" + dtype + R"(","compressor":null,"fill_value":)" + fill +
                                          R"(,"order":"C","filters":null})");
  // Tests reuse array names, so attributes left by an earlier call must go before a call with
  // empty attrs can stand for an array that has none.
  std::filesystem::remove(root / name / ".zattrs");
  if (!attrs.empty()) write_text(root / name / ".zattrs", attrs);
  // The chunk holds the elements in the byte order of the host. A "<" dtype therefore describes it
  // correctly only on a little-endian machine.
  std::string raw(values.size() * sizeof(T), '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  write_text(root / name / "0", raw);
}

// Reads the metadata and then decodes the full extent of the first dimension, so it suits the
// one-dimensional arrays made by put_array. An error from either step comes back through the same
// result, and the tests below do not tell which step refused the array.
std::expected<std::vector<double>, ToolError> decode(const std::filesystem::path& root, const std::string& name) {
  TESSOR_ASSIGN_OR_RETURN(auto a, read_source_array(zarr::local_store(root), name));
  const zarr::Range r{0, a.meta.shape[0]};
  return decode_source_packing(a, std::span(&r, 1));
}

}  // namespace

// Masking, scaling and offset are applied together: 1.5 becomes 1.5 * 2 + 0.5 = 3.5, while the
// marker, the NaN and the infinity all come out as NaN.
TEST(SourcePacking, MarkersScaleAndOffset) {
  TempDir dir("packing");
  const float marker = 9.96921e36f;
  put_array<float>(dir.path(), "f", "<f4", {1.5f, marker, NAN, INFINITY, 2.0f},
                   R"({"_FillValue":9.969209968386869e+36,"missing_value":"2","scale_factor":2,"add_offset":0.5})");
  auto f = decode(dir.path(), "f").value();
  EXPECT_EQ(f[0], 3.5);
  EXPECT_TRUE(std::isnan(f[1]) && std::isnan(f[2]) && std::isnan(f[3]));
  // isnan accepts any payload, so the exact bits are fixed for a masked element: a positive quiet
  // NaN with no payload.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(f[1]), 0x7FF8000000000000u);
  EXPECT_EQ(f[4], 4.5);  // a string missing_value is ignored
  // A scale_factor that is not a number counts as absent and does not fail the read, so 10 becomes
  // 10 + 1 = 11. Here missing_value is numeric and masks the first element.
  put_array<std::int32_t>(dir.path(), "i", "<i4", {-32767, 10, 20},
                          R"({"missing_value":-32767,"scale_factor":"x","add_offset":1})");
  auto i = decode(dir.path(), "i").value();
  EXPECT_TRUE(std::isnan(i[0]));
  EXPECT_EQ(i[1], 11.0);
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53. Large 64-bit
  // integers thus lose their last digits without an error.
  put_array<std::int64_t>(dir.path(), "big", "<i8", {(std::int64_t{1} << 53) + 1}, "");
  EXPECT_EQ(decode(dir.path(), "big").value()[0], 9007199254740992.0);
  // The only element equals the fill marker, yet a zero scale still fails the whole array rather
  // than yielding one NaN.
  put_array<float>(dir.path(), "zero", "<f4", {1.0f}, R"({"scale_factor":0,"_FillValue":1})");
  EXPECT_EQ(decode(dir.path(), "zero").error().message(), "invalid source CF packing transform");
  put_array<std::uint16_t>(dir.path(), "u", "<u2", {1}, "");
  EXPECT_EQ(decode(dir.path(), "u").error().message(), "unsupported source dtype <u2");
  put_array<std::uint8_t>(dir.path(), "b", "|i1", {1}, "");
  EXPECT_EQ(decode(dir.path(), "b").error().message(), "unsupported source dtype |i1");
  // The swapped bits are stored through a float so that the file holds 3F A0 00 00, which is 1.25
  // in big-endian order.
  put_array<float>(dir.path(), "be", ">f4",
                   {std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(1.25f)))}, "");
  EXPECT_EQ(decode(dir.path(), "be").value()[0], 1.25);
}

// Fill and missing markers are compared with the raw element widened to a
// double: a marker that only rounds to the element's value does not match.
TEST(SourcePacking, MarkersAreComparedWithTheWidenedRawValue) {
  TempDir dir("markers");
  struct Case {
    std::string dtype;
    std::string attrs;
    bool masked;  // whether the element 0.1f (float) or 1 (integer) becomes NaN
  };
  // 0.1f widens to 0.10000000149011612, so only that spelling matches, and 0.1 does not. For
  // integers 1.0 equals the element 1, while 1.5, 1.25 and 0.9999 must not be rounded or cut to 1.
  const std::vector<Case> cases = {
      {"<f4", R"({"_FillValue":0.10000000149011612})", true},
      {"<f4", R"({"_FillValue":0.1})", false},
      {"<f4", R"({"missing_value":0.1})", false},
      {"<i4", R"({"_FillValue":1})", true},
      {"<i4", R"({"_FillValue":1.5})", false},
      {"<i4", R"({"missing_value":1.0})", true},
      {"<i4", R"({"missing_value":0.9999})", false},
      {"<i8", R"({"_FillValue":1.25})", false},
  };
  for (const auto& c : cases) {
    if (c.dtype == "<f4") {
      put_array<float>(dir.path(), "m", c.dtype, {0.1f, 2.0f}, c.attrs);
    } else if (c.dtype == "<i4") {
      put_array<std::int32_t>(dir.path(), "m", c.dtype, {1, 2}, c.attrs);
    } else {
      put_array<std::int64_t>(dir.path(), "m", c.dtype, {1, 2}, c.attrs);
    }
    auto v = decode(dir.path(), "m");
    // Stops the test before the result is dereferenced below.
    ASSERT_TRUE(v) << c.dtype << " " << c.attrs;
    EXPECT_EQ(std::isnan((*v)[0]), c.masked) << c.dtype << " " << c.attrs;
    // The second element never equals a marker, so it shows that masking touches single elements
    // and not the whole array.
    EXPECT_EQ((*v)[1], 2.0) << c.dtype << " " << c.attrs;
  }
}

TEST(SourceCoordinates, ChecksAndMessages) {
  TempDir dir("coords");
  put_array<double>(dir.path(), "level", "<f8", {}, "");
  EXPECT_EQ(read_coordinate(zarr::local_store(dir.path()), "level").error().message(),
            "level coordinate is empty or nonfinite");
  // The finite check applies to decoded values: -1 is finite in the chunk but matches the fill
  // marker and becomes NaN.
  put_array<double>(dir.path(), "time", "<f8", {0, -1}, R"({"_FillValue":-1})");
  EXPECT_EQ(read_coordinate(zarr::local_store(dir.path()), "time").error().message(),
            "time coordinate is empty or nonfinite");
  // Written by hand because put_array makes only one-dimensional arrays. No chunk is stored, since
  // the shape alone must cause the refusal.
  write_text(
      dir.path() / "latitude" / ".zarray",
      R"({"zarr_format":2,"shape":[2,2],"chunks":[2,2],"dtype":"<f8","compressor":null,"fill_value":0,"order":"C","filters":null})");
  EXPECT_EQ(read_coordinate(zarr::local_store(dir.path()), "latitude").error().message(),
            "latitude coordinate must be one dimensional");
  // Coordinates go through the same packing step: 0 * 0.5 + 10 = 10 and 1 * 0.5 + 10 = 10.5.
  put_array<double>(dir.path(), "lon", "<f8", {0, 1}, R"({"scale_factor":0.5,"add_offset":10})");
  EXPECT_EQ(read_coordinate(zarr::local_store(dir.path()), "lon")->values, (std::vector<double>{10, 10.5}));
  EXPECT_EQ(read_coordinate(zarr::local_store(dir.path()), "absent").error().message(), "array metadata is missing");
  EXPECT_EQ(read_source_array(zarr::local_store(dir.path()), "lon/").error().message(), "invalid node path /lon/");
}

TEST(SourceStore, OpeningAndDimensionNames) {
  TempDir dir("store");
  EXPECT_EQ(open_source_store((dir.path() / "none").string()).error().message(), "group metadata is missing");
  // The .invalid domain is reserved and never resolves, so no server is needed. A failed fetch is
  // reported in the same words as a directory without group metadata.
  EXPECT_EQ(open_source_store("http://example.invalid/x").error().message(), "group metadata is missing");
  EXPECT_EQ(open_source_store("HTTPS://example.invalid/x").error().message(), "group metadata is missing");
  EXPECT_EQ(open_source_store("https://").error().message(), "base URL https:// is not valid");
  // Four names on an array with one dimension are returned as they stand, so a caller that needs
  // the count to match the shape must compare them itself.
  put_array<double>(dir.path(), "a", "<f8", {1}, R"({"_ARRAY_DIMENSIONS":["time","level","latitude","longitude"]})");
  auto store = zarr::local_store(dir.path());
  EXPECT_EQ(source_dimension_names(*read_source_array(store, "a")).value(),
            (std::vector<std::string>{"time", "level", "latitude", "longitude"}));
  put_array<double>(dir.path(), "b", "<f8", {1}, "");
  EXPECT_EQ(source_dimension_names(*read_source_array(store, "b")).error().message(),
            "source array lacks explicit dimension names");
  // A bare string is treated like a missing attribute, whereas a list with a non-string entry, as
  // in "d" below, has its own message.
  put_array<double>(dir.path(), "c", "<f8", {1}, R"({"_ARRAY_DIMENSIONS":"time"})");
  EXPECT_EQ(source_dimension_names(*read_source_array(store, "c")).error().message(),
            "source array lacks explicit dimension names");
  put_array<double>(dir.path(), "d", "<f8", {1}, R"({"_ARRAY_DIMENSIONS":["time",null]})");
  EXPECT_EQ(source_dimension_names(*read_source_array(store, "d")).error().message(),
            "source dimension name is not a string");
}

TEST(SourceUnits, DeclaredUnitTable) {
  TempDir dir("units");
  struct Case {
    std::string units;  // JSON value of the units attribute
    std::string declared;
    bool accepted;
  };
  // Spellings are compared after folding, so "m**2 s**-2" and "m^2 s^-2" both reduce to "m2s-2".
  // "Kelvin (K)" reduces to its symbol, but "(K)" has no name before the bracket and is refused.
  // The j delimiter is needed where the JSON text contains a bracket followed by a quote, which
  // would end a plain raw string.
  const std::vector<Case> cases = {
      {R"("hPa")", "hPa", true},           {R"("HPA")", "hPa", true},
      {R"(" hPa ")", "hPa", true},         {R"("millibars")", "hPa", true},
      {R"("Pa")", "hPa", false},           {R"("m**2 s**-2")", "m2 s-2", true},
      {R"("m^2 s^-2")", "m2 s-2", true},   {R"("degrees north")", "degrees_north", true},
      {R"j("Kelvin (K)")j", "K", true},    {R"j("(K)")j", "K", false},
      {R"("degK")", "K", false},           {R"("1")", "kg kg-1", true},
      {R"("kg kg**-1")", "kg kg-1", true}, {R"("")", "K", false},
      {R"j("(0-1)")j", "1", true},
  };
  for (const auto& c : cases) {
    put_array<double>(dir.path(), "v", "<f8", {1}, R"({"units":)" + c.units + "}");
    auto a = read_source_array(zarr::local_store(dir.path()), "v").value();
    EXPECT_EQ(check_declared_units(a, c.declared, "v").has_value(), c.accepted) << c.units << " " << c.declared;
  }
  put_array<double>(dir.path(), "v", "<f8", {1}, R"({"units":"Pa"})");
  auto a = read_source_array(zarr::local_store(dir.path()), "v").value();
  EXPECT_EQ(check_declared_units(a, "hPa", "level").error().message(),
            "level: source units \"Pa\" disagree with declared units \"hPa\". This quantity reads [\"hpa\", "
            "\"millibar\", \"millibars\", \"mbar\", \"mb\"], after case folding, removing spaces, ^ and **, and "
            "reducing a Name(symbol) spelling to its symbol. Either the request declares the wrong quantity for this "
            "array, or the source publishes a spelling the \"hPa\" row does not carry yet -- add it to that row "
            "rather than relabeling the values.");
  // An unknown declared unit is an error of its own, distinct from a disagreement with the source.
  EXPECT_EQ(check_declared_units(a, "furlongs", "v").error().message(), "unsupported declared quantity unit furlongs");
  put_array<double>(dir.path(), "n", "<f8", {1}, R"({"units":5})");
  EXPECT_EQ(
      check_declared_units(read_source_array(zarr::local_store(dir.path()), "n").value(), "K", "n").error().message(),
      "source units attribute must be text");
  // Without a units attribute there is nothing to compare, so even the unknown unit that fails
  // above is accepted.
  put_array<double>(dir.path(), "none", "<f8", {1}, "");
  EXPECT_TRUE(check_declared_units(read_source_array(zarr::local_store(dir.path()), "none").value(), "furlongs", "x"));
}
