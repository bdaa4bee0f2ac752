// The access layer over WRF-like files in classic and NetCDF-4 form,
// compared with the reference library, and its limit and selection errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "base/fs.hpp"
#include "base/error.hpp"
#include "expect.hpp"
#include "varlume/nc4.hpp"
#include "varlume/nc4_build.hpp"
#include "varlume/file.hpp"
#include "velloq/velloq.hpp"

using namespace velloq;
using E = NcSliceInfoElem;

namespace {

velloq::File open_velloq_fixture(const std::string& name) {
  auto f = velloq::open(nctest::data_path(name));
  if (!f) ADD_FAILURE() << name << ": " << f.error().message();
  return std::move(*f);
}

// Turns a result of any value type into one string, so a success and an exact error text can be
// checked with the same equality. A read that wrongly succeeds then fails the comparison with
// "<ok>" shown. error() is reached only when the result holds no value.
std::string err(const auto& r) { return r ? std::string("<ok>") : r.error().message(); }

// Gives a braced list a concrete 64-bit vector type, for use both as a shape argument and as the
// expected side of a comparison.
std::vector<std::uint64_t> u64(std::initializer_list<std::uint64_t> v) { return v; }

// Carries no state of its own: the parameter is a fixture file name, and the instantiation below
// supplies one per on-disk form, so both forms must satisfy the same assertions.
class WrfFixture : public ::testing::TestWithParam<std::string> {};

}  // namespace

// Replays the expectation file against the library: the first letter of a line picks the read to
// make, and the tokens after it hold the name, the shape or selection, and the expected values.
// The checks after the loop are fixed ones that both forms must meet.
TEST_P(WrfFixture, ReadsMatchReferenceLibrary) {
  const std::string name = GetParam();
  velloq::File f = open_velloq_fixture(name);
  EXPECT_TRUE(f.overrides().empty());
  std::map<std::string, std::uint64_t> currently;
  // A pass of its own collects the current record counts before anything is compared, so the 'D'
  // case below does not depend on where the 'N' lines stand in the file.
  for (const auto& l : nctest::read_expect(name)) {
    if (l.kind == 'N') currently[l.tok[0]] = std::stoull(l.tok[1]);
  }
  // Must come before the lookups by currently["Time"] further down: operator[] would insert a 0
  // for a missing key and hide the absent expectation.
  ASSERT_EQ(currently.count("Time"), 1u);
  for (const auto& l : nctest::read_expect(name)) {
    std::string why;
    switch (l.kind) {
      case 'D': {
        auto d = f.dimension(l.tok[0]);
        ASSERT_TRUE(d) << l.tok[0];
        EXPECT_EQ(d->len(), std::stoull(l.tok[1])) << l.tok[0];
        // Looks with count first because operator[] would add a zero entry for each fixed
        // dimension and then compare its length with 0.
        if (currently.count(l.tok[0])) {
          EXPECT_EQ(d->len(), currently[l.tok[0]]);
        }
        break;
      }
      case 'W': {
        auto v = f.variable(l.tok[0]);
        ASSERT_TRUE(v) << l.tok[0];
        std::vector<std::size_t> shape;
        // Dimension tokens start at index 3 and have the form name:length, so "Time:3" yields 3.
        // The substring starts one past the colon.
        for (std::size_t i = 3; i < l.tok.size(); ++i)
          shape.push_back(std::stoull(l.tok[i].substr(l.tok[i].find(':') + 1)));
        EXPECT_EQ(v->shape(), shape) << l.tok[0];
        EXPECT_EQ(varlume::nc_type_kind_name(v->kind()), l.tok[1]);
        break;
      }
      case 'V': {
        auto r = f.read_array_f64(l.tok[0]);
        ASSERT_TRUE(r) << name << " " << l.tok[0] << ": " << r.error().message();
        EXPECT_EQ(r->shape(), nctest::parse_shape(l.tok[1]));
        EXPECT_TRUE(nctest::same_values(r->values(), nctest::parse_values(l.tok, 2), &why)) << l.tok[0] << " " << why;
        break;
      }
      case 'S': {
        auto sel = nctest::parse_selection(l.tok[1]);
        auto r = f.read_array_f64_slice(l.tok[0], sel);
        ASSERT_TRUE(r) << name << " " << l.tok[0] << " " << l.tok[1] << ": " << r.error().message();
        EXPECT_EQ(r->shape(), nctest::parse_shape(l.tok[2]));
        EXPECT_TRUE(nctest::same_values(r->values(), nctest::parse_values(l.tok, 3), &why)) << l.tok[0] << " " << why;
        // A leading index on a time axis is what the record read returns.
        const auto& s = sel.selections;
        // Three axes are the least for which a record read selects a plane; with one or two it
        // returns the whole field and the shapes would differ. For T2, at(1), all, all gives {4,
        // 5} by both routes. An 'S' line of this form for a field without a time axis, such as
        // PB3, would fail the ASSERT below, since its record read is refused.
        bool record_form = s.size() >= 3 && s[0].kind == E::Kind::Index &&
                           std::all_of(s.begin() + 1, s.end(), [](const E& e) { return e == E::all(); });
        if (record_form) {
          auto rec = f.read_array_f64_record_or_all(l.tok[0], s[0].index);
          ASSERT_TRUE(rec) << rec.error().message();
          EXPECT_EQ(rec->values(), r->values());
          EXPECT_EQ(rec->shape(), r->shape());
        }
        break;
      }
      case 'T': {
        auto r = f.read_strings(l.tok[0]);
        ASSERT_TRUE(r) << r.error().message();
        std::vector<std::string> want;
        // Strings are stored in hex, one per token from index 2 on, and are decoded before the
        // comparison, so the bytes themselves are compared.
        for (std::size_t i = 2; i < l.tok.size(); ++i) want.push_back(nctest::unhex(l.tok[i]));
        EXPECT_EQ(*r, want);
        break;
      }
      // Other kinds, 'N' among them, pass without a check here. A new kind of line in the
      // expectation files tests nothing until it gets a case.
      default:
        break;
    }
  }
  auto dims = f.dimensions();
  ASSERT_TRUE(dims) << dims.error().message();
  EXPECT_EQ(dims->front().name(), "Time");
  EXPECT_EQ(dims->front().len(), currently["Time"]);
  auto vars = f.variables();
  ASSERT_TRUE(vars) << vars.error().message();
  EXPECT_EQ(vars->size(), 11u);
  // Record reads: 3-D fields with a time axis give one plane; other 3-D
  // fields are refused; up to two axes read whole.
  auto t2 = f.read_array_f64_record_or_all("T2", 2);
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->shape(), (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(err(f.read_array_f64_record_or_all("T2", 3)),
            "invalid selection for T2: index 3 is out of bounds for axis 0 with length 3");
  // PB3 has the same lengths as T2, 3 by 4 by 5, so the refusal cannot rest on the shape: what is
  // missing is a leading axis recognized as time.
  EXPECT_EQ(err(f.read_array_f64_record_or_all("PB3", 0)),
            "cannot select a record from PB3 with shape [3, 4, 5]: no explicit leading time axis");
  // Record 7 here and record 9 for ZS lie beyond the leading lengths 4 and 3. Fields of up to two
  // axes ignore the record number instead of checking its range.
  auto mask = f.read_array_f64_record_or_all("LANDMASK2", 7);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->shape(), (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(f.read_array_f64_record_or_all("ZS", 9)->shape(), (std::vector<std::size_t>{3, 2}));
  EXPECT_EQ(err(f.read_array_f64_record_or_all("nope", 0)), "variable not found: nope");
  // metadata views
  auto dx = f.attribute("DX");
  ASSERT_TRUE(dx);
  EXPECT_EQ(*dx->as_f64(), 3000.0);
  EXPECT_EQ(*f.attribute("START_DATE")->as_string(), "2024-05-01_00:00:00");
  EXPECT_FALSE(f.attribute("nope"));
  auto u = f.variable("U");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u->attribute("stagger")->as_string(), "X");
  // Attribute names are matched with their case: "stagger" is found just above and "Stagger" is
  // not. A variable's lookup reports absence by a null pointer.
  EXPECT_EQ(u->attribute("Stagger"), nullptr);
  EXPECT_EQ(u->dimensions()[3].name(), "west_east_stag");
  auto values = f.read_array_f64_values("XTIME");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<double>{0, 60, 120}));
}

// GoogleTest accepts only letters, digits and underscores in a parameter's test name, so the
// extension is cut off at the dot: "wrf_nc4.nc" becomes "wrf_nc4". Two files that differ only
// after the first dot would get the same name and clash.
INSTANTIATE_TEST_SUITE_P(Wrf, WrfFixture, ::testing::Values("wrf_cdf2.nc", "wrf_nc4.nc"), [](const auto& info) {
  std::string n = info.param;
  return n.substr(0, n.find('.'));
});

TEST(VelloqOpen, ClassicAndMissing) {
  velloq::File f = open_velloq_fixture("wrf_cdf2.nc");
  // In a classic file the HDF5 queries below answer with an empty list, false or no value, not
  // with an error, so a caller may ask without first testing the format.
  EXPECT_FALSE(f.has_hdf5());
  EXPECT_TRUE(f.overrides().empty());
  EXPECT_TRUE(f.hdf5_root_datasets()->empty());
  EXPECT_FALSE(f.has_hdf5_dataset("T2"));
  EXPECT_FALSE(f.hdf5_dataset_attribute_string("T2", "units"));
  // The whole read wraps the error of the layer beneath and so carries the "NetCDF read error: "
  // prefix. The record read of the same unknown name, checked in the parameterized test, gives the
  // bare "variable not found: nope".
  EXPECT_EQ(err(f.read_array_f64("nope")), "NetCDF read error: variable not found: nope");
  EXPECT_EQ(err(f.read_strings("T2")), "NetCDF read error: type mismatch: expected Char, got Float");
  auto missing = velloq::open("/nonexistent/velloq.nc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Netcdf);
  EXPECT_TRUE(missing.error().message().starts_with("NetCDF read error: I/O error: ")) << missing.error().message();
  // The system's text alone follows: the path is the caller's to name.
  EXPECT_EQ(missing.error().message(), "NetCDF read error: I/O error: " + base::fs::os_error_text(ENOENT));
}

// Refusals of the opening by signature carry the access layer's prefix.
TEST(VelloqOpen, SignatureRefusals) {
  test_support::TempDir dir("velloq-open");
  // Takes a string_view so that the length comes from the view and not from a terminator. The
  // version row passes its length 8 explicitly, because a view built from the bare literal would
  // end at the first NUL, after 4 bytes.
  const auto as_bytes = [](std::string_view s) {
    const auto* p = reinterpret_cast<const std::byte*>(s.data());
    return std::vector<std::byte>(p, p + s.size());
  };
  // Two rows are cut short: "CDF" lacks its version byte and the HDF5 signature has 6 of its 8
  // bytes. Both count as bad magic, while a complete "CDF" with an unknown version byte gets the
  // version error instead.
  const std::pair<std::vector<std::byte>, std::string> rows[] = {
      {as_bytes("CDF"), "NetCDF read error: invalid NetCDF magic bytes"},
      {as_bytes(std::string_view("CDF\x03\0\0\0\0", 8)), "NetCDF read error: unsupported NetCDF format version 3"},
      {as_bytes("\x89HDF\r\n"), "NetCDF read error: invalid NetCDF magic bytes"},
  };
  int n = 0;
  for (const auto& [bytes, text] : rows) {
    const auto path = dir / ("f" + std::to_string(n++));
    test_support::write_bytes(path, bytes);
    auto f = velloq::open(path);
    ASSERT_FALSE(f) << text;
    EXPECT_EQ(f.error().message(), text);
    // The signature probe alone refuses the same files.
    EXPECT_FALSE(varlume::detect_nc_file_format(path)) << text;
  }
  auto ok = velloq::open(nctest::data_path("wrf_nc4.nc"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->has_hdf5());
  EXPECT_EQ(varlume::detect_nc_file_format(nctest::data_path("wrf_nc4.nc")), varlume::NcFormat::Nc4);
  EXPECT_EQ(varlume::detect_nc_file_format("/nonexistent/velloq.nc").error().kind, varlume::NcErrorKind::Io);
}

// Time has no record in either form: netCDF reads the file with every record
// variable empty (ncdump: "Time = UNLIMITED ; // (0 currently)"), and so do we.
// Only a classic record count written as the streaming marker leaves the
// length unresolved.
TEST(VelloqOpen, EmptyRecordDimension) {
  for (const char* name : {"wrf_empty_nc4.nc", "wrf_empty_cdf2.nc"}) {
    SCOPED_TRACE(name);
    velloq::File f = open_velloq_fixture(name);
    // A proven length of 0 is recorded as an entry of its own. An empty map, as in the streaming
    // case below, therefore does not mean the same as a map holding {"Time", 0}.
    EXPECT_EQ(f.overrides(), (Overrides{{"Time", 0}}));
    auto dims = f.dimensions();
    ASSERT_TRUE(dims) << err(dims);
    ASSERT_EQ(dims->size(), 3U);
    EXPECT_EQ((*dims)[0].name(), "Time");
    EXPECT_EQ((*dims)[0].len(), 0U);
    EXPECT_TRUE((*dims)[0].is_unlimited());
    auto vars = f.variables();
    ASSERT_TRUE(vars) << err(vars);
    auto t2 = f.variable("T2");
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->shape(), (std::vector<std::size_t>{0, 2, 3}));
    // The entry of 0 changes nothing about the reported length, so the variable does not count as
    // overridden although its dimension is in the map.
    EXPECT_FALSE(t2->has_overridden_dimension());
    auto all = f.read_array_f64("T2");
    ASSERT_TRUE(all) << err(all);
    EXPECT_EQ(all->shape(), (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_TRUE(all->values().empty());
    auto times = f.read_array_f64_slice("XTIME", NcSliceInfo{{E::all()}});
    ASSERT_TRUE(times) << err(times);
    EXPECT_TRUE(times->values().empty());
    // Whole reads and full slices of an empty axis succeed with no values, but an index needs an
    // existing record, so even record 0 is refused.
    EXPECT_EQ(err(f.read_array_f64_record_or_all("T2", 0)),
              "invalid selection for T2: index 0 is out of bounds for axis 0 with length 0");
    EXPECT_TRUE(f.read_array_f64("HGT2"));
  }
  auto bytes = test_support::read_u8(nctest::data_path("wrf_empty_cdf2.nc"));
  // In a classic header the record count is the big-endian 32-bit field right after the 4 magic
  // bytes. Setting bytes 4 to 7 to 0xFF makes it the streaming marker and leaves the rest of the
  // file as it was.
  for (int i = 4; i < 8; ++i) bytes[i] = 0xFF;
  test_support::TempDir dir("velloq-streaming");
  const auto path =
      dir.write("streaming.nc", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto opened = velloq::open(path);
  // Opening succeeds with the length unresolved; the error appears only in the calls that need the
  // length of Time.
  ASSERT_TRUE(opened) << opened.error().message();
  velloq::File f = std::move(*opened);
  EXPECT_TRUE(f.overrides().empty());
  EXPECT_EQ(err(f.dimensions()), "unlimited dimension Time has an unresolved zero length");
  EXPECT_EQ(err(f.variables()), "unlimited dimension Time has an unresolved zero length");
  // The lookup by name reports the unresolved dimension as no value, without a text. The reason
  // has to be taken from variables() or from a read.
  EXPECT_FALSE(f.variable("T2"));
  EXPECT_EQ(err(f.read_array_f64("T2")), "unlimited dimension Time has an unresolved zero length");
  // One unresolved dimension makes dimensions() and variables() fail as a whole, yet a read by
  // name that does not need it still works.
  EXPECT_TRUE(f.read_array_f64("HGT2"));
}

// Lengths for dimensions reported as 0 come from the datasets of the best
// candidates; the proven length is what ncdump reports as "currently".
TEST(VelloqOverrides, ResolutionFromDatasets) {
  velloq::File f = open_velloq_fixture("wrf_nc4.nc");
  const auto& hdf5 = varlume::nc4_hdf5(*f.nc().nc4());
  const varlume::NcGroup& root = **varlume::nc_root_group(f.nc());
  std::uint64_t currently = 0;
  for (const auto& l : nctest::read_expect("wrf_nc4.nc")) {
    if (l.kind == 'N' && l.tok[0] == "Time") currently = std::stoull(l.tok[1]);
  }
  // Takes the list by value and returns the changed copy, so the dimensions held by the open file
  // keep their true lengths. Only the named dimension becomes 0.
  auto zeroed = [](std::vector<varlume::NcDimension> dims, const std::string& name) {
    for (auto& d : dims) {
      if (d.name == name) d.length = 0;
    }
    return dims;
  };
  auto dims = zeroed(root.dimensions, "Time");
  std::vector<varlume::NcVariable> vars = root.variables;
  // Each variable carries its own copy of the dimension lengths, so these must be zeroed along
  // with the list above, or the true length would still stand in the input.
  for (auto& v : vars) v.dimensions = zeroed(v.dimensions, "Time");
  auto map = resolve_dimension_overrides_from(dims, vars, hdf5);
  ASSERT_EQ(map.count("Time"), 1u);
  EXPECT_EQ(map["Time"], currently);

  auto var = [](std::string name, std::vector<std::pair<std::string, std::uint64_t>> d) {
    varlume::NcVariable v;
    v.name = std::move(name);
    // Sets the unlimited flag only for the two spellings of time. The cases on "x" and "empty_t"
    // below thus have it false on the variable and true in the dimension list, and their expected
    // overrides hold all the same.
    for (auto& [n, l] : d) v.dimensions.push_back({n, l, n == "Time" || n == "time"});
    return v;
  };
  const std::vector<varlume::NcDimension> time0{{"Time", 0, true}};
  // an unresolvable best candidate hands over to the next one
  EXPECT_EQ(
      (resolve_dimension_overrides_from(time0, {var("nosuch", {{"Time", 0}}), var("XTIME", {{"Time", 0}})}, hdf5)),
      (Overrides{{"Time", 3}}));
  // a bare dimension is no variable: a candidate named like it has no
  // dataset and hands over to the next one
  EXPECT_EQ((resolve_dimension_overrides_from(time0, {var("XTIME", {{"Time", 0}}), var("Time", {{"Time", 0}})}, hdf5)),
            (Overrides{{"Time", 3}}));
  // rank disagreement in the best group: no override
  EXPECT_EQ((resolve_dimension_overrides_from(time0, {var("ZS", {{"Time", 0}})}, hdf5)), (Overrides{}));
  // the best group disagreeing on the length: no override
  velloq::File full = open_velloq_fixture("nc4_full.nc");
  const auto& h2 = varlume::nc4_hdf5(*full.nc().nc4());
  const std::vector<varlume::NcDimension> t0{{"time", 0, true}};
  // a variable named like the dimension (its coordinate variable) wins
  // whatever its place
  const std::vector<varlume::NcDimension> x0{{"x", 0, true}};
  // short_rec stores 2 records and x stores 3. With the dimension named x, the variable x outranks
  // short_rec, which comes first in the list, and the answer is 3 without regard to the 2.
  EXPECT_EQ((resolve_dimension_overrides_from(x0, {var("short_rec", {{"x", 0}}), var("x", {{"x", 0}})}, h2)),
            (Overrides{{"x", 3}}));
  // The same two variables on "time": neither is named like the dimension, so they rank equally,
  // and 2 against 3 leaves no override. Alone, short_rec settles it at 2 in the next check.
  EXPECT_EQ((resolve_dimension_overrides_from(t0, {var("short_rec", {{"time", 0}}), var("x", {{"time", 0}})}, h2)),
            (Overrides{}));
  EXPECT_EQ((resolve_dimension_overrides_from(t0, {var("short_rec", {{"time", 0}})}, h2)), (Overrides{{"time", 2}}));
  // a length of 0 that every dataset on the dimension agrees on is proven
  // empty; one dataset that cannot be found leaves it unresolved
  const std::vector<varlume::NcDimension> e0{{"empty_t", 0, true}};
  EXPECT_EQ((resolve_dimension_overrides_from(e0, {var("never", {{"empty_t", 0}, {"x", 3}})}, h2)),
            (Overrides{{"empty_t", 0}}));
  // Zero needs more proof than another length. For Time above, a missing dataset is passed over
  // and XTIME still gives 3; here the missing one blocks the result, since it might have held
  // records.
  EXPECT_EQ((resolve_dimension_overrides_from(
                e0, {var("never", {{"empty_t", 0}, {"x", 3}}), var("nosuch", {{"empty_t", 0}})}, h2)),
            (Overrides{}));
  EXPECT_FALSE(has_overridden_dimension({"empty_t"}, Overrides{{"empty_t", 0}}));
  EXPECT_TRUE(has_overridden_dimension({"a", "Time"}, Overrides{{"Time", 3}}));
  EXPECT_FALSE(has_overridden_dimension({}, Overrides{{"Time", 3}}));
  EXPECT_FALSE(has_overridden_dimension({"Time"}, Overrides{}));
}

TEST(VelloqHdf5, RootDatasetsAndRecordReads) {
  velloq::File f = open_velloq_fixture("hdf5_extra.nc");
  auto list = f.hdf5_root_datasets();
  ASSERT_TRUE(list) << list.error().message();
  std::map<std::string, bool> leading;
  for (const auto& d : *list) leading[d.name()] = d.has_leading_record_axis();
  EXPECT_TRUE(leading.at("X3"));
  EXPECT_FALSE(leading.at("X3fixed"));
  EXPECT_FALSE(leading.at("X3both"));
  EXPECT_FALSE(leading.at("X1"));
  EXPECT_FALSE(leading.at("flat"));
  EXPECT_TRUE(f.has_hdf5_dataset("X1"));
  EXPECT_FALSE(f.has_hdf5_dataset("nope"));
  EXPECT_EQ(f.hdf5_dataset_attribute_string("X1", "description"), "singleton plane");
  // "scale" exists but holds a number, and "none" does not exist. A text lookup gives no value in
  // both cases and does not tell them apart.
  EXPECT_FALSE(f.hdf5_dataset_attribute_string("X1", "scale"));
  EXPECT_FALSE(f.hdf5_dataset_attribute_string("X1", "none"));

  // float32 singleton plane: record 0 is the whole dataset, widened
  auto x1 = f.read_array_f64_record_or_all("X1", 0);
  ASSERT_TRUE(x1) << x1.error().message();
  // The leading axis of length 1 stays in the shape, because record 0 of a singleton is the whole
  // dataset. X3 below drops its leading axis and gives {4, 5}.
  EXPECT_EQ(x1->shape(), (std::vector<std::size_t>{1, 4, 5}));
  EXPECT_EQ(x1->values()[3], 1.5);
  EXPECT_EQ(err(f.read_array_f64_record_or_all("X1", 1)),
            "invalid selection for X1: singleton leading axis has only record 0, cannot read record 1");
  // int16 with an unlimited leading axis: one record
  auto x3 = f.read_array_f64_record_or_all("X3", 1);
  ASSERT_TRUE(x3) << x3.error().message();
  EXPECT_EQ(x3->shape(), (std::vector<std::size_t>{4, 5}));
  // A record holds 4 * 5 = 20 values, so the expected 20 is also the flat offset at which record 1
  // begins.
  EXPECT_EQ(x3->values().front(), 20.0);
  EXPECT_EQ(err(f.read_array_f64_record_or_all("X3", 3)),
            "invalid selection for X3: index 3 is out of bounds for axis 0 with length 3");
  EXPECT_EQ(err(f.read_array_f64_record_or_all("X3fixed", 1)),
            "cannot select a record from X3fixed with shape [3, 4, 5]: no explicit leading time axis");
  auto flat = f.read_array_f64_record_or_all("flat", 5);
  ASSERT_TRUE(flat) << flat.error().message();
  EXPECT_EQ(flat->values().back(), 23.0);
  // whole reads of datasets the NetCDF view does not list still work
  auto fixed = f.read_array_f64("X3fixed");
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(fixed->values()[59], 59.0);

  velloq::File big = open_velloq_fixture("big_root.h5");
  // The element limit applies to listing as well as to reading: one oversized dataset makes the
  // whole listing fail. Asking for a single record does not get round the limit either.
  EXPECT_EQ(err(big.hdf5_root_datasets()), "array X has 200000000 elements; supported maximum is 134217728");
  EXPECT_EQ(err(big.read_array_f64("X")), "array X has 200000000 elements; supported maximum is 134217728");
  EXPECT_EQ(err(big.read_array_f64_record_or_all("X", 0)),
            "array X has 200000000 elements; supported maximum is 134217728");
}

TEST(VelloqLimits, ErrorTextsTable) {
  // The largest 64-bit value serves as a slice end beyond any length. It is cut back to the axis
  // length, not refused.
  const std::uint64_t M = 18446744073709551615ULL;
  struct Case {
    std::string got;
    const char* text;
  };
  // Two entries on purpose for the rank check: the first use sets them against a shape of three
  // axes.
  NcSliceInfo sel3{{E::all(), E::all()}};
  // Lengths are checked before the product, so {25000001, 0} is refused although it holds nothing.
  // The count limit is inclusive: 8 * 16777216 = 134217728 passes and 16777217 * 8 = 134217736
  // does not. For selections, a zero step is reported before a start out of range, and the count
  // limit applies to what is selected: 20000000 by 20 fails whole, but passes with one index on
  // the second axis.
  const Case cases[] = {
      {err(check_array_limits("x", u64({25'000'000}))), "<ok>"},
      {err(check_array_limits("x", u64({25'000'001}))),
       "dimension x has length 25000001; supported maximum is 25000000"},
      {err(check_array_limits("T", u64({8, 16'777'216}))), "<ok>"},
      {err(check_array_limits("T", u64({134'217'729, 1}))),
       "dimension T has length 134217729; supported maximum is 25000000"},
      {err(check_array_limits("T", u64({16'777'216, 8, 1}))), "<ok>"},
      {err(check_array_limits("T", u64({16'777'217, 8}))),
       "array T has 134217736 elements; supported maximum is 134217728"},
      {err(check_array_limits("T", u64({134'217'729 / 7 + 1, 7}))),
       "array T has 134217734 elements; supported maximum is 134217728"},
      {err(check_array_limits("T", u64({25000000, 25000000, 25000000}))),
       "array shape for T overflows its element count: [25000000, 25000000, 25000000]"},
      {err(check_array_limits("T", u64({25000001, 0}))),
       "dimension T has length 25000001; supported maximum is 25000000"},
      {err(check_array_limits("T", u64({}))), "<ok>"},
      {err(validate_selection("T", u64({10, 4, 4}), sel3)),
       "invalid selection for T: selection has 2 dimensions but variable has 3"},
      {err(validate_selection("T", u64({10}), NcSliceInfo{{E::at(10)}})),
       "invalid selection for T: index 10 is out of bounds for axis 0 with length 10"},
      {err(validate_selection("T", u64({10}), NcSliceInfo{{E::range(11, M, 0)}})),
       "invalid selection for T: axis 0 has a zero slice step"},
      {err(validate_selection("T", u64({10, 10}), NcSliceInfo{{E::all(), E::range(11, M, 1)}})),
       "invalid selection for T: slice start 11 is out of bounds for axis 1 with length 10"},
      {err(validate_selection("T", u64({10}), NcSliceInfo{{E::range(10, M, 1)}})), "<ok>"},
      {err(validate_selection("T", u64({30'000'000}), NcSliceInfo{{E::at(0)}})),
       "dimension T has length 30000000; supported maximum is 25000000"},
      {err(validate_selection("T", u64({20'000'000, 20}), NcSliceInfo{{E::all(), E::all()}})),
       "array T has 400000000 elements; supported maximum is 134217728"},
      {err(validate_selection("T", u64({20'000'000, 20}), NcSliceInfo{{E::all(), E::at(3)}})), "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.text);
  // Returns the number of selected elements. Starting at 0 with step 4 on length 10 takes 0, 4 and
  // 8, and the next line takes 1, 4 and 7, the end 10 being exclusive. A start equal to the length
  // is valid and selects nothing.
  EXPECT_EQ(*validate_selection("T", u64({10}), NcSliceInfo{{E::range(0, M, 4)}}), 3u);
  EXPECT_EQ(*validate_selection("T", u64({10}), NcSliceInfo{{E::range(1, 10, 3)}}), 3u);
  EXPECT_EQ(*validate_selection("T", u64({10}), NcSliceInfo{{E::range(10, M, 1)}}), 0u);
  EXPECT_EQ(*check_array_limits("T", u64({5, 0, 7})), 0u);
  // No dimensions means a scalar, whose empty product is 1; a zero length anywhere, as in the line
  // above, makes the count 0.
  EXPECT_EQ(*check_array_limits("T", u64({})), 1u);

  EXPECT_EQ(fmt_velloq_error(Error::hdf5("x")), "HDF5 read error: x");
  EXPECT_EQ(fmt_velloq_error(Error::dimension_too_large("d", 5)), "dimension size for d exceeds usize: 5");
  EXPECT_EQ(fmt_velloq_error(Error::from_netcdf(varlume::NcError::invalid_magic())),
            "NetCDF read error: " + varlume::fmt_nc_error(varlume::NcError::invalid_magic()));
  EXPECT_EQ(fmt_velloq_error(Error::unproven_record_axis("P", {50, 1059, 1799})),
            "cannot select a record from P with shape [50, 1059, 1799]: no explicit leading time axis");
  EXPECT_EQ(fmt_error_debug(Error::dimension_limit("x", 2, 1)), "DimensionLimit { name: \"x\", size: 2, max: 1 }");
  EXPECT_EQ(fmt_error_debug(Error::from_netcdf(varlume::NcError::invalid_magic())), "Netcdf(InvalidMagic)");

  // Case does not matter, and "time" may follow other letters, as in XTIME. It may be followed by
  // an underscore but not directly by another letter: "TIME_counter" passes, "times_utc" and
  // "timestamp" do not. A lone "t" counts, though not the one inside "bottom_top".
  for (const char* n : {"Time", "XTIME", "TIME_counter", "t", "TIME", "valid_time", "Forecast_Time", "time_"}) {
    EXPECT_TRUE(is_record_dimension_name(n)) << n;
  }
  for (const char* n : {"times_utc", "timestamp", "bottom_top", "tim", ""})
    EXPECT_FALSE(is_record_dimension_name(n)) << n;
}

TEST(VelloqAttributes, Conversions) {
  auto a = [](varlume::NcAttributeValue v) { return Attribute{"a", std::move(v)}; };
  EXPECT_EQ(a(std::vector<std::int8_t>{-3}).as_f64(), -3.0);
  // Integers wider than 53 bits round to the nearest double: 2^64 - 1 becomes 2^64, and 2^53 + 1,
  // halfway between two doubles, goes to the even one, 2^53.
  EXPECT_EQ(a(std::vector<std::uint64_t>{18446744073709551615ULL}).as_f64(), 18446744073709551616.0);
  EXPECT_EQ(a(std::vector<std::int64_t>{(1LL << 53) + 1}).as_f64(), 9007199254740992.0);
  // Widening keeps the float's own value, which differs from the double literal 0.1, hence the
  // cast on the expected side.
  EXPECT_EQ(a(std::vector<float>{0.1f}).as_f64(), static_cast<double>(0.1f));
  EXPECT_FALSE(a(std::vector<double>{}).as_f64());
  EXPECT_FALSE(a(std::string("12")).as_f64());
  // Trailing NULs are kept. The explicit length 4 on both sides matters, since a view made from
  // the literal alone would stop after "ab" and the comparison would fail.
  EXPECT_EQ(a(std::string("ab\0\0", 4)).as_string(), std::string_view("ab\0\0", 4));
  EXPECT_EQ(a(std::vector<std::string>{"one"}).as_string(), "one");
  EXPECT_FALSE(a(std::vector<std::string>{"one", "two"}).as_string());
  EXPECT_FALSE(a(std::vector<std::int32_t>{1}).as_string());
}

TEST(VelloqReads, UnknownNamesAndTypes) {
  velloq::File f = open_velloq_fixture("wrf_nc4.nc");
  auto r = f.read_array_f64("nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Netcdf);
  // In a NetCDF-4 file an unknown name ends in an HDF5 error, where the classic form says
  // "variable not found". Only the prefix is compared, which leaves the HDF5 wording free to
  // change.
  EXPECT_TRUE(r.error().message().starts_with("NetCDF read error: HDF5 error: ")) << r.error().message();
  EXPECT_EQ(err(f.read_array_f64("Times")), "NetCDF read error: type mismatch: expected numeric type, got Char");
  EXPECT_EQ(err(f.read_array_f64_slice("T2", NcSliceInfo{{E::all(), E::all()}})),
            "invalid selection for T2: selection has 2 dimensions but variable has 3");
  // a variable view outlives its file handle
  std::optional<Variable> v;
  {
    velloq::File g = open_velloq_fixture("wrf_nc4.nc");
    v = g.variable("T2");
  }
  ASSERT_TRUE(v);
  EXPECT_EQ(v->shape(), (std::vector<std::size_t>{3, 4, 5}));
}

// A variable's own reads are the file's reads of the name it was found by,
// a group path included.
TEST(VelloqReads, AVariableReadsAsItsFileReadsItsName) {
  const struct {
    const char* file;
    const char* name;
    NcSliceInfo selection;
  } cases[] = {{"wrf_cdf2.nc", "T2", NcSliceInfo{{E::at(1), E::range(1, 3), E::all()}}},
               {"wrf_nc4.nc", "T2", NcSliceInfo{{E::at(2), E::all(), E::range(0, 5, 2)}}},
               {"nc4_full.nc", "g1/g2/b", NcSliceInfo{{E::at(1), E::range(1, 4, 2)}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.name);
    velloq::File f = open_velloq_fixture(c.file);
    auto v = f.variable(c.name);
    ASSERT_TRUE(v);
    auto whole = v->read_array_f64();
    auto want = f.read_array_f64(c.name);
    ASSERT_TRUE(whole && want);
    EXPECT_EQ(whole->shape(), want->shape());
    EXPECT_EQ(whole->values(), want->values());
    auto part = v->read_array_f64_slice(c.selection);
    auto want_part = f.read_array_f64_slice(c.name, c.selection);
    ASSERT_TRUE(part && want_part);
    EXPECT_EQ(part->shape(), want_part->shape());
    EXPECT_EQ(part->values(), want_part->values());
  }
  velloq::File f = open_velloq_fixture("nc4_full.nc");
  // The comparisons above would also hold if both sides resolved the group path to the same wrong
  // variable. The literal shape rules that out.
  EXPECT_EQ(f.variable("g1/g2/b")->read_array_f64()->shape(), (std::vector<std::size_t>{2, 5}));
}

// A variable holding fewer records than its unlimited dimension reads the
// missing ones as its fill, whole or by slice.
TEST(VelloqReads, SlicesPadUnwrittenRecordsWithFill) {
  velloq::File f = open_velloq_fixture("nc4_full.nc");
  auto whole = f.read_array_f64("short_rec");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->values(), (std::vector<double>{5, 6, -7, -7}));
  // Two records are stored and the dimension is 4 long. The first slice takes records 1 and 3 and
  // so crosses from stored data, 6, into fill, -7; the second and third lie wholly in the fill.
  const std::pair<NcSliceInfo, std::vector<double>> cases[] = {
      {NcSliceInfo{{E::range(1, varlume::kSliceToEnd, 2)}}, {6, -7}},
      {NcSliceInfo{{E::range(2, 4, 1)}}, {-7, -7}},
      {NcSliceInfo{{E::at(3)}}, {-7}},
      {NcSliceInfo{{E::all()}}, {5, 6, -7, -7}},
  };
  for (const auto& [sel, want] : cases) {
    auto r = f.read_array_f64_slice("short_rec", sel);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->values(), want);
  }
  // The bound is the dimension's length, 4, and not the 2 stored records: index 3 reads as fill
  // above, index 4 is refused. The 33 characters are exactly the expected prefix, so the rest of
  // the text is left open.
  EXPECT_EQ(err(f.read_array_f64_slice("short_rec", NcSliceInfo{{E::at(4)}})).substr(0, 33),
            "invalid selection for short_rec: ");
}

TEST(VelloqReads, CoordinateVariablesThroughTheHdf5Fallback) {
  velloq::File f = open_velloq_fixture("nc4_coords.nc");
  // A coordinate variable is a dimension, not a variable; its dataset and its
  // attributes stay reachable by path.
  EXPECT_FALSE(f.variable("time"));
  EXPECT_TRUE(f.dimension("time"));
  EXPECT_TRUE(f.has_hdf5_dataset("time"));
  EXPECT_EQ(f.hdf5_dataset_attribute_string("time", "units"), "hours since 2024-05-01 00:00:00");
  EXPECT_EQ(*f.read_array_f64_values("time"), (std::vector<double>{0, 6, 12}));
  // The time axis of data is recognized even though time itself is not listed as a variable.
  auto rec = f.read_array_f64_record_or_all("data", 2);
  ASSERT_TRUE(rec) << rec.error().message();
  EXPECT_EQ(rec->values().front(), 12.0);
}

// The root datasets the NetCDF view leaves out, with their axes and texts:
// coordinate variables are among them; a listed variable and a dimension
// alone are not.
TEST(VelloqHdf5, UnlistedRootDatasets) {
  velloq::File coords = open_velloq_fixture("nc4_coords.nc");
  auto dims = coords.dimensions();
  ASSERT_TRUE(dims) << dims.error().message();
  auto variables = coords.variables();
  ASSERT_TRUE(variables) << variables.error().message();
  std::set<std::string, std::less<>> listed;
  for (const auto& v : *variables) listed.insert(v.name());
  auto unlisted = coords.unlisted_root_datasets(listed, *dims);
  ASSERT_TRUE(unlisted) << unlisted.error().message();
  std::map<std::string, velloq::UnlistedDataset> by_name;
  // Keyed by name so that the checks do not depend on the order of the returned list.
  for (auto& u : *unlisted) by_name.emplace(u.name, u);
  ASSERT_EQ(by_name.size(), 3u);
  const auto& time = by_name.at("time");
  EXPECT_EQ(time.axes.dimensions, (std::vector<std::string>{"time"}));
  EXPECT_EQ(time.axes.shape, u64({3}));
  EXPECT_EQ(time.texts, (std::map<std::string, std::string>{{"calendar", "standard"},
                                                            {"units", "hours since 2024-05-01 00:00:00"}}));
  const auto& lon = by_name.at("lon");
  EXPECT_EQ(lon.axes.dimensions, (std::vector<std::string>{"lon"}));
  EXPECT_EQ(lon.texts, (std::map<std::string, std::string>{{"units", "degrees_east"}}));
  // lat(lat, lon): its second extent, 3, is as long as time and lon both.
  const auto& lat = by_name.at("lat");
  // One extent that fits two dimensions leaves all the names out, even for the first axis, so a
  // caller never gets a half-named list. The shape is still given in full.
  EXPECT_EQ(lat.axes.dimensions, std::vector<std::string>{});
  EXPECT_EQ(lat.axes.shape, u64({2, 3}));
  EXPECT_EQ(lat.texts, (std::map<std::string, std::string>{{"units", "degrees_north"}}));
  // A name listed by the caller is left out.
  listed.insert("time");
  auto fewer = coords.unlisted_root_datasets(listed, *dims);
  ASSERT_TRUE(fewer);
  ASSERT_EQ(fewer->size(), 2u);
  EXPECT_TRUE(std::none_of(fewer->begin(), fewer->end(), [](const auto& u) { return u.name == "time"; }));

  // Datasets added beside the variables, without the scales of the
  // dimensions that have no variable.
  varlume::NcOpenOptions lenient;
  lenient.lenient = true;  // the added datasets have no dimension lists
  auto opened = velloq::File::open_with_options(nctest::data_path("hdf5_extra.nc"), lenient);
  ASSERT_TRUE(opened) << opened.error().message();
  const velloq::File& extra = *opened;
  auto extra_dims = extra.dimensions();
  ASSERT_TRUE(extra_dims) << extra_dims.error().message();
  auto added = extra.unlisted_root_datasets({"T2"}, *extra_dims);
  ASSERT_TRUE(added) << added.error().message();
  std::set<std::string> names;
  for (const auto& u : *added) names.insert(u.name);
  EXPECT_EQ(names, (std::set<std::string>{"X1", "X3", "X3both", "X3fixed", "flat"}));
  // The counterpart of the text lookup on the same attributes: here "scale" gives a value and
  // "description" does not, and an absent name again gives none.
  EXPECT_EQ(extra.hdf5_dataset_number("X1", "scale"), 2.0);
  EXPECT_FALSE(extra.hdf5_dataset_number("X1", "description"));
  EXPECT_FALSE(extra.hdf5_dataset_number("X1", "none"));
}

// One handle read from several threads at once gives every thread the
// same values.
TEST(VelloqReads, ConcurrentReadsOfOneHandle) {
  for (const char* name : {"wrf_cdf2.nc", "wrf_nc4.nc"}) {
    velloq::File f = open_velloq_fixture(name);
    auto want = f.read_array_f64("U");
    ASSERT_TRUE(want);
    std::vector<std::thread> threads;
    // The workers only count their successes, and the single assertion runs on the main thread
    // after the joins. Six threads with five reads each make the expected 30.
    std::atomic<int> same{0};
    for (int i = 0; i < 6; ++i) {
      // The index i is captured by value because the loop changes it while the threads run. The
      // rest is captured by reference and stays alive until the joins below.
      threads.emplace_back([&, i] {
        for (int k = 0; k < 5; ++k) {
          auto r = (i % 2) ? f.read_array_f64("U") : f.read_array_f64_record_or_all("U", 1);
          // Odd threads read the whole field and compare its values; even ones read record 1 and
          // compare its shape, so both kinds of read run side by side on one handle.
          if (r && (i % 2 ? r->values() == want->values() : r->shape() == std::vector<std::size_t>{3, 4, 6})) ++same;
        }
      });
    }
    // Must come before the counter is read and before the vector goes out of scope: destroying a
    // thread that has not been joined ends the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(same.load(), 30) << name;
  }
}

// The error shows the surface every library error shares: a kind and one message().
static_assert(base::ErrorRecord<velloq::Error>);
