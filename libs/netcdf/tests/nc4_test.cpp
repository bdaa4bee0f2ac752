// NetCDF-4 files written by the reference library (and HDF5 files written
// with h5py), read back and compared with the reference library.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "fixture_check.hpp"
#include "varlume/nc4_build.hpp"

using namespace varlume;

namespace {

NcFile open_nc4_fixture(const std::string& name, bool lenient = false) {
  NcOpenOptions o;
  o.lenient = lenient;
  auto f = open_netcdf_with_options(nctest::data_path(name), o);
  if (!f) ADD_FAILURE() << name << ": " << f.error().message();
  return std::move(*f);
}

std::vector<std::string> names_of(const auto& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(Nc4Fixtures, MatchReferenceLibrary) {
  // Coordinate variables of each fixture: dimension scales with data.
  const std::map<std::string, std::set<std::string>> scales = {
      {"nc4_full.nc", {"x", "g1/x"}},
      {"nc4_classic.nc", {}},
      {"wrf_nc4.nc", {}},
      {"nc4_coords.nc", {"time", "lat", "lon"}},
      // a history text stored as a huge heap object among dense attributes
      {"geo_em_nc4.nc", {}},
  };
  for (const auto& [name, coords] : scales) {
    NcFile f = open_nc4_fixture(name);
    // short_rec stores 2 of the 4 records; the other two read as its fill
    nctest::check_fixture(f, name, {}, coords);
  }
}

TEST(Nc4Metadata, GroupsDimensionsAndVariables) {
  NcFile f = open_nc4_fixture("nc4_full.nc");
  EXPECT_EQ(f.format(), NcFormat::Nc4);
  auto root = nc_root_group(f);
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ((*root)->name, "/");
  EXPECT_EQ(names_of((*root)->dimensions), (Strings{"time", "x", "y", "strlen", "empty_t"}));
  // the unlimited dimension is as long as the longest variable along it
  EXPECT_EQ((*root)->dimensions[0].length, 4u);
  EXPECT_TRUE((*root)->dimensions[0].is_unlimited);
  EXPECT_EQ((*root)->dimensions[4].length, 0u);
  EXPECT_TRUE((*root)->groups.empty());  // the root view has no subgroups
  // the coordinate variable x is a dimension only; its data is read by path
  auto vars = names_of((*root)->variables);
  EXPECT_EQ(std::count(vars.begin(), vars.end(), "x"), 0);
  EXPECT_EQ(vars.size(), 18u);
  EXPECT_FALSE(nc_variable(f, "x"));
  EXPECT_EQ(nc4_read_variable_f64(*f.nc4(), "x")->data.size(), 3u);

  auto tree = nc4_metadata_tree(*f.nc4());
  ASSERT_TRUE(tree);
  ASSERT_EQ((*tree)->groups.size(), 1u);
  const NcGroup& g1 = (*tree)->groups[0];
  EXPECT_EQ(g1.name, "g1");
  // g1's own x shadows the root x; the other root dimensions follow
  EXPECT_EQ(names_of(g1.dimensions), (Strings{"x", "time", "y", "strlen", "empty_t"}));
  EXPECT_EQ(g1.dimensions[0].length, 5u);
  auto b = nc_variable(f, "/g1//g2/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(nctest::dims_text((*b)->dimensions), "y:2:0 x:5:0");
  auto t = nc_variable(f, "Times");
  EXPECT_EQ((*t)->dtype.kind, NcTypeKind::Char);
  EXPECT_EQ((*nc_variable(f, "names"))->dtype.kind, NcTypeKind::String);
  // sizes: zipped is (4, 2, 3) floats
  const NcVariable& z = **nc_variable(f, "zipped");
  EXPECT_TRUE(z.is_record);
  EXPECT_EQ(z.size, 96u);
  EXPECT_EQ(z.record_size, 24u);
  const NcVariable& c = **nc_variable(f, "contig");
  EXPECT_FALSE(c.is_record);
  EXPECT_EQ(c.record_size, 4u);
  EXPECT_EQ(nc_variable(f, "g1/nope").error().message(), "variable not found: g1/nope");
  EXPECT_EQ(nc_global_attribute(f, "none").error().message(), "attribute not found: none");
  auto note = nc_global_attribute(f, "g1/note");
  ASSERT_TRUE(note);
  EXPECT_EQ(std::get<std::string>((*note)->value), "in g1");
}

TEST(Nc4Metadata, PathBuildsAndMissingGroups) {
  NcFile f = open_nc4_fixture("nc4_full.nc");
  const auto& h = nc4_hdf5(*f.nc4());
  for (const char* p : {"", "/", "///"}) {
    auto g = build_nc4_metadata(h, p, false, false);
    ASSERT_TRUE(g) << p;
    EXPECT_EQ(g->name, "/");
  }
  auto g2 = build_nc4_metadata(h, "/g1//g2/", false, false);
  ASSERT_TRUE(g2) << g2.error().message();
  EXPECT_EQ(g2->name, "g2");
  EXPECT_EQ(names_of(g2->variables), (Strings{"b"}));
  auto missing = build_nc4_metadata(h, "/g1/c", false, true);
  EXPECT_EQ(missing.error().message(), "group not found: /g1/c");
}

TEST(Nc4Metadata, FormatProbe) {
  EXPECT_EQ(open_nc4_fixture("nc4_classic.nc").format(), NcFormat::Nc4Classic);
  EXPECT_EQ(open_nc4_fixture("strict.h5").format(), NcFormat::Nc4Classic);
  // "_nc3_strict" only on a subgroup does not count
  EXPECT_EQ(open_nc4_fixture("plain.h5").format(), NcFormat::Nc4);
}

TEST(Nc4Metadata, StrictAndLenientAttributes) {
  NcFile strict = open_nc4_fixture("nc4_odd_attrs.nc");
  auto v = nc_variable(strict, "v");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(),
            "invalid data: attribute 'flag' uses unsupported NetCDF-4 datatype Enum { base: FixedPoint { size: 1, "
            "signed: true, byte_order: LittleEndian }, members: [EnumMember { name: \"off\", value: [0] }, "
            "EnumMember { name: \"on\", value: [1] }] }");
  // reads by name do not need the metadata
  auto data = nc4_read_variable_f64(*strict.nc4(), "v");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data, (std::vector<double>{1, 2}));

  NcFile lenient = open_nc4_fixture("nc4_odd_attrs.nc", true);
  auto lv = nc_variable(lenient, "v");
  ASSERT_TRUE(lv) << lv.error().message();
  EXPECT_EQ(names_of((*lv)->attributes), (Strings{"before", "after"}));
}

TEST(Nc4Metadata, PlainHdf5UnderBothModes) {
  NcFile strict = open_nc4_fixture("plain.h5");
  auto s = nc_variable(strict, "ints");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "invalid data: dataset 'chars' is missing required DIMENSION_LIST metadata");
  NcFile lenient = open_nc4_fixture("plain.h5", true);
  auto root = nc_root_group(lenient);
  ASSERT_TRUE(root) << root.error().message();
  // datasets without a NetCDF-4 type (2-byte float, references) are left out
  EXPECT_EQ(names_of((*root)->variables), (Strings{"chars", "enum", "fixstr", "floats", "ints", "u8", "vlen", "vstr"}));
  auto ints = nc_variable(lenient, "ints");
  EXPECT_EQ(nctest::dims_text((*ints)->dimensions), "dim_2:2:0 dim_5:5:0");
  EXPECT_EQ((*nc_variable(lenient, "enum"))->dtype.kind, NcTypeKind::UByte);
  EXPECT_EQ(fmt_nc_type_debug((*nc_variable(lenient, "vlen"))->dtype), "VLen { base: Int }");
}

// A file that neither metadata attempt opens is refused with each distinct
// reason once.
TEST(Nc4Metadata, BothAttemptsFailedSayEachReasonOnce) {
  const struct {
    const char* strict;
    const char* lenient;
    const char* text;
  } cases[] = {
      {"dataset 'wide' is missing required DIMENSION_LIST metadata", "dimension dim_3 has length 3",
       "dataset 'wide' is missing required DIMENSION_LIST metadata (and size-inferred metadata also failed: "
       "dimension dim_3 has length 3)"},
      {"invalid NetCDF magic bytes", "invalid NetCDF magic bytes", "invalid NetCDF magic bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(both_metadata_attempts_failed(c.strict, c.lenient), c.text);
}

TEST(Nc4Reads, TypesRefusalsAndTexts) {
  NcFile f = open_nc4_fixture("plain.h5", true);
  const Nc4State& st = *f.nc4();
  auto ints = nc4_read_variable_f64(st, "ints");
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->shape, (std::vector<std::size_t>{2, 5}));
  EXPECT_EQ(ints->data[7], 7.0);
  auto sub =
      nc4_read_variable_slice_f64(st, "/sub/inner/", NcSliceInfo{{NcSliceInfoElem::at(1), NcSliceInfoElem::all()}});
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_EQ(sub->data, (std::vector<double>{3, 4}));
  struct Case {
    const char* name;
    const char* text;
  };
  const Case numeric[] = {
      {"half",
       "invalid data: dataset '/half' cannot be mapped to a NetCDF-4 type: invalid data: unsupported HDF5 float "
       "size 2 for NetCDF-4"},
      {"ref",
       "invalid data: dataset '/ref' cannot be mapped to a NetCDF-4 type: invalid data: HDF5 datatype Reference { "
       "ref_type: Object, size: 8 } has no NetCDF-4 equivalent"},
      {"vlen", "type mismatch: expected numeric type, got VLen { base: Int }"},
      {"vstr", "type mismatch: expected numeric type, got String"},
      {"chars", "type mismatch: expected numeric type, got Char"},
      {"", "variable not found: "},
      {"///", "variable not found: ///"},
  };
  for (const auto& c : numeric) {
    auto r = nc4_read_variable_f64(st, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.text);
  }
  auto missing = nc4_read_variable_f64(st, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, NcErrorKind::Hdf5);
  EXPECT_TRUE(missing.error().message().starts_with("HDF5 error: ")) << missing.error().message();
  // an enumeration maps to its base type but the typed read refuses it
  auto en = nc4_read_variable_f64(st, "enum");
  ASSERT_FALSE(en);
  EXPECT_EQ(en.error().kind, NcErrorKind::Hdf5);

  EXPECT_EQ(*nc4_read_strings(st, "fixstr"), (Strings{"ab", "cd"}));
  EXPECT_EQ(*nc4_read_strings(st, "vstr"), (Strings{"one", "two"}));
  // a matrix of one-byte strings reads one text per row
  EXPECT_EQ(*nc4_read_strings(st, "chars"), (Strings{"hi", "yo"}));
  EXPECT_EQ(nc4_read_strings(st, "ints").error().message(), "type mismatch: expected String, got Int");
}

TEST(Nc4Reads, UnwrittenRecordsReadAsFill) {
  NcFile f = open_nc4_fixture("nc4_full.nc");
  // 2 of the 4 records of the unlimited time are stored; the rest are the
  // variable's _FillValue, as the reference library reads them.
  auto r = nc4_read_variable_f64(*f.nc4(), "short_rec");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shape, (std::vector<std::size_t>{4}));
  EXPECT_EQ(r->data, (std::vector<double>{5, 6, -7, -7}));
  NcSliceInfo tail;
  tail.selections = {NcSliceInfoElem::range(1, kSliceToEnd, 2)};
  auto s = nc4_read_variable_slice_f64(*f.nc4(), "short_rec", tail);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->shape, (std::vector<std::size_t>{2}));
  EXPECT_EQ(s->data, (std::vector<double>{6, -7}));
  auto never = nc4_read_variable_f64(*f.nc4(), "never");
  ASSERT_TRUE(never) << never.error().message();
  EXPECT_EQ(never->shape, (std::vector<std::size_t>{0, 3}));
}

TEST(Nc4State, CellsAreBuiltOnceAcrossThreads) {
  NcFile f = open_nc4_fixture("wrf_nc4.nc");
  const NcGroup* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { seen[i] = *nc4_metadata_tree(*f.nc4()); });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(seen[i], seen[0]);
  auto root = nc4_root_metadata(*f.nc4());
  ASSERT_TRUE(root);
  EXPECT_NE(*root, seen[0]);  // the root view is its own build
  EXPECT_EQ(*nc4_root_metadata(*f.nc4()), *root);
}

TEST(Nc4Metadata, GroupCycleIsRefused) {
  NcFile f = open_nc4_fixture("cycle.h5", true);
  auto tree = nc4_metadata_tree(*f.nc4());
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message(), "invalid data: group '/a/back' links back to one of its ancestors");
  // the root view and reads by path are unaffected
  EXPECT_TRUE(nc4_root_metadata(*f.nc4()));
  EXPECT_EQ(nc4_read_variable_f64(*f.nc4(), "a/back/a/d")->data, (std::vector<double>{0, 1, 2}));
}

TEST(Nc4Metadata, CoordinateVariablesAreDimensionsOnly) {
  NcFile f = open_nc4_fixture("nc4_coords.nc");
  auto root = nc_root_group(f);
  ASSERT_TRUE(root) << root.error().message();
  // time, lat (two axes) and lon are dimension scales with data: dimensions,
  // never variables, whatever their rank.
  EXPECT_EQ(names_of((*root)->variables), (Strings{"data"}));
  EXPECT_EQ(names_of((*root)->dimensions), (Strings{"time", "lat", "lon"}));
  EXPECT_EQ(nctest::dims_text((*root)->dimensions), "time:3:1 lat:2:0 lon:3:0");
  EXPECT_EQ(nc_variable(f, "time").error().message(), "variable not found: time");
  // their data stays readable by dataset path
  EXPECT_EQ(nc4_read_variable_f64(*f.nc4(), "time")->data, (std::vector<double>{0, 6, 12}));
  EXPECT_EQ(nc4_read_variable_f64(*f.nc4(), "lat")->shape, (std::vector<std::size_t>{2, 3}));
}

TEST(Nc4Metadata, DimensionOnlyScaleKeepsItsDatasetName) {
  // A scale named by the not-a-variable phrase takes its dataset's name as
  // it stands, prefix included.
  NcFile f = open_nc4_fixture("non_coord.h5");
  auto lat = nc_variable(f, "lat");
  ASSERT_TRUE(lat) << lat.error().message();
  EXPECT_EQ(nctest::dims_text((*lat)->dimensions), "_nc4_non_coord_lat:2:0 lon:3:0");
  EXPECT_EQ((*nc_dimension(f, "_nc4_non_coord_lat"))->length, 2u);
  EXPECT_FALSE(nc_dimension(f, "lat"));
  EXPECT_FALSE(nc_variable(f, "lon"));
}

TEST(Nc4Open, SignatureBehindAUserBlockIsNotANetCdfFile) {
  // The superblock of this file sits at offset 1024, after a user block whose
  // first bytes are text. Only the first bytes of a file decide whether it is
  // NetCDF, so the open refuses it, although the HDF5 reader reads it.
  const auto path = nctest::data_path("user_block.h5");
  auto f = open_netcdf_by_magic(path);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "invalid NetCDF magic bytes");
  EXPECT_EQ(detect_nc_file_format(path).error().kind, NcErrorKind::InvalidMagic);
  auto h5 = layra::open_hdf5_file(path);
  ASSERT_TRUE(h5) << h5.error().message();
}

TEST(Nc4Open, DataExtentTellsATruncatedFile) {
  // A NetCDF-4 file cut short still opens (its superblock and root group
  // come first); the extent check refuses it by its end-of-file address.
  const auto bytes = test_support::read_u8(nctest::data_path("wrf_nc4.nc"));
  test_support::TempDir dir("varlume-nc4-extent");
  struct Case {
    std::size_t length;
    bool whole;
  };
  const Case cases[] = {
      {bytes.size(), true}, {bytes.size() + 8, true}, {bytes.size() - 1, false}, {bytes.size() * 3 / 4, false}};
  for (const auto& c : cases) {
    std::string content(reinterpret_cast<const char*>(bytes.data()), std::min(c.length, bytes.size()));
    content.resize(c.length, '\0');
    const auto path = dir.write("cut_" + std::to_string(c.length) + ".nc", content);
    auto f = open_netcdf_by_magic(path);
    ASSERT_TRUE(f) << c.length << ": " << f.error().message();
    auto r = nc_check_data_extent(*f);
    if (c.whole) {
      EXPECT_TRUE(r) << c.length << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.length;
      EXPECT_EQ(r.error().kind, NcErrorKind::Hdf5);
      EXPECT_EQ(r.error().message(),
                "HDF5 error: invalid data: file is truncated: it holds " + std::to_string(c.length) +
                    " bytes, but its superblock's end-of-file address is " + std::to_string(bytes.size()));
    }
  }
}
