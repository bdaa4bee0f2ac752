#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "json/value.hpp"
#include "sk_netcdf/files.hpp"

namespace sk_netcdf {
namespace {

namespace fs = std::filesystem;

std::string fixture(std::string_view name) { return std::string(TESSOR_TEST_DATA_DIR) + "/" + std::string(name); }

std::string slurp(const fs::path& p) {
  auto t = base::fs::read_bounded_text(p, 64u << 20);
  return t ? *t : std::string("<unreadable>");
}

std::vector<double> read_f64(const fs::path& p) {
  const std::string bytes = slurp(p);
  std::vector<double> out(bytes.size() / 8);
  std::memcpy(out.data(), bytes.data(), out.size() * 8);
  return out;
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("sk_netcdf_files_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// ---- program ------------------------------------------------------------------

struct Run {
  int status = 0;
  std::string out;
  std::string err;
};

Run run_program(const std::string& args, const fs::path& scratch) {
  const std::string out = (scratch / "stdout").string();
  const std::string err = (scratch / "stderr").string();
  const int rc = std::system((std::string(SK_NETCDF_EXE) + " " + args + " >" + out + " 2>" + err).c_str());
  return {WEXITSTATUS(rc), slurp(out), slurp(err)};
}

using ProgramTest = TempDir;

TEST_F(ProgramTest, UsageAbiAndRefusals) {
  auto none = run_program("", dir);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.size(), 987u);
  auto abi = run_program("--abi", dir);
  EXPECT_EQ(abi.status, 0);
  EXPECT_EQ(abi.out, abi_line());
  auto help = run_program("-h x y", dir);
  EXPECT_EQ(help.status, 0);
  // The usage text first, unchanged, then the manual's name.
  EXPECT_EQ(help.out, std::string(usage_text()) + "\nManual: docs/sk_netcdf.md\n");
  auto bad = run_program("dump --unit-scale=0 a b c", dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "sk_netcdf: unit transform must have a finite nonzero scale and finite offset\n");
  auto missing = run_program("inventory " + (dir / "nope.nc").string(), dir);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("sk_netcdf: cannot open " + (dir / "nope.nc").string() + ": NetCDF read error: "))
      << missing.err;
  auto inv = run_program("inventory " + fixture("inventory_classic.nc"), dir);
  EXPECT_EQ(inv.status, 0);
  EXPECT_EQ(std::count(inv.out.begin(), inv.out.end(), '\n'), 1);
  EXPECT_TRUE(inv.out.ends_with("}\n"));
}

// A file that cannot be opened is named once, by the command; the reader's
// I/O error after it is the system's text alone.
TEST_F(ProgramTest, UnopenableFilesNameThePathOnce) {
  fs::create_directories(dir / "folder.nc");
  std::ofstream(dir / "afile") << "x";
  const struct {
    fs::path file;
    int code;
  } cases[] = {{dir / "nope.nc", ENOENT}, {dir / "folder.nc", EISDIR}, {dir / "afile" / "x.nc", ENOTDIR}};
  for (const auto& c : cases) {
    for (const std::string command : {"inventory ", "dump "}) {
      SCOPED_TRACE(command + c.file.string());
      const std::string tail = command == "dump " ? " " + (dir / "out").string() + " v" : "";
      auto r = run_program(command + c.file.string() + tail, dir);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      const std::string head = "sk_netcdf: cannot open " + c.file.string() + ": NetCDF read error: I/O error: ";
      EXPECT_TRUE(r.err.starts_with(head)) << r.err;
      EXPECT_TRUE(r.err.ends_with(" (os error " + std::to_string(c.code) + ")\n")) << r.err;
      EXPECT_EQ(r.err, head + base::fs::os_error_text(c.code) + "\n");
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

// ---- inventory ----------------------------------------------------------------

struct NcdumpHeader {
  std::vector<std::tuple<std::string, std::uint64_t, bool>> dimensions;
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> variables;  // type, dims
  std::map<std::string, std::set<std::string>> attributes;                            // "" for global
};

bool has_blank(std::string_view s) { return s.find_first_of(" \t\n\v\f\r") != std::string_view::npos; }

bool is_word(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "\tNAME = 4 ;" or "\tNAME = UNLIMITED ; // (2 currently)".
bool parse_dimension_line(std::string_view line, NcdumpHeader& h) {
  if (!line.starts_with('\t')) return false;
  line.remove_prefix(1);
  const auto eq = line.find(" = ");
  if (eq == std::string_view::npos || eq == 0 || has_blank(line.substr(0, eq))) return false;
  const std::string name(line.substr(0, eq));
  std::string_view rest = line.substr(eq + 3);
  constexpr std::string_view kUnlimited = "UNLIMITED ; // (";
  constexpr std::string_view kCurrently = " currently)";
  if (rest.starts_with(kUnlimited) && rest.ends_with(kCurrently)) {
    rest = rest.substr(kUnlimited.size(), rest.size() - kUnlimited.size() - kCurrently.size());
    if (!is_digits(rest)) return false;
    h.dimensions.emplace_back(name, std::stoull(std::string(rest)), true);
    return true;
  }
  if (!rest.ends_with(" ;") || !is_digits(rest.substr(0, rest.size() - 2))) return false;
  h.dimensions.emplace_back(name, std::stoull(std::string(rest.substr(0, rest.size() - 2))), false);
  return true;
}

// "\t\t[type ]VAR:NAME = ..." (VAR empty for a global attribute).
bool parse_attribute_line(std::string_view line, NcdumpHeader& h) {
  if (!line.starts_with("\t\t")) return false;
  line.remove_prefix(2);
  const auto eq = line.find(" = ");
  if (eq == std::string_view::npos) return false;
  std::string_view lhs = line.substr(0, eq);
  if (const auto space = lhs.find(' '); space != std::string_view::npos) {
    if (!is_word(lhs.substr(0, space))) return false;
    lhs.remove_prefix(space + 1);
  }
  const auto colon = lhs.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == lhs.size() || has_blank(lhs)) return false;
  h.attributes[std::string(lhs.substr(0, colon))].insert(std::string(lhs.substr(colon + 1)));
  return true;
}

// "\tTYPE NAME ;" or "\tTYPE NAME(DIM, DIM) ;".
bool parse_variable_line(std::string_view line, NcdumpHeader& h) {
  if (!line.starts_with('\t') || !line.ends_with(" ;")) return false;
  line = line.substr(1, line.size() - 3);
  const auto space = line.find(' ');
  if (space == std::string_view::npos || !is_word(line.substr(0, space))) return false;
  std::string_view name = line.substr(space + 1);
  std::vector<std::string> dims;
  if (const auto open = name.find('('); open != std::string_view::npos && name.ends_with(')')) {
    const std::string_view list = name.substr(open + 1, name.size() - open - 2);
    name = name.substr(0, open);
    std::size_t start = 0;
    while (!list.empty() && start <= list.size()) {
      const auto comma = list.find(", ", start);
      dims.emplace_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 2;
    }
  }
  if (name.empty() || has_blank(name)) return false;
  h.variables[std::string(name)] = {std::string(line.substr(0, space)), dims};
  return true;
}

NcdumpHeader parse_ncdump(const std::string& text) {
  NcdumpHeader h;
  std::istringstream in(text);
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    if (line == "dimensions:" || line == "variables:") {
      section = line;
      continue;
    }
    if (section == "dimensions:") {
      (void)parse_dimension_line(line, h);
    } else if (section == "variables:") {
      (void)(parse_attribute_line(line, h) || parse_variable_line(line, h));
    }
  }
  return h;
}

const std::map<std::string, std::string> kTypeNames = {
    {"byte", "I8"},  {"char", "Char"},  {"short", "I16"}, {"int", "I32"},   {"float", "F32"},  {"double", "F64"},
    {"ubyte", "U8"}, {"ushort", "U16"}, {"uint", "U32"},  {"int64", "I64"}, {"uint64", "U64"}, {"string", "String"}};

std::set<std::string> keys(const json::Value& object) {
  std::set<std::string> out;
  for (const auto& [k, v] : *object.as_object()) out.insert(k);
  return out;
}

TEST(Inventory, MatchesNcdumpHeaderInEveryFormat) {
  const std::pair<const char*, const char*> files[] = {{"inventory_classic.nc", "Classic"},
                                                       {"inventory_offset64.nc", "Offset64"},
                                                       {"inventory_cdf5.nc", "Cdf5"},
                                                       {"inventory_nc4.nc", "Nc4"},
                                                       {"inventory_nc4classic.nc", "Nc4Classic"}};
  for (auto [file, format] : files) {
    SCOPED_TRACE(file);
    std::string out;
    ASSERT_FALSE(run_netcdf_inventory(fixture(file), out).has_value());
    ASSERT_TRUE(out.ends_with("\n"));
    auto doc = json::parse_value(out.substr(0, out.size() - 1));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(*doc->find("schema")->as_string(), "nimbra-sk-netcdf-inventory-v1");
    EXPECT_EQ(*doc->find("format")->as_string(), format);
    EXPECT_EQ(*doc->find("metadata")->find("mode")->as_string(), "strict");
    const auto header = parse_ncdump(command_output("ncdump -h " + fixture(file)));
    ASSERT_FALSE(header.dimensions.empty());

    const auto& dims = *doc->find("dimensions")->as_array();
    ASSERT_EQ(dims.size(), header.dimensions.size());
    for (std::size_t i = 0; i < dims.size(); ++i) {
      EXPECT_EQ(*dims[i].find("name")->as_string(), std::get<0>(header.dimensions[i]));
      EXPECT_EQ(*dims[i].find("len")->as_u64(), std::get<1>(header.dimensions[i]));
      EXPECT_EQ(*dims[i].find("unlimited")->as_bool(), std::get<2>(header.dimensions[i]));
    }
    EXPECT_EQ(keys(*doc->find("global_attributes")), header.attributes.at(""));

    const auto& vars = *doc->find("variables")->as_array();
    EXPECT_EQ(vars.size(), header.variables.size());
    for (const auto& v : vars) {
      const std::string name = *v.find("name")->as_string();
      SCOPED_TRACE(name);
      ASSERT_TRUE(header.variables.contains(name));
      const auto& [type, vdims] = header.variables.at(name);
      std::vector<std::string> ours;
      for (const auto& d : *v.find("dimensions")->as_array()) ours.push_back(*d.as_string());
      EXPECT_EQ(ours, vdims);
      if (v.find("recovered_dimension_scale")) {
        EXPECT_EQ(*v.find("dtype")->as_string(), "Promoted");
      } else {
        EXPECT_EQ(*v.find("dtype")->as_string(), kTypeNames.at(type));
        const auto it = header.attributes.find(name);
        EXPECT_EQ(keys(*v.find("attributes")), it == header.attributes.end() ? std::set<std::string>{} : it->second);
      }
    }
  }
}

// Hostile and unusual HDF5 files: a variable with an attribute of a
// committed datatype is listed with it; a variable whose dense attribute
// heap is damaged fails the listing with that error.
TEST(Inventory, CommittedAttributeTypesAndDamagedMembers) {
  const fs::path dir = "/work/shared/fuzz/2026-12-29";
  if (!fs::exists(dir / "committed_type_attribute.h5")) GTEST_SKIP() << dir << " is absent";
  std::string out;
  ASSERT_FALSE(run_netcdf_inventory((dir / "committed_type_attribute.h5").string(), out).has_value());
  EXPECT_NE(out.find(R"("variables":[{"name":"x","dimensions":["dim_3"],"shape":[3],"dtype":"F64",)"
                     R"("attributes":{"a":1.0}}])"),
            std::string::npos)
      << out;
  std::string damaged;
  auto error = run_netcdf_inventory((dir / "dense_attr_bad_heap_header.h5").string(), damaged);
  ASSERT_TRUE(error.has_value()) << damaged;
  EXPECT_NE(error->find("/x: invalid fractal heap signature"), std::string::npos) << *error;
}

TEST(Inventory, AttributeValuesAndCoordinateVariables) {
  std::string out;
  ASSERT_FALSE(run_netcdf_inventory(fixture("inventory_nc4.nc"), out).has_value());
  EXPECT_NE(out.find(R"("global_attributes":{"Conventions":"CF-1.8","doubles":[1.5,null,1e30],)"
                     R"("one_float":0.10000000149011612,"shorts":[1.0,2.0],"title":"inventory fixture"})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("attributes":{"names":"one","pair":["a","b"]})"), std::string::npos);
  EXPECT_NE(out.find(R"("attributes":{"note":-5})"), std::string::npos);
  EXPECT_NE(out.find(R"("valid_max":18446744073709551615)"), std::string::npos);
  // The coordinate variable (an HDF5 dimension scale with data) is no NetCDF
  // variable: it is brought back from the HDF5 root group, last.
  EXPECT_TRUE(out.ends_with(R"({"name":"x","dimensions":["x"],"shape":[5],"dtype":"Promoted",)"
                            R"("attributes":{"axis":"X","units":"km"},"recovered_dimension_scale":true}]}
)")) << out;
  EXPECT_EQ(out.find(R"("name":"x","dimensions":["x"],"shape":[5],"dtype":"F32")"), std::string::npos);
}

// Coordinate variables written by netCDF4-python: lat of one axis (180) named
// lat, and a CF time axis. Both come back after the NetCDF variables, with at
// most the five text attributes.
TEST(Inventory, RecoveredCoordinateVariables) {
  std::string out;
  ASSERT_FALSE(run_netcdf_inventory(fixture("coordinates.nc"), out).has_value());
  EXPECT_EQ(out,
            R"({"schema":"nimbra-sk-netcdf-inventory-v1","format":"Nc4",)"
            R"("metadata":{"mode":"strict","dimension_lengths_ambiguous":false},)"
            R"("dimensions":[{"name":"time","len":3,"unlimited":true},{"name":"lat","len":180,"unlimited":false}],)"
            R"("global_attributes":{},"variables":[)"
            R"({"name":"t2","dimensions":["time","lat"],"shape":[3,180],"dtype":"F32","attributes":{"units":"K"}},)"
            R"({"name":"lat","dimensions":["lat"],"shape":[180],"dtype":"Promoted",)"
            R"("attributes":{"axis":"Y","standard_name":"latitude","units":"degrees_north"},)"
            R"("recovered_dimension_scale":true},)"
            R"({"name":"time","dimensions":["time"],"shape":[3],"dtype":"Promoted",)"
            R"("attributes":{"calendar":"360_day","units":"days since 2001-02-28 00:00:00"},)"
            R"("recovered_dimension_scale":true}]})"
            "\n");
}

// Each distinct reason is given once: both attempts' reasons when they
// differ, the one reason when both attempts give the same text.
TEST(Inventory, OpenFailuresNameBothAttempts) {
  const std::string limit = " has length 30000000; supported maximum is 25000000";
  const struct {
    std::string file, verb, reasons;
  } cases[] = {
      // Different texts: the strict open refuses the dataset, the
      // size-inferred listing its inferred dimension.
      {"wide_dimension.h5", "cannot read ",
       "NetCDF read error: invalid data: dataset 'wide' is missing required DIMENSION_LIST metadata (and "
       "size-inferred metadata also failed: dimension dim_30000000" +
           limit + ")"},
      // Same texts: both listings fail on the classic dimension.
      {"big_dimension.nc", "cannot read ", "dimension big" + limit},
      // Same texts: neither open recognises the file.
      {"not_netcdf.nc", "cannot open ", "NetCDF read error: invalid NetCDF magic bytes"},
  };
  for (const auto& c : cases) {
    std::string out;
    const std::string file = fixture(c.file);
    EXPECT_EQ(run_netcdf_inventory(file, out), c.verb + file + ": " + c.reasons) << c.file;
    EXPECT_EQ(out, "") << c.file;
    const auto opened = open_netcdf_metadata(file);
    ASSERT_FALSE(opened.has_value()) << c.file;
    EXPECT_EQ(opened.error(), run_netcdf_inventory(file, out)) << c.file;
  }
  std::string out;
  const std::string junk = fixture("not_netcdf.nc");
  DumpOptions o;
  o.file = junk;
  o.output_dir = "/nonexistent/never/created";
  o.variables = {"v"};
  EXPECT_EQ(run_netcdf_dump(o), run_netcdf_inventory(junk, out));
  EXPECT_FALSE(fs::exists(o.output_dir));
}

using Refusals = TempDir;

// A file cut short of the end its superblock declares is refused as the
// other readers of these files refuse it, and a FIFO at once, without
// waiting for a writer.
TEST_F(Refusals, FilesCutShortAndFilesThatAreNotRegular) {
  const std::string whole = slurp(fixture("inventory_nc4.nc"));
  ASSERT_GT(whole.size(), 1000U);
  const fs::path cut = dir / "cut.nc";
  {
    std::ofstream o(cut, std::ios::binary);
    o.write(whole.data(), static_cast<std::streamsize>(whole.size() * 3 / 4));
  }
  std::string out;
  EXPECT_EQ(run_netcdf_inventory(cut.string(), out),
            "cannot open " + cut.string() +
                ": NetCDF read error: HDF5 error: invalid data: file is truncated: it holds " +
                std::to_string(whole.size() * 3 / 4) + " bytes, but its superblock's end-of-file address is " +
                std::to_string(whole.size()));
  EXPECT_EQ(out, "");

  const fs::path fifo = dir / "fifo.nc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that comes and goes while a reader is there, so that a reader
  // that waits on the FIFO is let go (and reads an empty stream).
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto refusal = run_netcdf_inventory(fifo.string(), out);
  done = true;
  writer.join();
  EXPECT_EQ(refusal, "cannot open " + fifo.string() + ": NetCDF read error: I/O error: not a regular file");
  EXPECT_EQ(out, "");
}

// Fixed-point datatypes whose bits lie outside their elements (precision 0,
// or offset + precision past the size): only those variables are refused;
// the file lists and its intact variable dumps.
TEST_F(Refusals, DamagedFixedPointVariablesAloneAreRefused) {
  const fs::path file = "/work/shared/fuzz/2026-12-29/nbit_prec0.h5";
  if (!fs::exists(file)) GTEST_SKIP() << file << " is absent";
  std::string out;
  ASSERT_FALSE(run_netcdf_inventory(file.string(), out).has_value());
  EXPECT_NE(out.find(R"({"name":"x",)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"name":"i32_p13_o3_plain",)"), std::string::npos) << out;
  DumpOptions o;
  o.file = file.string();
  o.output_dir = (dir / "x").string();
  o.variables = {"x"};
  o.mask = false;
  o.unpack = false;
  ASSERT_FALSE(run_netcdf_dump(o).has_value());
  o.output_dir = (dir / "damaged").string();
  o.variables = {"i32_p13_o3_plain"};
  const auto refusal = run_netcdf_dump(o);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("/i32_p13_o3_plain: invalid data: fixed-point datatype of 4 bytes has bit offset 3 and "
                          "precision 0"),
            std::string::npos)
      << *refusal;
}

// Damaged datatypes of the HDF5 reader's hostile files: the file lists
// every variable and its intact variables dump; a variable whose datatype
// cannot be read, or is of no size the reader supports, is refused with
// what is wrong.
TEST_F(Refusals, VariablesOfUnreadableDatatypesAloneAreRefused) {
  const struct {
    const char* file;
    const char* name;
    const char* dtype;
    std::string refusal;  // empty: the variable dumps
  } cases[] = {
      {"datatype_v0.h5", "v0", "F32", "/v0: invalid data: unsupported datatype version: 0"},
      {"datatype_v0.h5", "a", "I32", ""},
      {"datatype_v0.h5", "x", "I16", ""},
      {"fixed_point_bits.h5", "prec0", "I32",
       "/prec0: invalid data: fixed-point datatype of 4 bytes has bit offset 3 and precision 0"},
      {"fixed_point_bits.h5", "x", "F64", ""},
      // Numbers of 260 and 65540 bytes (the low bytes of those sizes say 4):
      // no NetCDF-4 type, so listed as datasets the NetCDF layer does not
      // report.
      {"datatype_size.h5", "i260", "Promoted", "unsupported HDF5 integer size 260 for NetCDF-4"},
      {"datatype_size.h5", "u65540", "Promoted", "unsupported HDF5 integer size 65540 for NetCDF-4"},
      {"datatype_size.h5", "f260", "Promoted", "unsupported HDF5 float size 260 for NetCDF-4"},
      {"datatype_size.h5", "x", "F64", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.name);
    const std::string file = (fs::path(TESSOR_SOURCE_DIR) / "libs/hdf5/tests/data/hostile" / c.file).string();
    std::string out;
    auto listed = run_netcdf_inventory(file, out);
    ASSERT_FALSE(listed.has_value()) << *listed;
    auto doc = json::parse_value(out.substr(0, out.size() - 1));
    ASSERT_TRUE(doc.has_value()) << out;
    const json::Value* variable = nullptr;
    for (const auto& v : *doc->find("variables")->as_array()) {
      if (*v.find("name")->as_string() == c.name) variable = &v;
    }
    ASSERT_NE(variable, nullptr) << out;
    EXPECT_EQ(*variable->find("dtype")->as_string(), c.dtype);
    DumpOptions o;
    o.file = file;
    o.output_dir = (dir / c.file / c.name).string();
    o.variables = {c.name};
    const auto refusal = run_netcdf_dump(o);
    if (c.refusal.empty()) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    }
  }
}

// A plain HDF5 file (no DIMENSION_LIST) needs size-inferred metadata.
TEST(Inventory, PlainHdf5WithHiddenScale) {
  std::string h5;
  ASSERT_FALSE(run_netcdf_inventory(fixture("hidden_scale.h5"), h5).has_value());
  auto doc = json::parse_value(h5.substr(0, h5.size() - 1));
  ASSERT_TRUE(doc.has_value()) << h5;
  const auto* metadata = doc->find("metadata");
  EXPECT_EQ(*metadata->find("mode")->as_string(), "size-inferred");
  EXPECT_NE(metadata->find("strict_error")->as_string()->find("DIMENSION_LIST"), std::string::npos);
  // Dimension lengths 180 and 10, 10 (grid) or similar: only one check.
  EXPECT_NE(metadata->find("dimension_lengths_ambiguous"), nullptr);
  EXPECT_NE(h5.find(R"("name":"lat")"), std::string::npos);
  EXPECT_NE(h5.find(R"("units":"degrees_north")"), std::string::npos);
}

// ---- dump ---------------------------------------------------------------------

struct Expected {
  std::string file, name, mode;
  std::vector<double> values;
};

std::vector<Expected> expected_table(std::string_view table = "cf_expected.txt") {
  std::vector<Expected> out;
  std::ifstream in(fixture(table));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Expected e;
    std::string values;
    std::getline(f, e.file, '\t');
    std::getline(f, e.name, '\t');
    std::getline(f, e.mode, '\t');
    std::getline(f, values, '\t');
    std::istringstream vs(values);
    std::string token;
    while (vs >> token) e.values.push_back(std::stod(token));
    out.push_back(std::move(e));
  }
  return out;
}

using Dump = TempDir;

// Every variable in three modes against netCDF4-python; stored infinities are
// the one planned difference (masked to NaN by the default dump).
TEST_F(Dump, ValuesMatchNetcdf4PythonInEveryMode) {
  const auto table = expected_table();
  ASSERT_EQ(table.size(), 36u);
  for (const auto& e : table) {
    SCOPED_TRACE(e.file + " " + e.name + " " + e.mode);
    DumpOptions o;
    o.file = fixture(e.file);
    o.output_dir = (dir / (e.file + e.name + e.mode)).string();
    o.variables = {e.name};
    o.mask = e.mode == "default";
    o.unpack = e.mode != "raw";
    ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
    const auto got = read_f64(fs::path(o.output_dir) / "0000.f64");
    ASSERT_EQ(got.size(), e.values.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      double want = e.values[i];
      if (e.mode == "default" && std::isinf(want)) want = std::nan("");
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
        if (e.mode == "default") {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), 0x7FF8000000000000ull) << i;
        }
      } else {
        EXPECT_EQ(got[i], want) << i;
      }
    }
  }
}

// Variables stored in several chunks per axis, edge chunks included, are
// written band by band; every value matches netCDF4-python bit for bit.
TEST_F(Dump, ChunkedVariablesMatchNetcdf4PythonInEveryMode) {
  const auto table = expected_table("banded_expected.txt");
  ASSERT_EQ(table.size(), 12u);
  for (const auto& e : table) {
    SCOPED_TRACE(e.name + " " + e.mode);
    DumpOptions o;
    o.file = fixture(e.file);
    o.output_dir = (dir / (e.name + e.mode)).string();
    o.variables = {e.name};
    o.mask = e.mode == "default";
    o.unpack = e.mode != "raw";
    ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
    const auto got = read_f64(fs::path(o.output_dir) / "0000.f64");
    ASSERT_EQ(got.size(), e.values.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(e.values[i])) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), 0x7FF8000000000000ull) << i;
      } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(e.values[i])) << i;
      }
    }
  }
  const std::string metadata = slurp(dir / "tempdefault" / "metadata.json");
  EXPECT_NE(metadata.find(R"("shape":[5,3,7,9],"dimensions":["time","level","y","x"],"dtype":"<f8")"),
            std::string::npos)
      << metadata;
  EXPECT_NE(metadata.find(R"("missing_count":2,"applied":true)"), std::string::npos) << metadata;
}

// 4 MiB in 32 chunks one time step thick: bands of two levels, decoded on
// several threads, land in row-major order.
TEST_F(Dump, ManyChunksDecodedSideBySideLandInOrder) {
  DumpOptions o;
  o.file = fixture("banded.nc");
  o.output_dir = dir.string();
  o.variables = {"wide"};
  o.mask = false;
  o.unpack = false;
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const auto got = read_f64(dir / "0000.f64");
  ASSERT_EQ(got.size(), 4u * 4 * 256 * 512);
  std::size_t wrong = 0;
  std::size_t i = 0;
  for (int t = 0; t < 4; ++t) {
    for (int z = 0; z < 4; ++z) {
      for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 512; ++x, ++i) {
          if (got[i] != t * 1000 + z * 100 + (y * 3 + x) % 89) ++wrong;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_NE(slurp(dir / "metadata.json").find(R"("shape":[4,4,256,512])"), std::string::npos);
}

// A damaged chunk fails the dump with the error of the whole read, and leaves
// neither a value file nor a temporary behind.
TEST_F(Dump, DamagedChunkFailsAsTheWholeReadAndLeavesNoFile) {
  DumpOptions o;
  o.file = fixture("banded_corrupt.nc");
  o.output_dir = dir.string();
  o.variables = {"temp"};
  auto file = velloq::File::open(o.file);
  ASSERT_TRUE(file.has_value());
  auto whole = file->read_array_f64("temp");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(run_netcdf_dump(o), "cannot decode temp: " + whole.error().message());
  EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
  // The undamaged variables of the same file still dump.
  o.variables = {"packed", "plain"};
  EXPECT_EQ(run_netcdf_dump(o), std::nullopt);
  EXPECT_EQ(read_f64(dir / "0001.f64").size(), 5u * 7 * 9);
}

// Value files are filled through a mapping where their space can be
// reserved, and written otherwise; the reservations are counted here.
std::atomic<int> reservations{0};

int counted_reservation(int fd, std::uint64_t size) {
  ++reservations;
  return base::fs::reserve_with_fallocate(fd, size);
}

int refused_reservation(int, std::uint64_t) {
  ++reservations;
  return EOPNOTSUPP;
}

// A reservation longer than the values turn out to be, as when a shape read
// from the dimensions is larger than the one the values have.
int longer_reservation(int fd, std::uint64_t size) {
  ++reservations;
  return base::fs::reserve_with_fallocate(fd, size + 3 * 4096 + 5);
}

// A file system that fails a reservation after lengthening the file part of
// the way.
int partly_refused_reservation(int fd, std::uint64_t size) {
  ++reservations;
  if (::ftruncate(fd, static_cast<off_t>(size / 2 + 1)) != 0) return errno;
  return ENOSPC;
}

std::vector<std::string> directory_entries(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Value files filled through a mapping, and those whose reservation was
// refused, equal the written ones byte for byte, metadata included: many chunks in bands and groups of bands, edge chunks whose
// variable is no multiple of the chunk, packed integers, a contiguous
// variable, records past the stored ones, each in every mode and with a
// unit transform. A refused reservation leaves no temporary behind.
TEST_F(Dump, MappedValueFilesEqualWrittenOnes) {
  struct Case {
    const char* file;
    std::vector<std::string> variables;
  };
  const std::vector<Case> cases = {
      {"banded.nc", {"wide", "temp", "packed", "plain", "flags", "temp"}},
      {"cf_table.nc", {"packed_short", "fill_and_missing", "nonfinite", "nan_fill"}},
      {"short_records.nc", {"one", "filled"}},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"default", "unpack", "raw", "transform"}) {
      SCOPED_TRACE(std::string(c.file) + " " + mode);
      DumpOptions o;
      o.file = fixture(c.file);
      o.variables = c.variables;
      o.mask = std::string(mode) == "default";
      o.unpack = std::string(mode) != "raw";
      if (std::string(mode) == "transform") o.unit_transform = {2.5, -7};
      const fs::path mapped = dir / (std::string(c.file) + mode + "_mapped");
      const fs::path written = dir / (std::string(c.file) + mode + "_written");
      const fs::path refused = dir / (std::string(c.file) + mode + "_refused");
      reservations = 0;
      o.output_dir = mapped.string();
      ASSERT_EQ(run_netcdf_dump_using(o, DumpWriting{true, counted_reservation}), std::nullopt);
      EXPECT_GT(reservations.load(), 0);
      o.output_dir = written.string();
      ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
      reservations = 0;
      o.output_dir = refused.string();
      ASSERT_EQ(run_netcdf_dump_using(o, DumpWriting{true, refused_reservation}), std::nullopt);
      EXPECT_GT(reservations.load(), 0);
      const auto names = directory_entries(mapped);
      ASSERT_EQ(names.size(), c.variables.size() + 1);
      EXPECT_EQ(names, directory_entries(written));
      EXPECT_EQ(names, directory_entries(refused));
      for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(slurp(mapped / name), slurp(written / name));
        EXPECT_EQ(slurp(refused / name), slurp(written / name));
      }
    }
  }
  // The mapped files hold what netCDF4-python reads.
  const auto table = expected_table("banded_expected.txt");
  for (const auto& e : table) {
    if (e.name != "temp" || e.mode != "default") continue;
    const auto got = read_f64(dir / "banded.ncdefault_mapped" / "0001.f64");
    ASSERT_EQ(got.size(), e.values.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(e.values[i]))
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), 0x7FF8000000000000ull) << i;
      else
        EXPECT_EQ(got[i], e.values[i]) << i;
    }
  }
}

// Written value files do not depend on how their space was reserved: with
// none, a refused reservation, one longer than the values (cut back to
// them) and one refused after lengthening the file, they equal the files
// written without a reservation byte for byte, and no temporary is left.
TEST_F(Dump, WrittenValueFilesDoNotDependOnTheReservation) {
  struct Reservation {
    const char* name;
    base::fs::ReserveSpace reserve;
  };
  const Reservation reservations_table[] = {
      {"fallocate", counted_reservation},
      {"refused", refused_reservation},
      {"longer", longer_reservation},
      {"partly_refused", partly_refused_reservation},
  };
  struct Case {
    const char* file;
    std::vector<std::string> variables;
  };
  const std::vector<Case> cases = {
      {"banded.nc", {"wide", "temp", "packed", "plain", "flags"}},
      {"short_records.nc", {"one", "filled"}},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"default", "transform"}) {
      SCOPED_TRACE(std::string(c.file) + " " + mode);
      DumpOptions o;
      o.file = fixture(c.file);
      o.variables = c.variables;
      if (std::string(mode) == "transform") o.unit_transform = {2.5, -7};
      const fs::path plain = dir / (std::string(c.file) + mode + "_plain");
      o.output_dir = plain.string();
      ASSERT_EQ(run_netcdf_dump_using(o, DumpWriting{false, nullptr}), std::nullopt);
      const auto names = directory_entries(plain);
      ASSERT_EQ(names.size(), c.variables.size() + 1);
      for (const auto& r : reservations_table) {
        SCOPED_TRACE(r.name);
        const fs::path out = dir / (std::string(c.file) + mode + "_" + r.name);
        o.output_dir = out.string();
        reservations = 0;
        ASSERT_EQ(run_netcdf_dump_using(o, DumpWriting{false, r.reserve}), std::nullopt);
        EXPECT_EQ(reservations.load(), static_cast<int>(c.variables.size()));
        ASSERT_EQ(directory_entries(out), names);
        for (const auto& name : names) {
          SCOPED_TRACE(name);
          EXPECT_EQ(fs::file_size(out / name), fs::file_size(plain / name));
          EXPECT_EQ(slurp(out / name), slurp(plain / name));
        }
      }
    }
  }
  // The written files hold what netCDF4-python reads.
  const auto table = expected_table("banded_expected.txt");
  for (const auto& e : table) {
    if (e.name != "temp" || e.mode != "default") continue;
    for (const char* r : {"plain", "longer", "partly_refused"}) {
      const auto got = read_f64(dir / (std::string("banded.ncdefault_") + r) / "0001.f64");
      ASSERT_EQ(got.size(), e.values.size()) << r;
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(e.values[i]))
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), 0x7FF8000000000000ull) << r << " " << i;
        else
          EXPECT_EQ(got[i], e.values[i]) << r << " " << i;
      }
    }
  }
}

// A variable whose header declares more values than a read accepts is never
// given space: its reservation would otherwise claim gigabytes on the
// strength of a header alone. The dump fails as the whole read does and
// leaves no temporary; the small variable before it is reserved, written and
// taken back with the folder.
TEST_F(Dump, OversizedVariableIsNeverReserved) {
  DumpOptions o;
  o.file = fixture("oversized.nc");
  o.output_dir = (dir / "out").string();
  o.variables = {"small", "huge"};
  auto file = velloq::File::open(o.file);
  ASSERT_TRUE(file.has_value());
  auto whole = file->read_array_f64("huge");
  ASSERT_FALSE(whole.has_value());
  reservations = 0;
  EXPECT_EQ(run_netcdf_dump_using(o, DumpWriting{false, counted_reservation}),
            "cannot decode huge: " + whole.error().message());
  EXPECT_EQ(reservations.load(), 1);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A conversion failing half-way through a streamed variable (mapped or
// written) fails as the whole read does and leaves neither the value file
// nor its temporary, nor the value file of the variable before it.
TEST_F(Dump, FailedMappedVariableLeavesNoTemporary) {
  for (auto writing : {DumpWriting{true, counted_reservation}, DumpWriting{true, refused_reservation}, DumpWriting{},
                       DumpWriting{false, longer_reservation}, DumpWriting{false, partly_refused_reservation}}) {
    fs::remove_all(dir / "out");
    DumpOptions o;
    o.file = fixture("banded.nc");
    o.output_dir = (dir / "out").string();
    o.variables = {"plain", "wide"};
    o.unit_transform = {1e305, 0};  // plain stays finite, wide does not
    EXPECT_EQ(run_netcdf_dump_using(o, writing), "wide: unit conversion overflowed a finite value");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// Reservations that throw from their second call on, standing for anything
// thrown under a streamed read (std::bad_alloc, std::system_error from a
// thread). The first variable is reserved as usual.
int second_reservation_runs_out_of_memory(int fd, std::uint64_t size) {
  if (++reservations > 1) throw std::bad_alloc();
  return base::fs::reserve_with_fallocate(fd, size);
}

int second_reservation_finds_no_thread(int fd, std::uint64_t size) {
  if (++reservations > 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return base::fs::reserve_with_fallocate(fd, size);
}

// What a dump threw: "bad_alloc", "system_error", "other" or "nothing".
std::string thrown_by(const DumpOptions& o, const DumpWriting& writing) {
  try {
    (void)run_netcdf_dump_using(o, writing);
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::system_error&) {
    return "system_error";
  } catch (...) {
    return "other";
  }
  return "nothing";
}

// An exception leaving a streamed read, mapped or written, takes back the
// value files published before it and leaves no temporary. A reservation made on a
// thread of its own (a large variable being written) that throws is taken as
// refused: the values are written as they come and equal a plain write.
TEST_F(Dump, ExceptionUnderTheReadLeavesNoTemporary) {
  struct Case {
    const char* name;
    DumpWriting writing;
    const char* variable;
    const char* thrown;
  };
  const Case cases[] = {
      {"written, no memory", DumpWriting{false, second_reservation_runs_out_of_memory}, "temp", "bad_alloc"},
      {"written, no thread", DumpWriting{false, second_reservation_finds_no_thread}, "temp", "system_error"},
      {"mapped, no thread", DumpWriting{true, second_reservation_finds_no_thread}, "temp", "system_error"},
      {"mapped large, no thread", DumpWriting{true, second_reservation_finds_no_thread}, "wide", "system_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    DumpOptions o;
    o.file = fixture("banded.nc");
    o.output_dir = (dir / "out").string();
    o.variables = {"plain", c.variable};
    reservations = 0;
    EXPECT_EQ(thrown_by(o, c.writing), c.thrown);
    EXPECT_EQ(reservations.load(), 2);
    EXPECT_FALSE(fs::exists(dir / "out"));
  }

  DumpOptions o;
  o.file = fixture("banded.nc");
  o.variables = {"plain", "wide"};
  o.output_dir = (dir / "plain").string();
  ASSERT_EQ(run_netcdf_dump_using(o, DumpWriting{false, nullptr}), std::nullopt);
  for (auto reserve : {second_reservation_runs_out_of_memory, second_reservation_finds_no_thread}) {
    fs::remove_all(dir / "thrown");
    o.output_dir = (dir / "thrown").string();
    reservations = 0;
    ASSERT_EQ(run_netcdf_dump_using(o, DumpWriting{false, reserve}), std::nullopt);
    EXPECT_EQ(reservations.load(), 2);
    const auto names = directory_entries(dir / "plain");
    ASSERT_EQ(directory_entries(dir / "thrown"), names);
    for (const auto& name : names) EXPECT_EQ(slurp(dir / "thrown" / name), slurp(dir / "plain" / name)) << name;
  }
}

// A file size limit makes writing fail (with EFBIG, not SIGXFSZ, which the
// shell ignores): the dump reports the write error of the whole read and
// leaves no temporary, and no value file.
TEST_F(Dump, FileSizeLimitFailsTheWriteAndLeavesNoTemporary) {
  const fs::path out = dir / "out";
  const std::string command = "sh -c \"trap '' XFSZ; ulimit -f 200; exec " + std::string(SK_NETCDF_EXE) + " dump " +
                              fixture("banded.nc") + " " + out.string() + " plain wide >" + (dir / "stdout").string() +
                              " 2>" + (dir / "stderr").string() + "\"";
  const int rc = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 2);
  EXPECT_EQ(slurp(dir / "stderr"),
            "sk_netcdf: cannot write " + (out / "0001.f64").string() + ": File too large (os error 27)\n");
  EXPECT_FALSE(fs::exists(out));
}

// A value file that cannot be published is named once, with the system's
// text: never the temporary it was written through. A character file is
// named by its variable.
TEST_F(Dump, WriteFailuresNameTheFileOnce) {
  struct Case {
    std::string blocked;  // a non-empty folder where the file would go
    std::string message;
  };
  const std::vector<Case> cases{
      {"0000.f64", "cannot write " + (dir / "0000.f64").string() + ": Is a directory (os error 21)"},
      {"0001.chars", "cannot write station: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir / c.blocked / "inside");
    DumpOptions o;
    o.file = fixture("cf_table_classic.nc");
    o.output_dir = dir.string();
    o.variables = {"valid_time", "station"};
    EXPECT_EQ(run_netcdf_dump(o), c.message) << c.blocked;
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

TEST_F(Dump, PackedShortEntriesInEveryMode) {
  const std::pair<std::pair<bool, bool>, std::string> modes[] = {
      {{true, true}, R"("missing_count":1,"applied":true)"},
      {{false, true}, R"("missing_count":0,"applied":true)"},
      {{false, false}, R"("missing_count":0,"applied":false)"}};
  for (const auto& [switches, tail] : modes) {
    DumpOptions o;
    o.file = fixture("cf_table.nc");
    o.output_dir = dir.string();
    o.variables = {"packed_short"};
    o.mask = switches.first;
    o.unpack = switches.second;
    ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
    EXPECT_EQ(
        slurp(dir / "metadata.json"),
        R"({"schema":"nimbra-sk-netcdf-dump-v1","metadata":{"mode":"strict","dimension_lengths_ambiguous":false},)"
        R"("variables":[{"name":"packed_short","filename":"0000.f64","shape":[3],"dimensions":["n"],"dtype":"<f8",)"
        R"("cf":{"scale_factor":0.5,"add_offset":10.0,"fill_value":-999.0,)" +
            tail + "}}]}");
  }
}

TEST_F(Dump, FilesTimesCharsAndTransform) {
  DumpOptions o;
  o.file = fixture("cf_table_classic.nc");
  o.output_dir = (dir / "a" / "b").string();
  o.variables = {"valid_time", "station", "model_time", "model_time"};
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const fs::path out(o.output_dir);
  EXPECT_EQ(slurp(out / "0002.f64"), slurp(out / "0003.f64"));
  EXPECT_EQ(slurp(out / "0001.chars"), std::string("abc\0defg\0\0\0\0", 12));
  const std::string meta = slurp(out / "metadata.json");
  EXPECT_NE(meta.find(R"("units":"Days Since 2000-1-1","times":["2000-01-01T00:00:00Z","2000-01-01T06:00:00Z",)"
                      R"("2001-01-01T00:00:00Z"])"),
            std::string::npos)
      << meta;
  EXPECT_NE(meta.find(R"({"name":"station","filename":"0001.chars","shape":[3,4],"dimensions":["n","m"],)"
                      R"("dtype":"|S1","cf":{"missing_count":0,"applied":false}})"),
            std::string::npos);
  // 360-day calendar: 2001-02-28 + 2 days is 2001-02-30.
  EXPECT_NE(meta.find(R"("times":["2001-02-28T00:00:00Z","2001-02-29T00:00:00Z","2001-02-30T00:00:00Z"])"),
            std::string::npos);

  o.variables = {"with_missing"};
  o.unit_transform = {2.0, -1.0};
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const auto v = read_f64(out / "0000.f64");
  EXPECT_TRUE(std::isnan(v[0]));
  EXPECT_EQ(v[1], -1.0);
  EXPECT_EQ(v[2], 9.0);
  EXPECT_NE(slurp(out / "metadata.json").find(R"("unit_transform":[2.0,-1.0])"), std::string::npos);
  o.variables = {"station"};
  EXPECT_EQ(run_netcdf_dump(o), "station: unit conversion requires a numeric variable");
}

TEST_F(Dump, LayerWaterConversion) {
  DumpOptions o;
  o.file = fixture("cf_table.nc");
  o.output_dir = dir.string();
  o.variables = {"soil_water"};
  o.water_layer_thickness = "thickness";
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const auto v = read_f64(dir / "0000.f64");
  EXPECT_DOUBLE_EQ(v[0], 0.25);
  EXPECT_DOUBLE_EQ(v[3], 0.2);
  EXPECT_NE(slurp(dir / "metadata.json")
                .find(R"("water_layer_conversion":{"source_units":"kg m^-2","target_units":"m3 m-3",)"
                      R"("thickness_variable":"thickness","thickness_units":"cm","layer_dimension":"layer",)"
                      R"("water_density_kg_m3":1000.0,"thickness_m":[0.1,0.3,0.6,1.0]})"),
            std::string::npos)
      << slurp(dir / "metadata.json");
  o.water_layer_thickness = "";
  EXPECT_EQ(run_netcdf_dump(o), "soil_water: layer water requires its thickness variable ");
  o.water_layer_thickness = "with_missing";
  EXPECT_EQ(run_netcdf_dump(o), "with_missing: layer thickness needs declared length units");
}

// Every requested name is checked before anything is written: a refusal
// then leaves the output folder as it was (an earlier dump included), or
// not there at all. A refusal met later, while the values are read and
// written, takes back every file of the run, and the folders it created.
TEST_F(Dump, RefusalsLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::vector<std::string> variables;
    std::pair<double, double> transform{1, 0};
    std::optional<std::string> water;
    std::string refusal;
  };
  // The same table in a classic file (values read whole) and a NetCDF-4
  // file (values streamed into their files).
  for (const char* name : {"cf_table_classic.nc", "cf_table.nc"}) {
    SCOPED_TRACE(name);
    const std::string file = fixture(name);
    const std::vector<Case> cases{
        {"a name not in the file, second",
         {"packed_short", "nosuchvar"},
         {1, 0},
         std::nullopt,
         "variable not found in " + file + ": nosuchvar"},
        {"a name not in the file, third",
         {"packed_short", "offset_only", "nothing_here"},
         {1, 0},
         std::nullopt,
         "variable not found in " + file + ": nothing_here"},
        {"characters with a conversion, after numbers",
         {"packed_short", "station"},
         {2, 0},
         std::nullopt,
         "station: unit conversion requires a numeric variable"},
        {"a value overflowing, second",
         {"nonfinite", "offset_only"},
         {1e307, 0},
         std::nullopt,
         "offset_only: unit conversion overflowed a finite value"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      DumpOptions o;
      o.file = file;
      o.variables = c.variables;
      o.unit_transform = {c.transform.first, c.transform.second};
      o.water_layer_thickness = c.water;
      // A folder that is not there, two levels deep: neither level stays.
      fs::remove_all(dir / "new");
      o.output_dir = (dir / "new" / "out").string();
      EXPECT_EQ(run_netcdf_dump(o), c.refusal);
      EXPECT_FALSE(fs::exists(dir / "new"));
      // An earlier dump and a file of someone else's.
      fs::remove_all(dir / "old");
      fs::create_directories(dir / "old");
      { std::ofstream(dir / "old" / "metadata.json") << "{\"old\":true}"; }
      { std::ofstream(dir / "old" / "0000.f64") << "old values"; }
      { std::ofstream(dir / "old" / "keep.txt") << "keep"; }
      o.output_dir = (dir / "old").string();
      EXPECT_EQ(run_netcdf_dump(o), c.refusal);
      const bool checked_first = !c.refusal.ends_with("overflowed a finite value");
      if (checked_first) {
        // Refused before anything was touched: the earlier dump stands.
        EXPECT_EQ(directory_entries(dir / "old"), (std::vector<std::string>{"0000.f64", "keep.txt", "metadata.json"}));
        EXPECT_EQ(slurp(dir / "old" / "0000.f64"), "old values");
        EXPECT_EQ(slurp(dir / "old" / "metadata.json"), "{\"old\":true}");
      } else {
        EXPECT_EQ(directory_entries(dir / "old"), std::vector<std::string>{"keep.txt"});
      }
    }
  }

  DumpOptions o;
  o.file = fixture("cf_table_classic.nc");
  o.output_dir = dir.string();
  o.variables = {"nonfinite"};
  o.unit_transform = {1e307, 0};
  o.file = fixture("cf_table_classic.nc");
  EXPECT_EQ(run_netcdf_dump(o), std::nullopt);  // only finite 2.5 is scaled
  o.variables = {"offset_only"};
  EXPECT_EQ(run_netcdf_dump(o), "offset_only: unit conversion overflowed a finite value");

  // A NetCDF-4 coordinate variable.
  DumpOptions x;
  x.file = fixture("inventory_nc4.nc");
  x.output_dir = (dir / "nc4").string();
  x.variables = {"x"};
  ASSERT_EQ(run_netcdf_dump(x), std::nullopt);
  EXPECT_EQ(read_f64(dir / "nc4" / "0000.f64"), (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_NE(slurp(dir / "nc4" / "metadata.json")
                .find(R"({"name":"x","filename":"0000.f64","shape":[5],"dimensions":[],"dtype":"<f8",)"
                      R"("units":"km","cf":{"missing_count":0,"applied":true}})"),
            std::string::npos);
  // Read through the HDF5 fallback, it has no NetCDF metadata to convert.
  x.water_layer_thickness = "flags";
  EXPECT_EQ(run_netcdf_dump(x), "x: layer water needs complete variable metadata");
}

// Variables with fewer stored records than their unlimited dimension: the
// records never written read as the fill value (the type's default without
// _FillValue), for numbers and characters alike, so inventory and dump agree.
TEST_F(Dump, UnwrittenRecordsReadAsFill) {
  std::string inv;
  ASSERT_FALSE(run_netcdf_inventory(fixture("short_records.nc"), inv).has_value());
  EXPECT_NE(inv.find(R"({"name":"one","dimensions":["Time","n"],"shape":[3,3],"dtype":"I16")"), std::string::npos)
      << inv;
  EXPECT_NE(inv.find(R"({"name":"Times","dimensions":["Time","DateStrLen"],"shape":[3,4],"dtype":"Char")"),
            std::string::npos);
  DumpOptions o;
  o.file = fixture("short_records.nc");
  o.output_dir = dir.string();
  o.variables = {"one", "filled", "Times"};
  o.mask = false;
  o.unpack = false;
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const double d = -32767;
  EXPECT_EQ(read_f64(dir / "0000.f64"), (std::vector<double>{1, 2, 3, d, d, d, d, d, d}));
  EXPECT_EQ(read_f64(dir / "0001.f64"), (std::vector<double>{1, 2, 3, -5, -5, -5, -5, -5, -5}));
  EXPECT_EQ(slurp(dir / "0002.chars"), std::string("2024\0\0\0\0\0\0\0\0", 12));
  const std::string meta = slurp(dir / "metadata.json");
  EXPECT_NE(meta.find(R"({"name":"one","filename":"0000.f64","shape":[3,3],)"), std::string::npos) << meta;
  EXPECT_NE(meta.find(R"({"name":"Times","filename":"0002.chars","shape":[3,4],)"), std::string::npos) << meta;
  // With the default decoding the fill of `filled` is masked.
  o.mask = true;
  o.unpack = true;
  o.variables = {"filled"};
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  const auto masked = read_f64(dir / "0000.f64");
  EXPECT_EQ(std::count_if(masked.begin(), masked.end(), [](double x) { return std::isnan(x); }), 6);
}

// A NetCDF-4 time coordinate is read through the HDF5 fallback and its CF
// times still decode with its units and calendar.
TEST_F(Dump, Nc4TimeCoordinateDecodesCfTimes) {
  DumpOptions o;
  o.file = fixture("coordinates.nc");
  o.output_dir = dir.string();
  o.variables = {"time"};
  ASSERT_EQ(run_netcdf_dump(o), std::nullopt);
  EXPECT_EQ(read_f64(dir / "0000.f64"), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(slurp(dir / "metadata.json"),
            R"({"schema":"nimbra-sk-netcdf-dump-v1","metadata":{"mode":"strict","dimension_lengths_ambiguous":false},)"
            R"("variables":[{"name":"time","filename":"0000.f64","shape":[3],"dimensions":[],"dtype":"<f8",)"
            R"("units":"days since 2001-02-28 00:00:00",)"
            R"("times":["2001-02-28T00:00:00Z","2001-02-29T00:00:00Z","2001-02-30T00:00:00Z"],)"
            R"("cf":{"missing_count":0,"applied":true}}]})");
}

TEST_F(Dump, PlainHdf5Dataset) {
  DumpOptions h;
  h.file = fixture("hidden_scale.h5");
  h.output_dir = (dir / "h5").string();
  h.variables = {"lat"};
  ASSERT_EQ(run_netcdf_dump(h), std::nullopt);
  EXPECT_EQ(read_f64(dir / "h5" / "0000.f64").size(), 180u);
  const std::string meta = slurp(dir / "h5" / "metadata.json");
  EXPECT_NE(meta.find(R"("mode":"size-inferred")"), std::string::npos) << meta;
  EXPECT_NE(meta.find(R"("units":"degrees_north")"), std::string::npos) << meta;
}

// Truncated and damaged copies of the fixtures: every command either
// succeeds or returns its error text.
TEST_F(Dump, DamagedFilesNeverCrash) {
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* name : {"inventory_classic.nc", "inventory_nc4.nc", "cf_table_classic.nc", "soil/wrfinput.nc"}) {
    const std::string original = slurp(fixture(name));
    for (int trial = 0; trial < 24; ++trial) {
      std::string bytes = original;
      if (trial < 8) {
        bytes.resize(next() % bytes.size());
      } else {
        for (std::uint32_t k = 0, n = 1 + next() % 6; k < n; ++k)
          bytes[next() % bytes.size()] = static_cast<char>(next() & 0xFF);
      }
      const fs::path damaged = dir / "damaged.nc";
      std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
      std::string out;
      (void)run_netcdf_inventory(damaged.string(), out);
      DumpOptions o;
      o.file = damaged.string();
      o.output_dir = (dir / "out").string();
      o.variables = {"temp", "Times", "valid", "packed", "station", "nonfinite", "SMOIS", "x"};
      (void)run_netcdf_dump(o);
    }
  }
}

// ---- recovery -----------------------------------------------------------------

constexpr std::string_view kBounds = R"("source_layer_bounds_m":[[0,0.1],[0.1,0.4],[0.4,1.0],[1.0,2.0]])";

std::string authority(std::string_view extra = "", bool liquid = false) {
  std::string s = R"({"schema":"nimbra-wrf-soil-authority-v1","source_quantity":"layer_water_mass",)"
                  R"("source_units":"kg m-2","source_depths_from_metgrid":true,)" +
                  std::string(kBounds);
  if (liquid)
    s += R"(,"liquid":{"source_variable":"SOILM_LIQ","source_quantity":"layer_water_mass","source_units":"kg m-2",)"
         R"("source_depths_from_metgrid":true,)" +
         std::string(kBounds) + "}";
  s += extra;
  return s + "}";
}

using Recovery = TempDir;

TEST(RecoveryReads, VariablesTimesAndAttributes) {
  auto opened = open_netcdf_metadata(fixture("cf_table_classic.nc"));
  ASSERT_TRUE(opened.has_value());
  auto packed = read_recovery_variable(opened->file, "packed_short");
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->values[0], 11.0);
  EXPECT_TRUE(std::isnan(packed->values[1]));
  EXPECT_EQ(packed->dimension_names, std::vector<std::string>{"n"});
  auto both = read_recovery_variable(opened->file, "fill_and_missing");
  EXPECT_TRUE(std::isnan(both->values[0]) && std::isnan(both->values[1]));
  auto nonfinite = read_recovery_variable(opened->file, "nonfinite");
  EXPECT_TRUE(std::isnan(nonfinite->values[0]) && std::isnan(nonfinite->values[1]));
  EXPECT_EQ(read_recovery_variable(opened->file, "nope").error(), "missing required variable nope");
  EXPECT_EQ(variable_units_text(opened->file, "soil_water"), "kg m^-2");
  EXPECT_EQ(variable_units_text(opened->file, "nope"), "");
  EXPECT_EQ(require_soil_grid(*packed, "P").error(), "P: expected [Time=1, soil layer, south_north, west_east]");
  EXPECT_EQ(read_wrf_time(opened->file).error(), "missing WRF Times");

  auto two = open_netcdf_metadata(fixture("inventory_classic.nc"));
  EXPECT_EQ(read_wrf_time(two->file).error(), "soil recovery requires exactly one WRF time record");
  EXPECT_EQ(global_text_attribute(two->file, "title"), "inventory fixture");
  EXPECT_EQ(global_text_attribute(two->file, "shorts"), std::nullopt);

  auto wrf = open_netcdf_metadata(fixture("soil/wrfinput.nc"));
  EXPECT_EQ(read_wrf_time(wrf->file), "2024-06-01_00:00:00");
  auto smois = read_recovery_variable(wrf->file, "SMOIS");
  EXPECT_EQ(require_soil_grid(*smois, "SMOIS"), (std::array<std::uint64_t, 3>{4, 2, 3}));

  EXPECT_TRUE(check_real_em_title(" OUTPUT FROM REAL_EM V4.5.2 PREPROCESSOR"));
  EXPECT_FALSE(check_real_em_title(" output from real_em"));
}

std::string soil(std::string_view name) { return fixture("soil/" + std::string(name)); }

TEST_F(Recovery, HappyPathWithLiquidSource) {
  std::ofstream(dir / "authority.json") << authority(R"(,"comment":{"z":1,"a":[2]})", true);
  const fs::path out = dir / "new" / "out";
  ASSERT_EQ(
      run_recover_wrf_soil(soil("wrfinput.nc"), soil("met_em.nc"), (dir / "authority.json").string(), out.string()),
      std::nullopt);
  EXPECT_EQ(slurp(out / "SMOIS.f64"), slurp(soil("expected_smois.f64")));
  EXPECT_EQ(slurp(out / "SH2O.f64"), slurp(soil("expected_sh2o.f64")));
  auto manifest = json::parse_value(slurp(out / "metadata.json"));
  ASSERT_TRUE(manifest.has_value());
  const auto* receipt = manifest->find("receipt");
  EXPECT_EQ(*receipt->find("liquid_action")->as_string(), "recovered_from_separate_source_authority");
  EXPECT_EQ(*receipt->find("land_columns")->as_u64(), 4u);
  EXPECT_EQ(*receipt->find("water_columns_preserved")->as_u64(), 2u);
  EXPECT_EQ(*receipt->find("source_layers")->as_u64(), 4u);
  EXPECT_EQ(*receipt->find("valid_time")->as_string(), "2024-06-01_00:00:00");
  EXPECT_EQ(*receipt->find("raw_forward_reconstruction_max_abs_error")->as_f64(), 0.0);
  EXPECT_NE(receipt->find("authority")->find("comment"), nullptr);
  EXPECT_NE(slurp(out / "metadata.json").find("\"source_interpolation_depths_m\": [\n      0.05000000074505806,"),
            std::string::npos);
  EXPECT_EQ(manifest->find("variables")->as_array()->size(), 2u);
  // A second run into the same folder stops at SMOIS.f64 and changes nothing.
  const std::string before = slurp(out / "metadata.json");
  auto again =
      run_recover_wrf_soil(soil("wrfinput.nc"), soil("met_em.nc"), (dir / "authority.json").string(), out.string());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "File exists (os error 17)");
  EXPECT_EQ(slurp(out / "metadata.json"), before);
}

TEST_F(Recovery, LiquidActionsWithoutLiquidSource) {
  std::ofstream(dir / "authority.json") << authority();
  const std::pair<const char*, const char*> cases[] = {
      {"wrfinput_small_sh2o.nc", "preserved_existing_target_liquid"},
      {"wrfinput_zero_sh2o.nc", "preserved_zero_cold_initialization_placeholder"},
      {"wrfinput_no_sh2o.nc", "no_target_liquid_field"}};
  int i = 0;
  for (auto [wrf, action] : cases) {
    const fs::path out = dir / std::to_string(i++);
    ASSERT_EQ(run_recover_wrf_soil(soil(wrf), soil("met_em.nc"), (dir / "authority.json").string(), out.string()),
              std::nullopt)
        << wrf;
    EXPECT_EQ(slurp(out / "SMOIS.f64"), slurp(soil("expected_smois.f64")));
    EXPECT_FALSE(fs::exists(out / "SH2O.f64"));
    auto manifest = json::parse_value(slurp(out / "metadata.json"));
    EXPECT_EQ(*manifest->find("receipt")->find("liquid_action")->as_string(), action);
  }
}

TEST_F(Recovery, RefusalsInOrder) {
  struct Case {
    std::string authority;
    std::string wrf;
    std::string met;
    std::string message;
  };
  const std::string ok = authority();
  const std::string wrong_schema_no_units =
      R"({"schema":"nimbra-wrf-soil-authority-v2","source_quantity":"q",)" + std::string(kBounds) + "}";
  const std::vector<Case> cases = {
      {"{\"a\":", "wrfinput.nc", "met_em.nc", "EOF while parsing a value at line 1 column 5"},
      {"[1]", "wrfinput.nc", "met_em.nc",
       "invalid source soil authority: invalid type: sequence, expected struct Authority"},
      {wrong_schema_no_units, "missing.nc", "missing.nc",
       "invalid source soil authority: missing field `source_units`"},
      {R"({"schema":"nimbra-wrf-soil-authority-v2","source_quantity":"q","source_units":"u",)" + std::string(kBounds) +
           "}",
       "missing.nc", "missing.nc", "unsupported soil authority schema"},
      {ok, "wrfinput_no_times.nc", "met_em.nc", "missing WRF Times"},
      {ok, "wrfinput_lower_title.nc", "met_em.nc",
       "source soil recovery applies only to a cold REAL_EM initial state, never a restart"},
      {ok, "wrfinput_restart.nc", "met_em.nc",
       "source soil recovery applies only to a cold REAL_EM initial state, never a restart"},
      {ok, "wrfinput.nc", "met_em_other_time.nc", "met_em and wrfinput valid times do not match"},
      {ok, "wrfinput.nc", "met_em_flag0.nc",
       "source recovery requires WRF's explicit SOIL_LEVELS interpolation contract"},
      {ok, "wrfinput.nc", "met_em_flag_text.nc",
       "source recovery requires WRF's explicit SOIL_LEVELS interpolation contract"},
      {ok, "wrfinput_physics_text.nc", "met_em.nc", "missing target land-surface physics identity"},
      {ok, "wrfinput_physics1.nc", "met_em.nc",
       "source soil recovery currently implements the witnessed Noah/Noah-MP REAL interpolation owner"},
      {ok, "wrfinput_mask_half.nc", "met_em.nc", "target land mask is missing or does not match the soil domain"},
      {ok, "wrfinput_normalized.nc", "met_em.nc",
       "land soil moisture does not exceed volume-fraction bounds; source recovery is unnecessary and would risk "
       "converting already-normalized DUV data twice"},
      {ok, "wrfinput.nc", "met_em_shifted_lat.nc", "source and target horizontal coordinates differ: XLAT_M/XLAT"},
      {ok, "wrfinput.nc", "met_em_no_xlong.nc", "missing required variable XLONG_M"},
      {ok, "wrfinput_zs_dup.nc", "met_em.nc", "target ZS must be a finite ordered soil-centre vector"},
      {ok, "wrfinput_zs_metres.nc", "met_em.nc", "target ZS must declare metre depths"},
      {authority(R"(,"source_layer_depths_m":[0.05,0.25,0.7,1.5])"), "wrfinput.nc", "met_em.nc",
       "soil authority must choose exactly one of explicit source_layer_depths_m or source_depths_from_metgrid"},
      {R"({"schema":"nimbra-wrf-soil-authority-v1","source_quantity":"layer_water_mass","source_units":"kg m-2",)"
       R"("source_layer_depths_m":[0.05,0.25,0.7,1.4],)" +
           std::string(kBounds) + "}",
       "wrfinput.nc", "met_em.nc", "SOIL_LEVELS: source depth does not match the explicit authority at layer 3"},
      {authority(R"(,"source_units":"m3 m-3")"), "wrfinput.nc", "met_em.nc",
       "SOILM: quantity layer_water_mass and units \"m3 m-3\" do not identify a supported layer water quantity"},
      {ok, "wrfinput.nc", "met_em_levels_m.nc",
       "WRF SOIL_LEVELS axis must carry centimetres (or its ordinary empty units attribute)"},
      {ok, "wrfinput_tampered.nc", "met_em.nc",
       "raw source reconstruction does not reproduce the received soil field at layer 2, land cell 5: received "},
      {ok, "wrfinput_big_sh2o.nc", "met_em.nc",
       "target liquid water is incompatible with corrected total water; a separate source liquid-water authority is "
       "required"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path auth = dir / ("authority" + std::to_string(i) + ".json");
    const fs::path out = dir / ("out" + std::to_string(i++));
    std::ofstream(auth) << c.authority;
    auto r = run_recover_wrf_soil(soil(c.wrf), soil(c.met), auth.string(), out.string());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->starts_with(c.message)) << *r;
    EXPECT_FALSE(fs::exists(out));
  }
  // A missing authority file gives the system's message alone.
  auto missing = run_recover_wrf_soil(soil("wrfinput.nc"), soil("met_em.nc"), (dir / "absent.json").string(),
                                      (dir / "out-absent").string());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "out-absent"));
  // A path that is no UTF-8 text cannot go into the manifest.
  const fs::path odd = dir / "w\xff.nc";
  fs::copy_file(soil("wrfinput_no_sh2o.nc"), odd);
  std::ofstream(dir / "ok.json") << ok;
  auto odd_path =
      run_recover_wrf_soil(odd.string(), soil("met_em.nc"), (dir / "ok.json").string(), (dir / "odd_out").string());
  ASSERT_TRUE(odd_path.has_value());
  EXPECT_TRUE(odd_path->ends_with(" in the recovery manifest: the path is not UTF-8 text")) << *odd_path;
  EXPECT_FALSE(fs::exists(dir / "odd_out"));

  auto no_file =
      run_recover_wrf_soil(soil("wrfinput.nc"), soil("met_em.nc"), (dir / "none.json").string(), (dir / "x").string());
  ASSERT_TRUE(no_file.has_value());
  EXPECT_NE(no_file->find("(os error 2)"), std::string::npos) << *no_file;
}

}  // namespace
}  // namespace sk_netcdf
