// NetCDF selectors, layer picks and coordinate checks against a file made
// by ncgen, with their exact refusal texts.
#include <gtest/gtest.h>

#include "mapped_engine/netcdf/selectors.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Builds small NetCDF-4 files with ncgen from CDL text, opens them with open_netcdf_input and
// compares what the selector, layer, coordinate and grid-mapping functions return with exact
// values and message texts. Most tests share the schema below, so its attributes and data are the
// inputs of the case tables further down, and changing one can change an expected text.
// selector_file makes the file in a TempDir the test owns, named fetches one variable from the
// result, and selector_json turns a literal into a selector. The larger tables flatten success and
// refusal into one string, so a single comparison covers both outcomes.
constexpr const char* kSelectorCdl = R"(netcdf sel {
dimensions:
  lat = 3 ; lon = 4 ; depth = 3 ; twice = 2 ;
variables:
  float t2m(lat, lon) ; t2m:standard_name = "air_temperature" ; t2m:level = 850. ; t2m:grid_mapping = "crs" ;
  float T2M(lat, lon) ; T2M:standard_name = "air_temperature" ; T2M:level = 500. ;
  float soil(depth, lat, lon) ; soil:grid_mapping = "crs: lat lon" ;
  double depth(depth) ; depth:units = "m" ;
  double twice(twice) ; twice:units = "m" ;
  float soil2(twice, lat, lon) ;
  double lat(lat) ; lat:units = "degrees_north" ;
  double lon(lon) ; lon:units = "degrees_east" ;
  double lat_far(lat) ; lat_far:units = "degrees_north" ;
  double lon_far(lon) ; lon_far:units = "degrees_east" ;
  double lon_edge(lon) ; lon_edge:units = "degrees_east" ;
  double lat_m(lat) ; lat_m:units = "m" ; lat_m:standard_name = "latitude" ;
  double rlat(lat) ; rlat:units = "degrees_north" ; rlat:standard_name = "grid_latitude" ;
  double lat_deg(lat) ; lat_deg:units = "degree" ;
  double lat_fill(lat) ; lat_fill:units = "degrees_north" ; lat_fill:_FillValue = -999. ;
  double lat_inf(lat) ;
  int crs ; crs:grid_mapping_name = "latitude_longitude" ;
data:
  depth = 0.05, 0.1, 0.2 ; twice = 0.1, 0.1 ;
  lat = -90, 0, 90 ; lon = 0, 120, 240, 359.75 ;
  lat_far = 0, 45, 90.5 ; lon_far = 0, 120, 240, 360.5 ; lon_edge = -360, 0, 180, 360 ;
  lat_m = 1, 2, 3 ; rlat = 1, 2, 3 ; lat_deg = 1, 2, 3 ; lat_fill = 1, -999, 3 ;
  lat_inf = 1, Infinity, 3 ;
}
)";

// Compiles the CDL to sel.nc inside dir and returns the opened variables. The checks are EXPECT,
// which record a failure without ending the test, so a failed open yields an empty vector. The
// file names are fixed: a test that needs several files gives each its own TempDir.
std::vector<NetcdfSourceVariable> selector_file(const TempDir& dir, const std::string& cdl = kSelectorCdl) {
  const auto text = dir.write("sel.cdl", cdl).string();
  const auto out = (dir.path() / "sel.nc").string();
  // std::system gives 0 only when the shell ran and ncgen succeeded, so a mistake in the CDL is
  // reported here before the open is tried.
  EXPECT_EQ(std::system(("/usr/bin/ncgen -k nc4 -o " + out + " " + text).c_str()), 0);
  auto vars = open_netcdf_input(out);
  EXPECT_TRUE(vars.has_value()) << (vars ? "" : vars.error().message);
  return vars ? std::move(*vars) : std::vector<NetcdfSourceVariable>{};
}

// Returns a reference into vars, so the caller's vector must outlive it and stay unchanged. vars
// must not be empty: an unknown name records a failure and falls back on the first variable.
const NetcdfSourceVariable& named(const std::vector<NetcdfSourceVariable>& vars, const std::string& name) {
  for (const auto& v : vars)
    if (v.name == name) return v;
  ADD_FAILURE() << name;
  return vars.front();
}

// The parse result is dereferenced directly, so text must be valid JSON. It need not be an object:
// the repr_json_value checks pass a bare number, null and an array.
OrderedJson selector_json(const std::string& text) { return *parse_json_document(text); }

TEST(NetcdfSelectors, CandidatesAndRefusals) {
  TempDir dir;
  const auto vars = selector_file(dir);
  // The refusal lists variables in byte order, not file order, so T2M comes before crs and t2m
  // after soil2. The standard_name is added only for variables that declare one. The schema's 17
  // names stay under the limit of forty, so nothing is cut off.
  const std::string listing =
      "  file contains: T2M (standard_name=air_temperature), crs, depth, lat, lat_deg, lat_far, lat_fill, lat_inf, "
      "lat_m (standard_name=latitude), lon, lon_edge, lon_far, rlat (standard_name=grid_latitude), soil, soil2, "
      "t2m (standard_name=air_temperature), twice";
  struct Case {
    std::string selector, want;
  };
  // A name list matches when one entry does, and integer 850 equals the stored 850. attribute.
  // "temp" matches no name, so the standard_name is tried and finds two variables, an ambiguity.
  // One non-string entry voids the whole list: ["t2m",3] selects nothing although t2m exists, and
  // is described as an empty selector. In the last case the attributes are printed in key order, a
  // before z, and the value with an apostrophe switches to double quotes.
  const std::vector<Case> cases = {
      {R"({"name":"t2m"})", "t2m"},
      {R"({"name":["x","t2m"],"standard_name":"air_temperature"})", "t2m"},
      {R"({"standard_name":"air_temperature","attributes":{"level":850}})", "t2m"},
      {R"({"standard_name":"air_temperature","attributes":{"level":true}})",
       "t2m selector resolved 0 NetCDF variables; expected exactly one.\n  mapping asked for: "
       "standard_name='air_temperature' with level=True\n" +
           listing},
      {R"({"name":"temp","standard_name":"air_temperature"})",
       "t2m selector resolved 2 NetCDF variables; expected exactly one.\n  ambiguous, all of: T2M, t2m\n  mapping "
       "asked for: name='temp' or standard_name='air_temperature'\n" +
           listing},
      {R"({"name":["t2m",3]})",
       "t2m selector resolved 0 NetCDF variables; expected exactly one.\n  mapping asked for: <empty selector>\n" +
           listing},
      {R"({"name":["a","b"],"attributes":{"z":2.0,"a":"it's"},"layer_value":850,"layer_dimension":"p"})",
       "t2m selector resolved 0 NetCDF variables; expected exactly one.\n  mapping asked for: name in ['a', 'b'] "
       "with a=\"it's\", z=2.0 at p=850 \n" +
           listing},
  };
  for (const auto& c : cases) {
    auto r = select_unique_variable(vars, selector_json(c.selector), "t2m");
    EXPECT_EQ(r ? (*r)->name : r.error().message, c.want) << c.selector;
    if (!r) {
      EXPECT_EQ(r.error().class_text, "selector_unmatched");
    }
  }
  // basis records which path produced the candidate, the name or the standard_name fallback.
  const auto by_name = find_selector_candidates(vars, selector_json(R"({"name":"t2m"})"));
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_EQ(by_name[0].basis, "name");
  const auto by_standard = find_selector_candidates(vars, selector_json(R"({"standard_name":"air_temperature"})"));
  ASSERT_EQ(by_standard.size(), 2u);
  EXPECT_EQ(by_standard[0].basis, "standard_name");
  // Values are printed in Python's style. 2.0 keeps its decimal point and so stays distinct from
  // 2, while null and an array both print as None.
  EXPECT_EQ(repr_json_value(selector_json("2.0")), "2.0");
  EXPECT_EQ(repr_json_value(selector_json("2")), "2");
  EXPECT_EQ(repr_json_value(selector_json("null")), "None");
  EXPECT_EQ(repr_json_value(selector_json("[1]")), "None");
}

TEST(NetcdfSelectors, NameMatchesAndLabels) {
  TempDir dir;
  const auto vars = selector_file(dir);
  const auto any = selector_json("{}");
  // A name accepted twice still selects its variable once; no names select nothing.
  const std::vector<std::string> twice = {"t2m", "T2M", "t2m"};
  const auto by_name = variables_matched_by_name(vars, twice, any);
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name[0]->name, "t2m");
  EXPECT_EQ(by_name[1]->name, "T2M");
  EXPECT_TRUE(variables_matched_by_name(vars, {}, any).empty());
  // Attributes narrow the name matches instead of replacing them: the names accept both variables,
  // and level 500 drops t2m, whose level is 850.
  const auto level500 = variables_matched_by_name(vars, twice, selector_json(R"({"attributes":{"level":500}})"));
  ASSERT_EQ(level500.size(), 1u);
  EXPECT_EQ(level500[0]->name, "T2M");
  const auto candidates = name_match_candidates(by_name);
  ASSERT_EQ(candidates.size(), 2u);
  // This compares pointers: the candidate must refer to the very variable by_name found, not to an
  // equal copy. Both point into vars, which has to stay alive.
  EXPECT_EQ(candidates[1].variable, by_name[1]);
  EXPECT_EQ(candidates[1].basis, "name");
  // The name path wins over the standard_name fallback; neither gives none.
  const auto both = find_selector_candidates(vars, selector_json(R"({"name":"soil","standard_name":"air_temperature"})"));
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].variable->name, "soil");
  EXPECT_TRUE(find_selector_candidates(vars, selector_json(R"({"name":"nope","standard_name":3})")).empty());
  // Labels keep a path holding a colon as it is.
  EXPECT_EQ(variable_source_labels("a:b/in.nc", by_name), (std::vector<std::string>{"a:b/in.nc:t2m", "a:b/in.nc:T2M"}));
  // Only the exact name "latitude_longitude" is left out of the inventory.
  const std::map<std::string, std::vector<std::string>> inventory = {
      {"Latitude_Longitude", {"a"}}, {"lambert_conformal_conic", {"b"}}, {"latitude_longitude", {"c"}},
      {"latitude_longitude ", {"d"}}};
  std::vector<std::string> others;
  // Each entry points at a key of inventory, so inventory must outlive the result. A std::map
  // iterates in byte order, which puts the capital L first and the name with the trailing space
  // last.
  for (const auto& [name, users] : mappings_other_than_latitude_longitude(inventory)) others.push_back(*name);
  EXPECT_EQ(others, (std::vector<std::string>{"Latitude_Longitude", "lambert_conformal_conic", "latitude_longitude "}));
}

TEST(NetcdfSelectors, NameAndAxisTests) {
  TempDir dir;
  const auto vars = selector_file(dir);
  const auto both = variables_matched_by_standard_name(vars, "air_temperature", selector_json("{}"));
  ASSERT_EQ(both.size(), 2u);
  // The comparison is exact: a trailing space or a capital letter is enough to fail, with no
  // trimming or case folding.
  EXPECT_FALSE(variable_matches_standard_name(named(vars, "t2m"), "air_temperature ", selector_json("{}")));
  EXPECT_FALSE(variable_matches_standard_name(named(vars, "t2m"), "Air_temperature", selector_json("{}")));
  const auto level500 = selector_json(R"({"attributes":{"level":500}})");
  EXPECT_FALSE(variable_matches_standard_name(named(vars, "t2m"), "air_temperature", level500));
  EXPECT_TRUE(variable_matches_standard_name(named(vars, "T2M"), "air_temperature", level500));
  EXPECT_FALSE(variable_matches_standard_name(named(vars, "soil"), "air_temperature", selector_json("{}")));
  // "time" appears twice to show that the position is that of the first match, 1 and not 4, while
  // spatial_axis_names drops both along with "member". Matching is case-sensitive, so "Time" and
  // "TIME" do not count as a time axis.
  const std::vector<std::string> axes = {"member", "time", "y", "x", "time"};
  EXPECT_EQ(time_axis_position(axes), std::optional<std::size_t>(1));
  EXPECT_EQ(member_axis_position(axes), std::optional<std::size_t>(0));
  EXPECT_EQ(spatial_axis_names(axes), (std::vector<std::string>{"y", "x"}));
  EXPECT_FALSE(axes_include_time(std::vector<std::string>{"Time", "TIME"}));
}

TEST(NetcdfSelectors, ManyVariablesAreListedUpToForty) {
  std::string cdl = "netcdf many {\ndimensions:\n x = 1 ;\nvariables:\n";
  // Starting at 100 gives the names equal width, so text order equals numeric order; with v0 to
  // v44, v10 would sort before v2. The names run from v100 to v144, and the first forty end at
  // v139, where the expected text stops and gives the total of 45.
  for (int i = 0; i < 45; ++i) cdl += " float v" + std::to_string(100 + i) + "(x) ;\n";
  cdl += "}\n";
  TempDir dir;
  const auto vars = selector_file(dir, cdl);
  auto r = select_unique_variable(vars, selector_json(R"({"name":"none"})"), "f");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.ends_with("v137, v138, v139, ... (45 total)")) << r.error().message;
}

TEST(NetcdfSelectors, LayerPicks) {
  TempDir dir;
  const auto vars = selector_file(dir);
  const auto& soil = named(vars, "soil");
  const auto& soil2 = named(vars, "soil2");
  struct Case {
    const NetcdfSourceVariable* variable;
    std::string selector, want;
  };
  // The success text "0 1" is the dimension's position in the variable followed by the index along
  // it: depth is soil's first dimension, and 0.1 is entry 1 of 0.05, 0.1, 0.2. The refusals also
  // fix an order of checks, because several selectors break more than one rule: the value's type
  // comes first, then the presence of layer_dimension, then whether the variable uses it, then
  // layer_units. soil2's coordinate holds 0.1 twice, so the value cannot pick one layer.
  const std::vector<Case> cases = {
      {&soil, R"({"name":"soil"})", "none"},
      {&soil, R"({"layer_value":null})", "none"},
      {&soil, R"({"layer_value":0.1,"layer_dimension":"depth","layer_units":"m"})", "0 1"},
      {&soil, R"({"layer_value":"0.1"})", "mapping_invalid: fields.sm selector layer_value must be a number"},
      {&soil, R"({"layer_value":0.1})", "mapping_invalid: fields.sm selector layer_value needs a layer_dimension"},
      {&soil, R"({"layer_value":0.1,"layer_dimension":"level"})",
       "frame_invalid: sm selector addresses layer dimension 'level', which variable 'soil' does not use (it uses "
       "['depth', 'lat', 'lon'])"},
      {&soil, R"({"layer_value":0.1,"layer_dimension":"lat"})",
       "mapping_invalid: fields.sm selector layer_value needs layer_units"},
      {&soil, R"({"layer_value":0.1,"layer_dimension":"depth","layer_units":"cm"})",
       "mapping_invalid: sm layer coordinate units 'm' differ from mapping 'cm'"},
      {&soil2, R"({"layer_value":0.1,"layer_dimension":"twice","layer_units":"m"})",
       "frame_invalid: sm selector layer_value=0.1 matches 2 entries of 'twice' ([0.1, 0.1]); expected exactly one"},
  };
  for (const auto& c : cases) {
    // The result has three states: an error, a success holding no value when the selector asks for
    // no layer, and a success holding the pair. Hence the two tests before the pair is read.
    auto r = resolve_layer_index(vars, *c.variable, selector_json(c.selector), "sm");
    std::string got;
    if (!r)
      got = r.error().class_text + ": " + r.error().message;
    else if (!*r)
      got = "none";
    else
      got = std::to_string((*r)->first) + " " + std::to_string((*r)->second);
    EXPECT_EQ(got, c.want) << c.selector;
  }
}

TEST(NetcdfCoordinates, ChecksAndTexts) {
  TempDir dir;
  const auto vars = selector_file(dir);
  struct Case {
    std::string name, role;
    // With nullopt the mapping declares no units and none are compared; lon passes that way with
    // its own degrees_east.
    std::optional<std::string> units;
    std::string want;
  };
  const std::string confirm_tail =
      " in degrees. Declare CF units 'degrees_north' (or one of ['degreeN', 'degree_N', "
      "'degree_north', 'degreesN', 'degrees_N', 'degrees_north']) or "
      "standard_name='latitude' on that variable.";
  // The range limits are inclusive: latitudes of -90 and 90 and longitudes of -360 and 360 pass,
  // while 90.5 and 360.5 are refused. A standard_name outweighs units both ways: lat_m passes as
  // "latitude" despite units of m, and rlat fails as "grid_latitude" despite degrees_north. Plain
  // "degree" names no axis, so lat_deg is refused. The last case shows that units are compared
  // before finiteness: lat_inf holds an infinity, yet the units are what gets reported.
  const std::vector<Case> cases = {
      {"lat", "latitude", "degrees_north", ""},
      {"lon", "longitude", std::nullopt, ""},
      {"lon_edge", "longitude", std::nullopt, ""},
      {"lat_m", "latitude", std::nullopt, ""},
      {"lat_far", "latitude", std::nullopt,
       "frame_invalid: latitude coordinate reaches 90.5, outside the valid geographic latitude range +/-90 degrees; "
       "the source grid is not a regular latitude/longitude grid."},
      {"lon_far", "longitude", std::nullopt,
       "frame_invalid: longitude coordinate reaches 360.5, outside the valid geographic longitude range +/-360 "
       "degrees; the source grid is not a regular latitude/longitude grid."},
      {"rlat", "latitude", std::nullopt,
       "frame_invalid: latitude selector resolved NetCDF variable 'rlat' whose CF standard_name is 'grid_latitude'; "
       "that is a projection axis, not geographic latitude. Projected source grids are unsupported: regrid the "
       "source to a regular latitude/longitude grid, or supply 1-D geographic coordinate variables with units "
       "'degrees_north'."},
      {"lat_deg", "latitude", std::nullopt,
       "frame_invalid: latitude selector resolved NetCDF variable 'lat_deg' with units='degree' and "
       "standard_name=None; SK-DUV cannot confirm it holds geographic latitude" +
           confirm_tail},
      {"lat_fill", "latitude", std::nullopt, "frame_invalid: latitude coordinate contains missing values"},
      {"lat_inf", "latitude", std::nullopt, "frame_invalid: latitude coordinate must be finite non-empty 1-D"},
      {"soil", "latitude", std::nullopt, "frame_invalid: latitude coordinate must be finite non-empty 1-D"},
      {"lat_inf", "vertical", "hPa", "mapping_invalid: vertical units None differ from mapping 'hPa'"},
  };
  for (const auto& c : cases) {
    const auto& v = named(vars, c.name);
    auto values = read_coordinate_values(v, c.units, c.role);
    std::string got;
    // The geographic check needs the values, so it runs only after a successful read. got stays
    // empty when both steps pass, which is what an empty want stands for.
    if (!values)
      got = values.error().class_text + ": " + values.error().message;
    else if (auto ok = check_geographic_coordinate(v, *values, c.role); !ok)
      got = ok.error().class_text + ": " + ok.error().message;
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(coordinate_dimension_name(named(vars, "lat"), "latitude").value(), "lat");
  EXPECT_EQ(coordinate_dimension_name(named(vars, "soil"), "vertical").error().message,
            "vertical coordinate variable 'soil' must have exactly one dimension");
  // crs names latitude_longitude: the file passes.
  EXPECT_TRUE(check_grid_mappings(vars, "in.nc").has_value());
  // The general format keeps six significant digits and turns to an exponent for very small or
  // large numbers, so 1234567 is rounded to 1.23457e+06.
  EXPECT_EQ(format_general_number(0.00001), "1e-05");
  EXPECT_EQ(format_general_number(1234567), "1.23457e+06");
  EXPECT_EQ(format_general_number(91.25), "91.25");
  EXPECT_EQ(format_compact_number(3.0), "3");
  EXPECT_EQ(format_compact_number(0.5), "0.5");
  EXPECT_EQ(coordinate_arrays_sha256(std::vector<std::vector<double>>{{}}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::vector<double> one = {1.0, 2.0};
  // The digest covers the raw bytes of the arrays one after another, with no lengths or
  // separators. Two arrays of one double each therefore hash like the 16 contiguous bytes of {1.0,
  // 2.0}.
  EXPECT_EQ(coordinate_arrays_sha256(std::vector<std::vector<double>>{{1.0}, {2.0}}),
            base_sha_of(std::string(reinterpret_cast<const char*>(one.data()), 16)));
}

TEST(NetcdfCoordinates, GridMappingsAndDeclaredLevels) {
  const std::string head = "netcdf gm {\ndimensions:\n x = 1 ;\nvariables:\n";
  // A mapping name with no variable behind it is reported as unresolved, in double quotes because
  // the text itself holds apostrophes. The blank attribute on u counts as no mapping, so only t is
  // listed as a user. The last case is refused although nothing refers to m, and then the "used
  // by" part is left out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" float t(x) ; t:grid_mapping = \"lcc\" ;\n int lcc ; lcc:grid_mapping_name = \"lambert_conformal_conic\" ;\n",
       "in.nc declares CF grid mapping(s) 'lambert_conformal_conic' (used by t)"},
      {" float t(x) ; t:grid_mapping = \"nowhere\" ;\n float u(x) ; u:grid_mapping = \"  \" ;\n",
       "in.nc declares CF grid mapping(s) \"<unresolved 'nowhere'>\" (used by t)"},
      {" int m ; m:grid_mapping_name = \"rotated_latitude_longitude\" ;\n",
       "in.nc declares CF grid mapping(s) 'rotated_latitude_longitude'"},
  };
  const std::string tail =
      ". SK-DUV mapped NetCDF input supports only regular latitude/longitude grids "
      "(grid_mapping_name='latitude_longitude' or no grid mapping at all). Regrid the source to a regular "
      "latitude/longitude grid before mapping it.";
  for (const auto& [body, want] : cases) {
    TempDir dir;
    const auto vars = selector_file(dir, head + body + "}\n");
    // "in.nc" is only the label used in the messages; the variables come from sel.nc.
    auto r = check_grid_mappings(vars, "in.nc");
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error().message, want + tail);
  }
  const std::vector<double> file = {1000, 850, 700, 500};
  auto picked = match_declared_vertical_levels(std::vector<double>{850, 500}, file, "in.nc");
  ASSERT_TRUE(picked.has_value());
  // The outer layer is the error result and the inner one an optional list of file indexes: 850
  // and 500 sit at positions 1 and 3. When the declared levels equal the file's, the call succeeds
  // with an empty optional, as the next check shows.
  EXPECT_EQ(**picked, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_FALSE(match_declared_vertical_levels(file, file, "in.nc")->has_value());
  // A level the file offers twice is refused, since either index could be meant.
  auto twice = match_declared_vertical_levels(std::vector<double>{850}, std::vector<double>{850, 850}, "in.nc");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message,
            "in.nc offers vertical levels [850.0, 850.0], in which the mapping's declared level 850.0 appears 2 times; "
            "every declared level must appear exactly once (declared: [850.0])");
}

}  // namespace
}  // namespace mapped_engine
