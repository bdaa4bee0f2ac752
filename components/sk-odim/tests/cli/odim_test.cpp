// The front end, the commands' refusals, the probe on h5py volumes (good and
// faulty), the attribute rules and the moment packing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "base/proc.hpp"
#include "sk_odim/cli/main.hpp"
#include "sk_odim/pack/assemble.hpp"
#include "sk_odim/pack/pack.hpp"
#include "sk_odim/read/volume.hpp"
#include "test_support/files.hpp"
#include "test_support/threadless_child.hpp"

namespace {

using sk_odim::OptionList;

std::string usage_after(const std::string& first) { return first + "\n\n" + std::string(sk_odim::odim_usage()); }

std::string run_failure(const std::vector<std::string>& args) {
  auto options = sk_odim::parse_option_pairs(std::span(args).subspan(1));
  if (!options) return options.error();
  std::expected<std::string, std::string> r;
  if (args[0] == "pack") r = sk_odim::write_odim_radar_pack(*options);
  if (args[0] == "nyquist") r = sk_odim::odim_nyquist_report(*options);
  if (args[0] == "volumes") r = sk_odim::odim_volumes_report(*options);
  return r ? "" : r.error();
}

TEST(OdimCommandLine, RefusalsAsTheyArePrinted) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"pack", "file", "x.h5"}, usage_after("unexpected argument \"file\"")},
      {{"nyquist", "--file"}, usage_after("--file needs a value")},
      {{"pack", "--help"}, usage_after("--help needs a value")},
      {{"pack"}, usage_after("--out is required")},
      {{"pack", "--out", "p"}, usage_after("pack needs --file or --dir")},
      {{"pack", "--out", "p", "--file", "a", "--dir", "b"},
       usage_after("--file and --dir are two different volumes; pass one")},
      {{"pack", "--out", "p", "--max-range-km", "abc"},
       "--max-range-km \"abc\" is not a number: invalid float literal"},
      {{"pack", "--out", "p", "--max-range-km", " 5"}, "--max-range-km \" 5\" is not a number: invalid float literal"},
      {{"pack", "--out", "p", "--max-elevation-deg", ""},
       "--max-elevation-deg \"\" is not a number: cannot parse float from empty string"},
      {{"nyquist"}, usage_after("--file is required")},
      {{"volumes", "--colour", "red"}, usage_after("--dir is required")},
      {{"nyquist", "--file", "/nonexistent/odim.h5"}, "i/o error reading /nonexistent/odim.h5: no such file"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_failure(c.args), c.message) << c.args[0];
}

// A pack that cannot be stored fails with the writer's "i/o error: " and
// the system's message alone; missing folders on the way are made.
TEST(OdimCommandLine, PackStorageFailures) {
  const test_support::TempDir dir("odim-pack-io");
  const auto blocker = dir.write("afile", "x");
  std::filesystem::create_directories(dir / "folder.pack" / "inside");
  const std::string volume = test_support::data_path("pvol.h5").string();
  const struct {
    std::filesystem::path out;
    int code;
  } cases[] = {{blocker / "sub" / "p.pack", ENOTDIR}, {dir / "folder.pack", EISDIR}};
  for (const auto& c : cases) {
    EXPECT_EQ(run_failure({"pack", "--file", volume, "--out", c.out.string()}),
              "i/o error: " + base::fs::os_error_text(c.code))
        << c.out;
  }
  EXPECT_EQ(run_failure({"pack", "--file", volume, "--out", (dir / "new" / "deeper" / "p.pack").string()}), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "new" / "deeper" / "p.pack"));
}

// A source the probe finds but that cannot be read as a file fails with
// "cannot read ", the path once and the reason: the system's message, or
// "not a regular file" for a FIFO.
TEST(OdimCommandLine, UnreadableSourceFiles) {
  const test_support::TempDir dir("odim-pack-source");
  std::filesystem::create_directories(dir / "folder.h5");
  ASSERT_EQ(::mkfifo((dir / "fifo.h5").c_str(), 0600), 0);
  const struct {
    std::filesystem::path file;
    std::string reason;
  } cases[] = {{dir / "folder.h5", base::fs::os_error_text(EISDIR)}, {dir / "fifo.h5", "not a regular file"}};
  for (const auto& c : cases) {
    EXPECT_EQ(run_failure({"pack", "--file", c.file.string(), "--out", (dir / "p.pack").string()}),
              "cannot read " + c.file.string() + ": " + c.reason);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "p.pack"));
}

TEST(OdimCommandLine, PairsAndNumbers) {
  const std::vector<std::string> args = {"--out", "--file", "--quantities", "A", "--quantities", "B", "----x", "1"};
  auto options = sk_odim::parse_option_pairs(args);
  ASSERT_TRUE(options);
  EXPECT_EQ(sk_odim::option_value(*options, "out"), "--file");
  EXPECT_EQ(sk_odim::option_value(*options, "quantities"), "A");
  EXPECT_EQ(sk_odim::option_value(*options, "x"), "1");
  const OptionList numbers = {{"a", "inf"}, {"b", "-.5"}, {"c", "2.5E-2"}, {"d", "5."}, {"e", "NaN"}, {"f", "1e"}};
  EXPECT_EQ(*sk_odim::number_option(numbers, "a", 0), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*sk_odim::number_option(numbers, "b", 0), -0.5);
  EXPECT_EQ(*sk_odim::number_option(numbers, "c", 0), 0.025);
  EXPECT_EQ(*sk_odim::number_option(numbers, "d", 0), 5.0);
  EXPECT_TRUE(std::isnan(*sk_odim::number_option(numbers, "e", 0)));
  EXPECT_FALSE(sk_odim::number_option(numbers, "f", 0));
  EXPECT_EQ(*sk_odim::number_option(numbers, "absent", 90), 90);
  EXPECT_EQ(sk_odim::split_quantity_list(" DBZH, ,VRADH,DBZH "), (std::vector<std::string>{"DBZH", "VRADH", "DBZH"}));
  const std::string abi = sk_odim::odim_abi_line();
  EXPECT_EQ(std::count(abi.begin(), abi.end(), '\t'), 21);
  EXPECT_TRUE(abi.starts_with("nimbra-obs.odim-pack.v1\tnimbra-obs.odim-nyquist.v1\t"));
  EXPECT_TRUE(abi.ends_with("\tassembled\tmanifest_sha256\tstamp"));
}

TEST(OdimProbe, ReadsTheH5pyVolume) {
  auto file = sk_odim::probe_odim_file(test_support::data_path("pvol.h5"), {});
  ASSERT_TRUE(file) << sk_odim::message(file.error());
  EXPECT_EQ(file->object, "PVOL");
  EXPECT_EQ(sk_odim::site_key(file->source), "fikor");
  EXPECT_EQ(file->source.plc, "Korpo");
  ASSERT_TRUE(file->nominal_time);
  EXPECT_EQ(sk_odim::rfc3339_utc(*file->nominal_time), "2026-01-01T12:00:00+00:00");
  EXPECT_DOUBLE_EQ(file->lat, 60.1);  // stored big-endian
  ASSERT_EQ(file->sweeps.size(), 2u);
  const auto& s1 = file->sweeps[0];
  EXPECT_FALSE(s1.azimuths_synthesized);
  EXPECT_EQ(s1.azimuths_deg[0], 0.0);  // 359 and 1 average to exactly north
  EXPECT_DOUBLE_EQ(s1.rstart_m, 250.0);
  ASSERT_TRUE(s1.end);
  EXPECT_EQ(s1.end->unix_seconds - s1.start->unix_seconds, 59);  // "1201" has no seconds
  ASSERT_EQ(s1.moments.size(), 2u);
  EXPECT_EQ(s1.moments[1].quantity, "VRADH");  // space-padded text
  EXPECT_EQ(s1.moments[0].censor[0], 1);       // raw 0 = undetect
  EXPECT_EQ(s1.moments[0].censor[1], 4);       // raw 255 = nodata
  EXPECT_EQ(s1.moments[0].values[2], -27.0);   // raw 10 * 0.5 - 32
  const auto& s2 = file->sweeps[1];
  EXPECT_TRUE(s2.azimuths_synthesized);
  EXPECT_DOUBLE_EQ(s2.azimuths_deg[0], 35.0);  // 0.5 * 90 - 10
  EXPECT_EQ(s2.nyquist.source, sk_odim::NyquistSource::DerivedSinglePrf);
  EXPECT_EQ(s2.moments[0].censor[0], 4);  // NaN raw
  EXPECT_EQ(s2.moments[0].censor[7], 1);  // -999 = undetect
  EXPECT_EQ(sk_odim::file_quantities(*file), (std::vector<std::string>{"DBZH", "TH", "VRADH"}));
  auto meta_only =
      sk_odim::probe_odim_file(test_support::data_path("pvol.h5"), {.quantities = std::nullopt, .metadata_only = true});
  ASSERT_TRUE(meta_only);
  EXPECT_TRUE(meta_only->sweeps[0].moments[0].values.empty());
}

TEST(OdimProbe, FaultyVolumesAreRefusedWithTheirTexts) {
  test_support::TempDir dir("sk-odim-faults");
  const auto made = test_support::run_command("/usr/bin/python3 " + test_support::data_path("make_odim.py").string() +
                                              " " + dir.path().string() + " --faults");
  ASSERT_EQ(made.status, 0);
  const std::string d = dir.path().string();
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {"comp.h5", d + "/comp.h5 declares /what/object \"COMP\", which this decoder does not read: this decoder reads "
                      "the polar objects [\"PVOL\", \"SCAN\"]. A composite (COMP), a vertical profile (VP), an RHI "
                      "(ELEV) or a sector (AZIM) has a different geometry -- rays and range bins are not what it is "
                      "made of -- and reading one here would produce a polar volume that never existed"},
      {"no_datasets.h5", d + "/no_datasets.h5 declares /what/object PVOL: but carries no /datasetN group, so there "
                             "is no sweep to read"},
      {"missing_nbins.h5", "missing ODIM attribute /dataset2/where@nbins"},
      {"half_ray.h5",
       "ODIM attribute /dataset1/where@nrays is 360.5, which is not readable as a non-negative whole number"},
      {"huge_rays.h5",
       "reading /dataset1/where: the sweep declares 2305843009213693952 rays, more than the 65536 a radar sweep can "
       "have"},
      {"array_elangle.h5", "ODIM attribute /dataset1/where@elangle is 2 elements, which is not readable as a scalar"},
      {"transposed.h5",
       "reading /dataset1/data1/data: the payload is 3x4 but the sweep's /where declares 4x3. There "
       "is no reading of this file that puts the gates where the metadata says they are, so every "
       "gate would be assimilated at the wrong azimuth or range"},
      {"bad_lat.h5",
       "reading /where: the antenna is placed at lat 90.5, lon 21.6, which is not on the Earth; every "
       "gate in this volume would be georeferenced from it"},
      // A /how that is there but does not open is not an absent one: read
      // as absent, the wavelength or the per-ray azimuths would be lost.
      {"damaged_how.h5", "reading attributes of /how: unsupported object header version 254"},
      {"damaged_sweep_how.h5", "reading attributes of /dataset1/how: unsupported object header version 254"},
      // So are the groups a volume must have: "missing" is said only when
      // no member of that name is there.
      {"damaged_what.h5", "reading attributes of /what: unsupported object header version 254"},
      {"damaged_where.h5", "reading attributes of /where: unsupported object header version 254"},
      {"damaged_sweep.h5", "reading attributes of /dataset1: unsupported object header version 254"},
      {"damaged_sweep_where.h5", "reading attributes of /dataset1/where: unsupported object header version 254"},
      {"damaged_moment_what.h5", "reading attributes of /dataset1/data1/what: unsupported object header version 254"},
      // A root whose links do not list is not a root without /what, and a
      // root listing one sweep twice is damaged, not a volume of two sweeps.
      {"damaged_root_index.h5", "listing the root group: invalid B-tree v2 signature: header"},
      {"twin_dataset1.h5", "listing the root group: invalid data: group / holds two links named 'dataset1'"},
  };
  for (const auto& c : cases) {
    auto r = sk_odim::probe_odim_file(dir / c.file, {});
    if (r) {
      ADD_FAILURE() << c.file << " read with " << r->sweeps.size() << " sweeps";
      continue;
    }
    EXPECT_EQ(sk_odim::message(r.error()), c.message) << c.file;
  }
  // Values beyond f32 are refused when packed.
  const std::string out = (dir / "o.pack").string();
  const std::string overflow = (dir / "overflow.h5").string();
  const auto failure = run_failure({"pack", "--file", overflow, "--out", out});
  EXPECT_TRUE(failure.starts_with("sweep 1 moment DBZH ray 0 bin 1 is coded measured with value 666666666666666"))
      << failure;
  EXPECT_FALSE(std::filesystem::exists(out));
  // A start range whose metres overflow would put a null where the pack
  // reader wants a number: the pack is refused before it is written, and an
  // earlier file at --out stays as it was.
  test_support::write_text(out, "earlier");
  const auto far = run_failure({"pack", "--file", (dir / "far_rstart.h5").string(), "--out", out});
  EXPECT_EQ(far,
            "radar sweep pack sweep 1 moment REF first_gate_range_m is inf; the pack reader refuses a value that is "
            "not finite there, so the pack is not written");
  EXPECT_EQ(test_support::read_text(out), "earlier");
  std::filesystem::remove(out);
  // Truncated and byte-flipped copies of a good volume never crash.
  const auto good = test_support::read_bytes(test_support::data_path("pvol.h5"));
  for (std::size_t cut : {std::size_t{0}, std::size_t{100}, good.size() / 2, good.size() - 1}) {
    std::vector<std::uint8_t> bytes(cut);
    if (cut != 0) std::memcpy(bytes.data(), good.data(), cut);
    auto r = sk_odim::probe_odim_bytes("cut.h5", std::move(bytes), {});
    EXPECT_FALSE(r) << cut;
  }
  for (std::size_t at = 0; at < good.size(); at += 97) {
    std::vector<std::uint8_t> bytes(good.size());
    std::memcpy(bytes.data(), good.data(), good.size());
    bytes[at] ^= 0xff;
    (void)sk_odim::probe_odim_bytes("flip.h5", std::move(bytes), {});
  }
}

// Quantity lists, source identifiers and date and time texts are trimmed of
// every Unicode white-space character, not only the one- and two-byte ones.
TEST(OdimRules, TrimsEveryUnicodeWhiteSpace) {
  // Space, tab, U+0085, U+00A0, U+1680, U+2003, U+2028, U+202F, U+205F, U+3000.
  const std::vector<std::string> spaces = {" ",      "\t",     "\u0085", "\u00A0", "\u1680",
                                           "\u2003", "\u2028", "\u202F", "\u205F", "\u3000"};
  for (const std::string& s : spaces) {
    EXPECT_EQ(sk_odim::split_quantity_list(s + "DBZH" + s + "," + s + "VRADH"),
              (std::vector<std::string>{"DBZH", "VRADH"}))
        << s;
    const auto source = sk_odim::parse_odim_source(s + "NOD" + s + ":" + s + "behel" + s + ",WMO:06475" + s);
    EXPECT_EQ(source.nod, "behel") << s;
    EXPECT_EQ(source.wmo, "06475") << s;
    const auto t = sk_odim::parse_odim_datetime(s + "20260101" + s, s + "1230" + s);
    ASSERT_TRUE(t) << s;
    EXPECT_EQ(t->unix_seconds % 86400, 45000) << s;
  }
  // What is no white space stays: a zero-width space, a byte-order mark.
  const std::string zero_width = "\u200B", bom = "\uFEFF";
  EXPECT_EQ(sk_odim::split_quantity_list(zero_width + "DBZH"), (std::vector<std::string>{zero_width + "DBZH"}));
  EXPECT_FALSE(sk_odim::parse_odim_datetime(bom + "20260101", "1230"));
}

TEST(OdimRules, DatetimeSourceNyquistNames) {
  using sk_odim::parse_odim_datetime;
  EXPECT_EQ(parse_odim_datetime("20260101", "1230")->unix_seconds % 86400, 45000);
  EXPECT_EQ(parse_odim_datetime(" 20260101 ", "123015")->unix_seconds % 86400, 45015);
  EXPECT_FALSE(parse_odim_datetime("2026-01-01", "1230"));
  EXPECT_FALSE(parse_odim_datetime("20260101", "12:30"));
  EXPECT_EQ(parse_odim_datetime("19700101", "000000")->unix_seconds, 0);

  auto s = sk_odim::parse_odim_source("nod:abc, NOD : def,WMO:,PLC:a:b");
  EXPECT_EQ(s.nod, "def");
  EXPECT_FALSE(s.wmo);
  EXPECT_EQ(s.plc, "a:b");
  EXPECT_EQ(sk_odim::site_key(sk_odim::parse_odim_source("RAD:XY12")), "RAD:XY12");
  // One radar, several source strings: a shared radar identifier and no
  // identifier type with two values.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } radars[] = {
      {"WMO:06475,RAD:BX43,PLC:Helchteren,NOD:behel,CTY:605,CMT:x", "WMO:06475", true},
      {"WMO:06475", "NOD:behel,WMO:06475,CMT:y", true},
      {"WMO:06475,CMT:dbzh", "WMO:06475,CMT:vrad", true},
      {"WMO:06475,NOD:behel", "WMO:06475,NOD:bejab", false},
      {"WMO:06475", "WMO:06477", false},
      {"NOD:behel", "WMO:06475", false},
      {"WMO:00000,NOD:abc", "WMO:00000,NOD:def", false},
      {"WMO:00000,NOD:abc", "WMO:00000", false},
      {"WMO:06475,CTY:605", "WMO:06475,CTY:606", false},
      {"ORG:247", "ORG:247", true},
      {"ORG:247", "ORG:248", false},
      {"", "", true},
      {"nod:BEHEL", "NOD : BEHEL", true},
  };
  for (const auto& r : radars) {
    const auto a = sk_odim::parse_odim_source(r.a), b = sk_odim::parse_odim_source(r.b);
    EXPECT_EQ(sk_odim::same_radar(a, b), r.same) << r.a << " | " << r.b;
    EXPECT_EQ(sk_odim::same_radar(b, a), r.same) << r.b << " | " << r.a;
  }

  using sk_odim::NyquistSource;
  const struct {
    std::optional<double> ni, hi, lo, wl;
    NyquistSource source;
    std::optional<double> v;
    bool dual;
  } cases[] = {
      {32.0, 1000.0, 750.0, 5.3, NyquistSource::Declared, 32.0, true},
      {{}, 1000.0, 750.0, 5.3, NyquistSource::Unavailable, {}, true},
      {{}, 1000.0, 1000.0, 5.3, NyquistSource::DerivedSinglePrf, 13.25, false},
      {0.0, 1000.0, {}, 5.3, NyquistSource::DerivedSinglePrf, 13.25, false},
      {{}, {}, 1000.0, {}, NyquistSource::Unavailable, {}, false},
      {{}, {}, {}, 5.3, NyquistSource::Unavailable, {}, false},
  };
  for (const auto& c : cases) {
    const auto n = sk_odim::resolve_nyquist(c.ni, c.hi, c.lo, c.wl);
    EXPECT_EQ(n.source, c.source);
    EXPECT_EQ(n.nyquist_ms, c.v);
    EXPECT_EQ(n.dual_prf, c.dual);
  }
  EXPECT_EQ(sk_odim::numbered_member("dataset01", "dataset"), 1u);
  EXPECT_FALSE(sk_odim::numbered_member("dataset", "dataset"));
  EXPECT_FALSE(sk_odim::numbered_member("dataset+1", "dataset"));
  EXPECT_FALSE(sk_odim::numbered_member("dataset99999999999999999999", "dataset"));
}

sk_odim::OdimMoment test_moment(std::string quantity, std::vector<double> values, std::vector<std::uint8_t> codes) {
  sk_odim::OdimMoment m;
  m.quantity = std::move(quantity);
  m.unit = std::string(sk_odim::quantity_catalogue(m.quantity).unit);
  m.nrays = 1;
  m.nbins = values.size();
  m.values = std::move(values);
  m.censor.assign(codes.begin(), codes.end());
  return m;
}

sk_odim::OdimFile test_volume(std::vector<sk_odim::OdimMoment> moments, std::uint64_t dataset = 1) {
  sk_odim::OdimFile f;
  f.source = sk_odim::parse_odim_source("WMO:02954");
  f.nominal_time = sk_odim::OdimTime{-86400};
  sk_odim::OdimSweep s;
  s.dataset_number = dataset;
  s.nrays = 1;
  s.rscale_m = 1000;
  s.azimuths_deg = {45.0};
  s.moments = std::move(moments);
  f.sweeps.push_back(std::move(s));
  return f;
}

TEST(OdimPacking, NamesCutsAndRefusals) {
  const sk_odim::PackSource source{"v.h5", 10, "00"};
  const double nan = std::nan("");
  const auto volume =
      test_volume({test_moment("DBZ", {1, 2, 3}, {0, 0, 0}), test_moment("DBZH", {1, nan, 3}, {0, 4, 0}),
                   test_moment("TV", {1, 2, 3}, {0, 0, 0}), test_moment("VRADDV", {1, 2, 3}, {0, 0, 0})});
  auto packed = sk_odim::pack_odim_moments(volume, {.quantities = {}, .max_elevation_deg = 90.0, .max_range_km = 2.0},
                                           source, std::nullopt);
  ASSERT_TRUE(packed) << packed.error();
  const auto& m = packed->meta;
  const auto& moments = m.sweeps[0].moments;
  EXPECT_EQ(moments[0].product, "DBZ");
  EXPECT_FALSE(moments[0].source_quantity);
  EXPECT_EQ(moments[1].product, "REF");
  EXPECT_EQ(moments[1].source_quantity, "DBZH");
  EXPECT_EQ(moments[2].product, "TV");
  EXPECT_EQ(moments[3].product, "VEL");
  EXPECT_EQ(moments[0].gate_count, 2u);  // centres 500 and 1500 m stay, 2500 m goes
  EXPECT_EQ(m.trimmed_gates, 4u);
  EXPECT_EQ(m.site.id, "02954");
  EXPECT_EQ(m.site.name, "02954");
  EXPECT_EQ(m.volume.station_id, "unknown");
  EXPECT_EQ(m.volume.valid_time, "1969-12-31T00:00:00+00:00");
  EXPECT_EQ(m.volume.volume_date, 0);
  EXPECT_EQ(m.arrays.size(), 10u);
  const std::vector<std::byte> payload = sk_nexrad::join_radar_payload(packed->payload);
  EXPECT_EQ(m.payload_bytes, payload.size());
  EXPECT_EQ(packed->content_digest.get(), base::sha256::hex(payload));

  const struct {
    sk_odim::OdimFile volume;
    std::string message;
  } refusals[] = {
      {test_volume({test_moment("DBZH", {1e39}, {0})}),
       "sweep 1 moment DBZH ray 0 bin 0 is coded measured with value 1" + std::string(39, '0') +
           ", which is not finite as the f32 the pack stores; the censor plane and the moment plane would "
           "contradict each other in the file"},
      {test_volume({test_moment("DBZH", {0.0}, {4})}),
       "sweep 1 moment DBZH ray 0 bin 0 is coded nodata yet holds the finite value 0; a censored gate must be NaN in "
       "the moment plane"},
      {test_volume({test_moment("DBZH", {1}, {0})}, 65536),
       "sweep index 65536 does not fit the pack's u16 sweep_index"},
      {test_volume({}),
       "v.h5: every one of the volume's 1 sweeps was dropped by the filters (max_elevation_deg 90, quantities []); a "
       "pack with no sweeps would claim the volume was empty, so widen --max-elevation-deg or --quantities"},
  };
  for (const auto& r : refusals) {
    auto p = sk_odim::pack_odim_moments(r.volume, {}, source, std::nullopt);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), r.message);
  }
}

// The same moment as the f32 reading keeps it: narrowed values, and the
// gates out of f32 range listed with their f64 value.
sk_odim::OdimMoment narrowed(sk_odim::OdimMoment m) {
  for (std::size_t i = 0; i < m.values.size(); ++i) {
    m.values_f32.push_back(static_cast<float>(m.values[i]));
    if (m.censor[i] == 0 && !std::isfinite(m.values_f32.back())) m.f32_overflows.emplace_back(i, m.values[i]);
  }
  m.values.clear();
  return m;
}

TEST(OdimPacking, F32PlanesPackAsTheF64Values) {
  const sk_odim::PackSource source{"v.h5", 10, "00"};
  const double nan = std::nan("");
  const std::vector<std::pair<std::vector<double>, std::vector<std::uint8_t>>> moments = {
      {{1.25, nan, -3.5, 7}, {0, 4, 0, 0}}, {{nan, 2, 1e39, 5}, {1, 0, 0, 0}}, {{1, 2, 3, 1e39}, {0, 0, 0, 0}}};
  for (double range_km : {std::numeric_limits<double>::infinity(), 2.0, 3.0}) {
    for (const auto& [values, codes] : moments) {
      const sk_odim::OdimPackOptions options{.quantities = {}, .max_elevation_deg = 90.0, .max_range_km = range_km};
      const auto wide_volume = test_volume({test_moment("DBZH", values, codes)});
      const auto narrow_volume = test_volume({narrowed(test_moment("DBZH", values, codes))});
      auto wide = sk_odim::pack_odim_moments(wide_volume, options, source, std::nullopt);
      auto narrow = sk_odim::pack_odim_moments(narrow_volume, options, source, std::nullopt);
      ASSERT_EQ(wide.has_value(), narrow.has_value()) << range_km;
      if (!wide) {
        EXPECT_EQ(wide.error(), narrow.error());
        continue;
      }
      const auto joined = [](const sk_nexrad::SweepPackPayload& p) {
        std::string all;
        for (const auto& piece : p.pieces) all.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return all;
      };
      EXPECT_EQ(joined(wide->payload), joined(narrow->payload));
      EXPECT_EQ(wide->meta.arrays, narrow->meta.arrays);
    }
  }
}

}  // namespace

namespace {

sk_odim::AssemblyPiece piece(std::string name, std::vector<std::string> quantities, double height = 100.0,
                             std::optional<std::int64_t> time = 0) {
  sk_odim::AssemblyPiece p;
  p.file = test_volume({});
  p.file.height = height;
  p.file.nominal_time = time ? std::optional(sk_odim::OdimTime{*time}) : std::nullopt;
  p.file.sweeps[0].elangle_deg = 0.5;
  p.file.sweeps[0].dataset_path = "/dataset1";
  for (auto& q : quantities) p.file.sweeps[0].moments.push_back(test_moment(q, {1.0}, {0}));
  p.member = {.name = std::move(name), .bytes = 10, .sha256 = std::string(64, 'a')};
  return p;
}

TEST(OdimAssembly, MergesTwinsAndRefusesWhatIsNotOneVolume) {
  std::vector<sk_odim::AssemblyPiece> pieces;
  pieces.push_back(piece("b.h5", {"DBZH"}));
  pieces.push_back(piece("a.h5", {"VRADH"}, 100.5));
  auto merged = sk_odim::assemble_odim_volume(std::move(pieces));
  ASSERT_TRUE(merged) << sk_odim::message(merged.error());
  EXPECT_EQ(merged->sweeps_merged, 1u);
  ASSERT_EQ(merged->volume.sweeps[0].moments.size(), 2u);
  EXPECT_EQ(merged->volume.sweeps[0].moments[1].quantity, "VRADH");
  EXPECT_EQ(merged->members[0].name, "b.h5");
  EXPECT_EQ(merged->stamp, "19700101T000000Z");
  // The manifest is the sha256sum listing sorted by name.
  const std::string a64(64, 'a');
  EXPECT_EQ(merged->manifest_sha256, base::sha256::hex(std::string_view(a64 + "  a.h5\n" + a64 + "  b.h5\n")));

  const std::string context = "assembling a volume from split files: ";
  const struct {
    sk_odim::AssemblyPiece second;
    std::string message;
  } refusals[] = {
      {piece("x.h5", {"VRADH"}, 100.6),
       context + "x.h5 places the antenna at (0.000000, 0.000000, 100.6 m) but the assembly places it at (0.000000, "
                 "0.000000, 100.0 m). Two antennas are two radars"},
      {piece("x.h5", {"DBZH"}),
       context + "x.h5 carries a second DBZH on the 0.50-degree cut the assembly already holds one for. Two values "
                 "for one gate is not a volume; check the file list for a duplicate"},
      {piece("x.h5", {"VRADH"}, 100.0, std::nullopt),
       context + "x.h5 is stamped unstamped but the assembly is stamped 19700101T000000Z. Two nominal times are two "
                 "volumes, and a volume made of two volumes has a wind field from the wrong minute in some of its "
                 "columns with nothing downstream able to see it. Group the files by nominal time first"},
  };
  for (const auto& r : refusals) {
    std::vector<sk_odim::AssemblyPiece> two;
    two.push_back(piece("first.h5", {"DBZH"}));
    two.push_back(r.second);
    auto result = sk_odim::assemble_odim_volume(std::move(two));
    ASSERT_FALSE(result);
    EXPECT_EQ(sk_odim::message(result.error()), r.message);
  }
  EXPECT_EQ(sk_odim::message(sk_odim::assemble_odim_volume({}).error()), context + "no files to assemble");

  // Strings that name one radar merge, and the volume keeps the fullest; a
  // string that contradicts any earlier one is refused.
  std::vector<sk_odim::AssemblyPiece> named;
  for (auto [file, source, quantity] :
       {std::tuple{"a.h5", "WMO:06475", "DBZH"}, std::tuple{"b.h5", "WMO:06475,NOD:behel,PLC:Helchteren", "VRADH"},
        std::tuple{"c.h5", "NOD:behel,WMO:06475,CMT:x", "WRADH"}}) {
    named.push_back(piece(file, {quantity}));
    named.back().file.source = sk_odim::parse_odim_source(source);
  }
  auto one = sk_odim::assemble_odim_volume(named);
  ASSERT_TRUE(one) << sk_odim::message(one.error());
  EXPECT_EQ(one->volume.source.raw, "WMO:06475,NOD:behel,PLC:Helchteren");
  EXPECT_EQ(one->volume.sweeps[0].moments.size(), 3u);
  named.push_back(piece("d.h5", {"ZDR"}));
  named.back().file.source = sk_odim::parse_odim_source("WMO:06475,NOD:bejab");
  auto two = sk_odim::assemble_odim_volume(std::move(named));
  ASSERT_FALSE(two);
  EXPECT_EQ(sk_odim::message(two.error()), context + "d.h5 declares site \"bejab\" but the assembly is site \"behel\"");
}

// Real volumes of other producers: RMI's volume split per quantity, whose
// files name the radar by different source strings and keep their PRFs and
// wavelength in the root /how only.
// The packs the pack command writes keep their bytes, for the committed
// volumes and for real ones (a file and a split directory).
TEST(OdimPacking, PacksKeepTheirBytes) {
  const std::string pvol = test_support::data_path("pvol.h5").string();
  const std::string scan = test_support::data_path("scan.h5").string();
  const struct {
    std::vector<std::string> args;
    const char* sha256;
  } cases[] = {
      {{"--file", pvol}, "e0da05d203d64703643c7ef9abf23ea664d43ddb45dc906d7bc23b4238cda2de"},
      {{"--file", pvol, "--max-range-km", "1", "--quantities", "DBZH,VRADH"},
       "79def149ba5477faea99a381dc2244fd4d89f6bea08e9b5050673df4e3252433"},
      {{"--file", pvol, "--max-elevation-deg", "1"},
       "6dffede05e9776a8c7aa27086546bfefa5d09487e1645910bd22fcfad64daa6a"},
      {{"--file", scan}, "43dc63895b5387d960299b899d1ee9b796c122796a38fe1abd9aa70d5753b18f"},
  };
  test_support::TempDir dir("odim-kept");
  const std::string out = (dir / "kept.pack").string();
  auto pack = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--out", out});
    auto options = sk_odim::parse_option_pairs(args);
    if (!options) return options.error();
    auto r = sk_odim::write_odim_radar_pack(*options);
    return r ? base::sha256::hex(test_support::read_bytes(out)) : r.error();
  };
  for (const auto& c : cases) EXPECT_EQ(pack(c.args), c.sha256) << c.args[1];
  const auto root = test_support::realdata_path("odim");
  const auto more = test_support::realdata_path("odim-more");
  if (!root || !more) GTEST_SKIP() << "no real ODIM files beside the project";
  const auto real = [](const std::filesystem::path& p) { return p.string(); };
  EXPECT_EQ(pack({"--file", real(*root / "40_20181220_060630.pvol.h5")}),
            "871721104ed827d5103eccf15b3ad1dd6459dfb0e6c03083eaa586d77d51f472");
  EXPECT_EQ(pack({"--file", real(*root / "IDR66_20141206_094829.vol.h5"), "--max-range-km", "60"}),
            "2271b5930d35d0cd5fb9849b7157640826e2ab3d0ad8d24d300d31b1a2d0bb1e");
  EXPECT_EQ(pack({"--dir", real(*more / "behel_split")}),
            "49fc42943768d5df274930c396ef10b25503741bc736690f6f73f5e6606a317f");
}

// Where no thread can start, a pack is written all the same, with the same
// bytes: over a pack that is there already and where none is.
TEST(OdimPacking, PacksWhereNoThreadStarts) {
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  test_support::TempDir dir("odim-threadless");
  const std::string out = (dir / "kept.pack").string();
  for (const char* round : {"new", "replaced"}) {
    SCOPED_TRACE(round);
    auto options = sk_odim::parse_option_pairs(
        std::vector<std::string>{"--file", test_support::data_path("pvol.h5").string(), "--out", out});
    ASSERT_TRUE(options.has_value()) << options.error();
    auto r = sk_odim::write_odim_radar_pack(*options);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(base::sha256::hex(test_support::read_bytes(out)),
              "e0da05d203d64703643c7ef9abf23ea664d43ddb45dc906d7bc23b4238cda2de");
  }
}

// The program itself, as the one process the child may start: it packs,
// where none of its threads can start.
TEST(OdimPacking, TheProgramPacksWhereNoThreadStarts) {
  if (!test_support::in_threadless_child()) GTEST_SKIP() << "runs in the threadless child";
  if (!test_support::child_limit_holds()) GTEST_SKIP() << "the process limit does not bind this user";
  test_support::TempDir dir("odim-program-threadless");
  base::proc::Command c;
  c.argv = {SK_ODIM_PROGRAM, "pack",
            "--file",        test_support::data_path("pvol.h5").string(),
            "--out",         (dir / "kept.pack").string()};
  c.stdout_mode = base::proc::Output::File;
  c.stderr_mode = base::proc::Output::File;
  c.output_file = dir / "output";
  auto child = base::proc::spawn(c);
  ASSERT_TRUE(child.has_value()) << child.error().located();
  EXPECT_EQ(child->wait().code, 0) << test_support::read_text(dir / "output");
  EXPECT_EQ(base::sha256::hex(test_support::read_bytes(dir / "kept.pack")),
            "e0da05d203d64703643c7ef9abf23ea664d43ddb45dc906d7bc23b4238cda2de");
}

TEST(OdimPacking, PacksWhereNoThreadStartsInAChild) {
  EXPECT_TRUE(test_support::threadless_run_passed("OdimPacking.PacksWhereNoThreadStarts"));
  EXPECT_TRUE(test_support::threadless_run_passed("OdimPacking.TheProgramPacksWhereNoThreadStarts", 1));
}

TEST(OdimRealFiles, ASplitVolumeOfOneRadarWithSeveralSourceStrings) {
  const auto dir = test_support::realdata_path("odim-more/behel_split");
  if (!dir) GTEST_SKIP() << "no real ODIM files beside the project";
  test_support::TempDir out("odim-real");
  const std::string pack = (out / "behel.pack").string();
  auto options = sk_odim::parse_option_pairs(std::vector<std::string>{"--dir", dir->string(), "--out", pack});
  ASSERT_TRUE(options) << options.error();
  auto record = sk_odim::write_odim_radar_pack(*options);
  ASSERT_TRUE(record) << record.error();
  EXPECT_NE(record->find("\"site\": \"behel\""), std::string::npos) << *record;
  EXPECT_NE(record->find("\"sweeps_with_nyquist\": 12"), std::string::npos) << *record;
  EXPECT_NE(record->find("\"source_file\": \"behel @ 20200207T130005Z (4 files)\""), std::string::npos);
  // The Nyquist velocity of every sweep: 5.349 cm x 550 Hz / 4 from the root /how.
  const auto vrad = (*dir / "20200207130000.rad.behel.pvol.vrad.scanz.hdf").string();
  auto nyquist = sk_odim::odim_nyquist_report(*sk_odim::parse_option_pairs(std::vector<std::string>{"--file", vrad}));
  ASSERT_TRUE(nyquist) << nyquist.error();
  std::size_t derived = 0;
  for (std::size_t at = 0; (at = nyquist->find("\"nyquist_ms\": 7.354875000000001", at)) != std::string::npos; ++at)
    ++derived;
  EXPECT_EQ(derived, 12u) << *nyquist;
  EXPECT_EQ(nyquist->find("Unavailable"), std::string::npos) << *nyquist;
}

// Every real file of other producers beside the project, probed with one
// quantity read: refused with its text, or its sweep count, nominal time,
// site and, for the first sweep, geometry, Nyquist velocity, calibration,
// the number of measured gates and one measured and one censored gate.
struct RealGate {
  std::size_t ray;
  std::size_t bin;
  double value;  // calibrated value of a measured gate, or the censor code of a censored one
};
struct RealRead {
  std::string_view object;
  std::string_view nominal_time;
  std::string_view site;
  std::size_t sweeps;
  std::string_view quantity;
  double elangle;
  std::uint64_t nrays;
  std::uint64_t nbins;
  double rscale_m;
  double rstart_m;
  double first_azimuth;
  sk_odim::NyquistSource nyquist;
  std::optional<double> nyquist_ms;
  double gain;
  double offset;
  double nodata;
  double undetect;
  std::size_t measured;
  RealGate value;
  RealGate censored;
};
struct RealOdimCase {
  std::string_view file;
  std::string refusal;  // the message, after the file's path when `names_path`
  bool names_path;
  std::optional<RealRead> read;
};

TEST(OdimRealFiles, EveryFileReadsAsH5pyReadsIt) {
  if (!test_support::realdata_path("odim") || !test_support::realdata_path("odim-more"))
    GTEST_SKIP() << "no real ODIM files beside the project";
  using Nyq = sk_odim::NyquistSource;
  const std::string polar_only =
      " declares /what/object \"COMP\", which this decoder does not read: this decoder reads the polar objects "
      "[\"PVOL\", \"SCAN\"]. A composite (COMP), a vertical profile (VP), an RHI (ELEV) or a sector (AZIM) has a "
      "different geometry -- rays and range bins are not what it is made of -- and reading one here would produce "
      "a polar volume that never existed";
  const std::string no_datasets =
      " declares /what/object PVOL: but carries no /datasetN group, so there is no sweep to read";
  // The numbers are what h5py reads from each file: object, date + time, site
  // (NOD, else WIGOS, else WMO, else the whole /what/source), the number of
  // /datasetN groups; for /dataset1 and the moment named: elangle, nrays,
  // nbins, rscale, rstart x 1000, the first ray's azimuth (startazA/stopazA,
  // else 0.5 x 360 / nrays + astart), NI or wavelength x highprf / 4 from the
  // dataset's /how, else the root /how, gain, offset, nodata, undetect, the
  // number of raw values that are neither, and [ray, bin] gates.
  // clang-format off
  const RealOdimCase cases[] = {
      {"odim/belgium.comp.hdf", polar_only, true, std::nullopt},
      {"odim/2014-08-10--182000.ppi.mvol", no_datasets, true, std::nullopt},
      {"odim-more/polar_rhi_dBZ_bonn.h5", "missing ODIM group /what", false, std::nullopt},
      {"odim-more/SAFNWC_MSG3_CT___201304290415_BEL_________.h5", "missing ODIM group /what", false, std::nullopt},
      {"odim/40_20181220_060630.pvol.h5", "", false,
       RealRead{"PVOL", "2018-12-20T06:06:00+00:00", "RAD:AU40,PLC:CapFlat,CTY:500,STN:70341", 14, "VRADH",
                0.5, 360, 598, 500.0, 1000.0, 0.0, Nyq::Declared, 39.0,
                0.491012, -39.280991, 0.0, 0.0, 23069, {105, 328, -3.9281270000000035}, {0, 0, 5}}},
      {"odim/IDR66_20141206_094829.vol.h5", "", false,
       RealRead{"PVOL", "2014-12-06T09:48:29+00:00", "RAD:AU66,PLC:MtStapl", 14, "DBZH",
                0.5, 360, 600, 250.0, 0.0, 0.0, Nyq::Unavailable, std::nullopt,
                0.5, -32.0, 0.0, 0.0, 165305, {147, 434, 19.5}, {0, 0, 5}}},
      {"odim/bewid.pvol.hdf", "", false,
       RealRead{"PVOL", "2019-06-06T00:00:16+00:00", "bewid", 11, "DBZH",
                0.3, 360, 1000, 250.0, 0.0, 0.5, Nyq::DerivedSinglePrf, 6.5625,
                0.5, -32.0, 255.0, 0.0, 172599, {105, 203, 26.0}, {0, 0, 1}}},
      {"odim/knmi_polar_volume.h5", "", false,
       RealRead{"PVOL", "2011-06-10T11:40:02+00:00", "RAD:NL51;PLC:nldhl", 14, "DBZH",
                0.30000001192092896, 360, 320, 1000.0, 0.0, 0.5, Nyq::Unavailable, std::nullopt,
                0.5, -31.5, 255.0, 0.0, 45883, {192, 76, -11.0}, {0, 14, 1}}},
      {"odim-more/20130429043000.rad.bewid.pvol.dbzh.scan1.hdf", "", false,
       RealRead{"PVOL", "2013-04-29T04:30:00+00:00", "bewid", 5, "DBZH",
                0.3, 360, 960, 250.0, 0.0, 0.5, Nyq::Declared, 7.98,
                0.5, -32.0, 255.0, 0.0, 40220, {178, 132, 0.5}, {0, 0, 1}}},
      {"odim-more/IDR66_20100206_111233.vol.h5", "", false,
       RealRead{"PVOL", "2010-02-06T11:12:33+00:00", "RAD:AU66,PLC:MtStapl", 14, "DBZH",
                0.5, 360, 600, 250.0, 0.0, 0.0, Nyq::Unavailable, std::nullopt,
                0.5, -32.0, 0.0, 0.0, 144325, {184, 350, 28.5}, {0, 5, 5}}},
      {"odim-more/T_PAGZ35_C_ENMI_20170421090837.hdf", "", false,
       RealRead{"PVOL", "2017-04-21T09:08:37+00:00", "norst", 6, "DBZH",
                0.5, 720, 960, 250.0, 0.0, 0.25, Nyq::Unavailable, std::nullopt,
                0.5, -32.0, 255.0, 0.0, 240632, {273, 49, -2.0}, {0, 0, 1}}},
      {"odim-more/T_PAZA63_C_LFPW_20230420065041.h5", "", false,
       RealRead{"SCAN", "2023-04-20T06:50:41+00:00", "frave", 1, "VRADH",
                8.0, 360, 267, 960.0, 0.0, 0.0, Nyq::Declared, 58.6052413008708,
                0.5, -60.0, 255.0, 254.0, 489, {49, 29, -17.5}, {0, 0, 4}}},
      {"odim-more/T_PAZE63_C_LFPW_20230420065946.h5", "", false,
       RealRead{"SCAN", "2023-04-20T06:59:46+00:00", "frave", 1, "DBZH",
                0.4, 360, 267, 960.0, 0.0, 0.0, Nyq::Declared, 58.6052413008708,
                0.5, -40.0, 255.0, 0.0, 8443, {86, 75, 30.0}, {0, 0, 4}}},
      {"odim-more/bejab.pvol.hdf", "", false,
       RealRead{"PVOL", "2019-06-06T00:00:22+00:00", "bejab", 11, "DBZH",
                0.3, 360, 598, 500.0, 0.0, 0.5, Nyq::DerivedSinglePrf, 6.666250000000001,
                0.5, -32.0, 255.0, 0.0, 137540, {154, 39, 27.0}, {0, 190, 1}}},
      {"odim-more/behel_split/20200207130000.rad.behel.pvol.dbzh.scanz.hdf", "", false,
       RealRead{"PVOL", "2020-02-07T13:00:05+00:00", "behel", 12, "DBZH",
                0.3, 360, 800, 250.0, 0.0, 0.5, Nyq::DerivedSinglePrf, 7.354875000000001,
                0.5, -32.0, 255.0, 0.0, 58202, {181, 245, 18.5}, {0, 4, 1}}},
      {"odim-more/behel_split/20200207130000.rad.behel.pvol.rhohv.scanz.hdf", "", false,
       RealRead{"PVOL", "2020-02-07T13:00:05+00:00", "06475", 12, "RHOHV",
                0.3, 360, 800, 250.0, 0.0, 0.5, Nyq::DerivedSinglePrf, 7.354875000000001,
                0.003937007874015748, -0.003937007874015748, 255.0, 0.0,
                68517, {179, 58, 0.29527559055118113}, {0, 107, 1}}},
      {"odim-more/behel_split/20200207130000.rad.behel.pvol.vrad.scanz.hdf", "", false,
       RealRead{"PVOL", "2020-02-07T13:00:05+00:00", "06475", 12, "VRAD",
                0.3, 360, 800, 250.0, 0.0, 0.5, Nyq::DerivedSinglePrf, 7.354875000000001,
                0.05826771728635773, -7.45826781265379, 255.0, 0.0, 31958, {184, 93, 5.885039445922131}, {0, 16, 1}}},
      {"odim-more/behel_split/20200207130000.rad.behel.pvol.wrad.scanz.hdf", "", false,
       RealRead{"PVOL", "2020-02-07T13:00:05+00:00", "06475", 12, "WRAD",
                0.3, 360, 800, 250.0, 0.0, 0.5, Nyq::DerivedSinglePrf, 7.354875000000001,
                0.028729410292067395, 5.891458608048294e-07, 255.0, 0.0,
                26136, {187, 177, 0.7756946670316804}, {0, 16, 1}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file));
    const auto path = test_support::realdata_path(c.file);
    ASSERT_TRUE(path);
    sk_odim::OdimReadOptions options;
    if (c.read) options.quantities = std::vector<std::string>{std::string(c.read->quantity)};
    auto file = sk_odim::probe_odim_file(*path, options);
    if (!c.read) {
      ASSERT_FALSE(file);
      EXPECT_EQ(sk_odim::message(file.error()), (c.names_path ? path->string() : "") + c.refusal);
      continue;
    }
    ASSERT_TRUE(file) << sk_odim::message(file.error());
    const RealRead& r = *c.read;
    EXPECT_EQ(file->object, r.object);
    ASSERT_TRUE(file->nominal_time);
    EXPECT_EQ(sk_odim::rfc3339_utc(*file->nominal_time), r.nominal_time);
    EXPECT_EQ(sk_odim::site_key(file->source), r.site);
    ASSERT_EQ(file->sweeps.size(), r.sweeps);
    const auto& sweep = file->sweeps[0];
    EXPECT_EQ(sweep.elangle_deg, r.elangle);
    EXPECT_EQ(sweep.nrays, r.nrays);
    EXPECT_EQ(sweep.nbins, r.nbins);
    EXPECT_EQ(sweep.rscale_m, r.rscale_m);
    EXPECT_EQ(sweep.rstart_m, r.rstart_m);
    ASSERT_EQ(sweep.azimuths_deg.size(), r.nrays);
    EXPECT_NEAR(sweep.azimuths_deg[0], r.first_azimuth, 1e-9);
    EXPECT_EQ(sweep.nyquist.source, r.nyquist);
    ASSERT_EQ(sweep.nyquist.nyquist_ms.has_value(), r.nyquist_ms.has_value());
    if (r.nyquist_ms) {
      EXPECT_DOUBLE_EQ(*sweep.nyquist.nyquist_ms, *r.nyquist_ms);
    }
    ASSERT_EQ(sweep.moments.size(), 1u);
    const auto& m = sweep.moments[0];
    EXPECT_EQ(m.quantity, r.quantity);
    EXPECT_EQ(m.gain, r.gain);
    EXPECT_EQ(m.offset, r.offset);
    EXPECT_EQ(m.nodata, r.nodata);
    EXPECT_EQ(m.undetect, r.undetect);
    ASSERT_EQ(m.values.size(), r.nrays * r.nbins);
    ASSERT_EQ(m.censor.size(), r.nrays * r.nbins);
    EXPECT_EQ(static_cast<std::size_t>(std::count(m.censor.begin(), m.censor.end(), sk_odim::kCensorMeasured)),
              r.measured);
    const auto at = [&](const RealGate& g) { return g.ray * r.nbins + g.bin; };
    EXPECT_EQ(m.censor[at(r.value)], sk_odim::kCensorMeasured);
    EXPECT_DOUBLE_EQ(m.values[at(r.value)], r.value.value);
    EXPECT_EQ(m.censor[at(r.censored)], static_cast<std::uint8_t>(r.censored.value));
    EXPECT_TRUE(std::isnan(m.values[at(r.censored)]));
  }
}

// A real file cut short of the end its superblock declares is refused as a
// whole: the last byte of the Meteo-France scan is the tail of the root /how
// (its NI and wavelength), which would otherwise read as absent and leave
// the sweep without a Nyquist velocity.
TEST(OdimRealFiles, AFileCutShortIsRefused) {
  const struct {
    std::string_view file;
    std::size_t cut;
  } cases[] = {
      {"odim-more/T_PAZA63_C_LFPW_20230420065041.h5", 1},
      {"odim/IDR66_20141206_094829.vol.h5", 1},
      {"odim/40_20181220_060630.pvol.h5", 4096},
  };
  const sk_odim::OdimReadOptions metadata{.quantities = std::nullopt, .metadata_only = true};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file));
    const auto path = test_support::realdata_path(c.file);
    if (!path) GTEST_SKIP() << "no real ODIM files beside the project";
    auto bytes = test_support::read_u8(*path);
    const std::size_t whole = bytes.size();
    auto intact = sk_odim::probe_odim_bytes(*path, bytes, metadata);
    ASSERT_TRUE(intact) << sk_odim::message(intact.error());
    bytes.resize(whole - c.cut);
    auto cut = sk_odim::probe_odim_bytes(*path, std::move(bytes), metadata);
    ASSERT_FALSE(cut) << "a file missing its last " << c.cut << " bytes was read";
    EXPECT_EQ(sk_odim::message(cut.error()),
              path->string() + " did not decode as HDF5: invalid data: file is truncated: it holds " +
                  std::to_string(whole - c.cut) + " bytes, but its superblock's end-of-file address is " +
                  std::to_string(whole));
  }
}

// Planes cut from one arena by many threads never share memory, a plane
// larger than a block gets a block of its own, and planes keep their arena
// alive after the reader lets go of it.
TEST(OdimPlaneArena, PlanesAreDisjointAndOutliveTheReader) {
  auto arena = std::make_shared<sk_odim::PlaneArena>();
  constexpr std::size_t kThreads = 4, kPlanes = 24;
  std::vector<sk_odim::PlaneVector<std::uint32_t>> planes(kThreads * kPlanes);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = t * kPlanes; i < (t + 1) * kPlanes; ++i) {
          // Sizes from a few gates to more than one 64 MiB block.
          const std::size_t n = i == 5 ? (std::size_t{17} << 20) : 1 + 37 * i;
          planes[i] = sk_odim::PlaneVector<std::uint32_t>(sk_odim::PlaneAllocator<std::uint32_t>(arena));
          planes[i].resize(n);
          std::fill(planes[i].begin(), planes[i].end(), static_cast<std::uint32_t>(i));
        }
      });
  }
  arena.reset();
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const auto& p = planes[i];
    ASSERT_EQ(p.size(), i == 5 ? (std::size_t{17} << 20) : 1 + 37 * i);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.data()) % 64, 0U);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [&](std::uint32_t v) { return v == i; })) << "plane " << i;
  }
  // A copy is a plane of the same arena; a plane without one uses the free store.
  auto copy = planes[7];
  EXPECT_EQ(copy.get_allocator(), planes[7].get_allocator());
  sk_odim::PlaneVector<std::uint32_t> plain{1, 2, 3};
  plain.push_back(4);
  EXPECT_EQ(plain, (sk_odim::PlaneVector<std::uint32_t>{1, 2, 3, 4}));
}

}  // namespace
