/*
 * Pins the exact JSON text that the dump and inventory records turn into. Attributes go through
 * attributes_to_json and the JSON writer, while the two document tests fill a record by hand and
 * compare the whole string from write_dump_metadata or write_inventory. Member order, number form
 * and the presence of optional members are therefore all part of what is checked. No NetCDF file
 * is read, so a failure here points at the records and not at the decoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/writer.hpp"
#include "sk_netcdf/records.hpp"

namespace sk_netcdf {
namespace {

using varlume::NcAttribute;

std::string attrs(std::vector<NcAttribute> a) {
  return json::to_text(attributes_to_json(a), json::Layout::Compact, json::FloatForm::JsonRyu);
}

TEST(Records, AttributesToJson) {
  const double inf = std::numeric_limits<double>::infinity();
  // A list of one value is written as a bare value and longer lists as arrays. Integers of up to
  // 32 bits come out as floating-point numbers, so 5 becomes 5.0.
  EXPECT_EQ(attrs({{"s", std::vector<std::int16_t>{5}}}), R"({"s":5.0})");
  EXPECT_EQ(attrs({{"s", std::vector<std::int16_t>{1, 2}}}), R"({"s":[1.0,2.0]})");
  EXPECT_EQ(attrs({{"b", std::vector<std::int8_t>{-128}}}), R"({"b":-128.0})");
  EXPECT_EQ(attrs({{"u", std::vector<std::uint32_t>{4294967295u}}}), R"({"u":4294967295.0})");
  // 64-bit integers stay integers, because a double cannot hold each of them: 18446744073709551615
  // would round to 18446744073709551616.
  EXPECT_EQ(attrs({{"l", std::vector<std::int64_t>{5}}}), R"({"l":5})");
  EXPECT_EQ(attrs({{"l", std::vector<std::int64_t>{-5, 7}}}), R"({"l":[-5,7]})");
  EXPECT_EQ(attrs({{"u", std::vector<std::uint64_t>{18446744073709551615ull}}}), R"({"u":18446744073709551615})");
  // An empty list keeps its brackets; only a length of exactly one is unwrapped.
  EXPECT_EQ(attrs({{"e", std::vector<double>{}}}), R"({"e":[]})");
  // A float is widened to double before it is printed, which shows the digits of the nearest float
  // to 0.1 and not "0.1".
  EXPECT_EQ(attrs({{"f", std::vector<float>{0.1f}}}), R"({"f":0.10000000149011612})");
  // JSON has no NaN or infinity, so each non-finite value becomes null, also inside an array,
  // where the other elements keep their places.
  EXPECT_EQ(attrs({{"f", std::vector<float>{std::nanf("")}}}), R"({"f":null})");
  EXPECT_EQ(attrs({{"d", std::vector<double>{1.0, inf, 1e30, 1.234e-7}}}), R"({"d":[1.0,null,1e30,1.234e-7]})");
  EXPECT_EQ(attrs({{"t", std::string("a\"b\n")}}), R"({"t":"a\"b\n"})");
  EXPECT_EQ(attrs({{"s", std::vector<std::string>{"one"}}}), R"({"s":"one"})");
  EXPECT_EQ(attrs({{"s", std::vector<std::string>{"a", "b"}}}), R"({"s":["a","b"]})");
  // Sorted by bytes; a later attribute of the same name wins.
  EXPECT_EQ(attrs({{"add_offset", std::vector<double>{1}},
                   {"_FillValue", std::vector<double>{2}},
                   {"Conventions", std::string("CF")},
                   {"units", std::string("m")},
                   {"Units", std::string("M")},
                   {"units", std::string("km")}}),
            R"({"Conventions":"CF","Units":"M","_FillValue":2.0,"add_offset":1.0,"units":"km"})");
}

TEST(Records, DumpMetadataLayout) {
  DumpMetadata m;
  // Leaves the optional members unset: units, times, unit_transform and water_layer_conversion
  // must then be missing from the text, while cf is still written with its count and flag.
  DumpVariableEntry plain;
  plain.name = "x";
  plain.filename = "0000.f64";
  plain.shape = {2};
  plain.dimensions = {"n"};
  plain.dtype = "<f8";
  m.variables.push_back(plain);
  DumpVariableEntry full = plain;
  full.filename = "0001.f64";
  full.units = "hours since 1970-01-01";
  full.times = std::vector<std::string>{"1970-01-01T00:00:00Z"};
  // Filled by position: scale factor, offset, fill value, an unset optional that leaves no member
  // in the text, the missing count and the applied flag.
  full.cf = {0.5, 10.0, -999.0, std::nullopt, 1, true};
  full.unit_transform = UnitTransform{2.0, -1.0};
  // The expected text also holds target_units and water_density_kg_m3, which are not set here;
  // they come from the record or its writer.
  WaterLayerConversionRecord w;
  w.source_units = "kg m-2";
  w.thickness_variable = "DZS";
  w.thickness_units = "cm";
  w.layer_dimension = "soil_layers";
  w.thickness_m = {0.1, 0.3, 0.6, 1.0};
  full.water_layer_conversion = w;
  m.variables.push_back(full);
  EXPECT_EQ(write_dump_metadata(m),
            R"({"schema":"nimbra-sk-netcdf-dump-v1","metadata":{"mode":"strict","dimension_lengths_ambiguous":false},)"
            R"("variables":[{"name":"x","filename":"0000.f64","shape":[2],"dimensions":["n"],"dtype":"<f8",)"
            R"("cf":{"missing_count":0,"applied":false}},)"
            R"({"name":"x","filename":"0001.f64","shape":[2],"dimensions":["n"],"dtype":"<f8",)"
            R"("units":"hours since 1970-01-01","times":["1970-01-01T00:00:00Z"],)"
            R"("cf":{"scale_factor":0.5,"add_offset":10.0,"fill_value":-999.0,"missing_count":1,"applied":true},)"
            R"("unit_transform":[2.0,-1.0],"water_layer_conversion":{"source_units":"kg m-2","target_units":"m3 m-3",)"
            R"("thickness_variable":"DZS","thickness_units":"cm","layer_dimension":"soil_layers",)"
            R"("water_density_kg_m3":1000.0,"thickness_m":[0.1,0.3,0.6,1.0]}}]})");
}

TEST(Records, InventoryLayout) {
  InventoryDocument d;
  d.format = "Nc4";
  // The mode, the strict error and the ambiguity flag, in that order; the error text appears in
  // the output because it is set.
  d.metadata = {"size-inferred", std::string("why"), true};
  d.dimensions = {{"lat", 180, false}, {"time", 0, true}};
  // The same object is pushed twice, and push_back copies it, so the later changes do not reach
  // the first entry. That one keeps empty dimensions and shape, written as [], and has no
  // recovered_dimension_scale member, which the second shows when true.
  InventoryVariable v;
  v.name = "t";
  v.dtype = "F32";
  d.variables.push_back(v);
  v.name = "lat";
  v.dimensions = {"lat"};
  v.shape = {180};
  v.dtype = "Promoted";
  v.recovered_dimension_scale = true;
  d.variables.push_back(v);
  EXPECT_EQ(write_inventory(d),
            R"({"schema":"nimbra-sk-netcdf-inventory-v1","format":"Nc4","metadata":{"mode":"size-inferred",)"
            R"("strict_error":"why","dimension_lengths_ambiguous":true},"dimensions":[{"name":"lat","len":180,)"
            R"("unlimited":false},{"name":"time","len":0,"unlimited":true}],"global_attributes":{},"variables":[)"
            R"({"name":"t","dimensions":[],"shape":[],"dtype":"F32","attributes":{}},)"
            R"({"name":"lat","dimensions":["lat"],"shape":[180],"dtype":"Promoted","attributes":{},)"
            R"("recovered_dimension_scale":true}]})");
}

}  // namespace
}  // namespace sk_netcdf
