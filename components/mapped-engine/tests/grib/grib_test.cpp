/*
 * Compares the record inventory with recorded ecCodes values, then holds the refusal texts for
 * broken envelopes and damaged bzip2 objects to exact wording. The inventory tests mostly pass
 * their paths to inventory_of, which writes a list file and calls run_inventory in process; two of
 * them start the built program through the shell and read back what it printed. The envelope tests
 * feed split_grib2_envelopes with byte strings from the envelope helper, or with real data that
 * has been cut or flipped. Each inventory test keeps the files it writes in its own TempDir.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sys/wait.h>

#include "base/hash/sha256.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "mapped_engine/grib/grib.hpp"
#include "mapped_engine/grib/inventory.hpp"
#include "mapped_engine/common/pool.hpp"
#include "packel/grib2.hpp"
#include "../support/test_support.hpp"

namespace mapped_engine {
namespace {

// Writes one path per line, with a newline after the last one too, and runs the subcommand on that
// list. The list name is fixed, so two calls that share a TempDir use the same file and must run
// one after the other.
Outcome<json::Value> inventory_of(const TempDir& dir, const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& p : paths) list += p + "\n";
  EngineRequest req;
  req.subcommand = "inventory";
  req.input_list = dir.write("list.txt", list).string();
  return run_inventory(req);
}

// The value of a scaled surface from ecCodes' scale factor and scaled value.
std::string surface_text(const std::string& scale, const std::string& scaled) {
  // A surface without a value, such as one given by its type alone, has MISSING in one or both
  // keys. Its level is expected as "0", and returning here also keeps std::stod from throwing on
  // the word.
  if (scale == "MISSING" || scaled == "MISSING") return "0";
  // The scale factor counts decimal places, so it enters the power with its sign turned: factor 2
  // with value 150 gives 1.5, and factor -2 with value 5 gives 500.
  const double v = std::stod(scaled) * std::pow(10.0, -std::stod(scale));
  // Formatting with the engine's own number printer lets the caller compare texts exactly, without
  // a tolerance.
  return grib_double_text(v);
}

TEST(Inventory, MatchesEcCodes) {
  TempDir dir;
  const std::vector<std::string> names{"inventory_a.grib2", "inventory_b.grib2", "packings.grib2"};
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(data_path(n).string());
  auto report = inventory_of(dir, paths);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(*report->find("schema")->as_string(), "nimbra-mapped-record-inventory-v1");
  const auto& files = *report->find("files")->as_array();
  ASSERT_EQ(files.size(), names.size());
  for (std::size_t f = 0; f < names.size(); ++f) {
    const auto& file = files[f];
    // Expectations are looked up by bare file name, while the report carries the full path;
    // files[f] and names[f] match because the report keeps the order of the list.
    const auto& expect = *expectations().find("inventory")->find(names[f]);
    const auto& keys = *expect.find("keys")->as_array();
    const auto count = *expect.find("count")->as_u64();
    const auto& records = *file.find("records")->as_array();
    // This has to be an ASSERT: the loop below indexes records up to count, so a short list must
    // end the test here.
    ASSERT_EQ(records.size(), count) << names[f];
    EXPECT_EQ(*file.find("envelopes")->as_u64(), count);
    EXPECT_EQ(*file.find("path")->as_string(), paths[f]);
    EXPECT_EQ(*file.find("bytes")->as_u64(), std::filesystem::file_size(paths[f]));
    EXPECT_EQ(*file.find("sha256")->as_string(), *expectations().find("sha256")->find(names[f])->as_string());
    for (std::size_t r = 0; r < count; ++r) {
      const auto& rec = records[r];
      // The field count is fixed at 39, so adding or dropping an inventory field fails here even
      // if no comparison below reads it. The values must all be JSON strings, numbers and flags
      // included.
      ASSERT_EQ(rec.as_object()->size(), 39u);
      for (const auto& [k, v] : *rec.as_object()) EXPECT_TRUE(v.as_string()) << k;
      std::map<std::string, std::string> e;
      // A row holds values only; its position i pairs it with keys[i], so the two arrays must stay
      // in the same order.
      const auto& row = *(*expect.find("records")->as_array())[r].as_array();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string key = *keys[i].as_string();
        // Drops a type suffix from the key, so "name:s" is stored as "name". A key without a colon
        // stays whole, because find then returns npos and substr takes everything.
        key = key.substr(0, key.find(':'));
        e[key] = *row[i].as_string();
      }
      const auto got = [&](const char* k) { return *rec.find(k)->as_string(); };
      // A key that the message's template does not have is recorded as "not_found"; the inventory
      // shows the same absence as "-". This applies to the ensemble fields, which only some
      // products carry.
      const auto dash = [](const std::string& s) { return s == "not_found" ? std::string("-") : s; };
      // Flag octets are recorded in decimal but reported as two hex digits: "64" becomes "0x40"
      // and "0" becomes "0x00". An octet needs at most five bytes with its terminator, so the
      // buffer of eight is enough.
      const auto hex = [](const std::string& s) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x", std::stoi(s));
        return std::string(buf);
      };
      SCOPED_TRACE(names[f] + " record " + std::to_string(r));
      // The index restarts at 0 in each file, since r counts within this file's records.
      EXPECT_EQ(got("index"), std::to_string(r));
      EXPECT_EQ(got("center"), e["centre"]);
      EXPECT_EQ(got("subcenter"), e["subCentre"]);
      EXPECT_EQ(got("master_table_version"), e["tablesVersion"]);
      EXPECT_EQ(got("local_table_version"), e["localTablesVersion"]);
      EXPECT_EQ(got("discipline"), e["discipline"]);
      EXPECT_EQ(got("category"), e["parameterCategory"]);
      EXPECT_EQ(got("parameter"), e["parameterNumber"]);
      EXPECT_EQ(got("pdt"), e["productDefinitionTemplateNumber"]);
      EXPECT_EQ(got("drt"), e["dataRepresentationTemplateNumber"]);
      EXPECT_EQ(got("gdt"), e["gridDefinitionTemplateNumber"]);
      EXPECT_EQ(got("level_type"), e["typeOfFirstFixedSurface"]);
      EXPECT_EQ(got("second_level_type"), e["typeOfSecondFixedSurface"]);
      EXPECT_EQ(got("forecast_unit"), e["indicatorOfUnitOfTimeRange"]);
      EXPECT_EQ(got("forecast_time"), e["forecastTime"]);
      EXPECT_EQ(got("generating_process"), e["typeOfGeneratingProcess"]);
      EXPECT_EQ(got("forecast_generating_process_id"), e["generatingProcessIdentifier"]);
      EXPECT_EQ(got("scan_mode"), hex(e["scanningMode"]));
      EXPECT_EQ(got("resolution_flags"), hex(e["resolutionAndComponentFlags"]));
      EXPECT_EQ(got("shape_of_earth"), e["shapeOfTheEarth"]);
      EXPECT_EQ(got("bitmap"), e["bitmapPresent"] == "1" ? "true" : "false");
      EXPECT_EQ(got("nx"), e["Ni"]);
      EXPECT_EQ(got("ny"), e["Nj"]);
      EXPECT_EQ(got("member"), dash(e["perturbationNumber"]));
      EXPECT_EQ(got("ensemble_type"), dash(e["typeOfEnsembleForecast"]));
      EXPECT_EQ(got("ensemble_size"), dash(e["numberOfForecastsInEnsemble"]));
      EXPECT_EQ(got("derived_forecast"), dash(e["derivedForecast"]));
      EXPECT_EQ(got("level_value"),
                surface_text(e["scaleFactorOfFirstFixedSurface"], e["scaledValueOfFirstFixedSurface"]));
      EXPECT_EQ(got("second_level_value"),
                surface_text(e["scaleFactorOfSecondFixedSurface"], e["scaledValueOfSecondFixedSurface"]));
      const std::string date = e["dataDate"];
      char when[32];
      // The time is hours times 100 plus minutes, so 1830 splits into 18 and 30, and a plain 0
      // gives 00:00. The expected text has its seconds fixed at 00.
      const int t = std::stoi(e["dataTime"]);
      std::snprintf(when, sizeof when, "%s-%s-%s %02d:%02d:00", date.substr(0, 4).c_str(), date.substr(4, 2).c_str(),
                    date.substr(6, 2).c_str(), t / 100, t % 100);
      EXPECT_EQ(got("reference_time"), when);
      // Coordinates are compared as numbers within one millionth of a degree, because the two
      // sides may print a different number of digits for the same angle.
      EXPECT_NEAR(std::stod(got("lat1")), std::stod(e["latitudeOfFirstGridPointInDegrees"]), 1e-6);
      EXPECT_NEAR(std::stod(got("lon1")), std::stod(e["longitudeOfFirstGridPointInDegrees"]), 1e-6);
      // The expected name comes from the engine's own lookup, so this shows only that the record
      // uses that lookup with the right type. The literal names after the loop check the wording
      // itself.
      EXPECT_EQ(got("level_name"),
                std::string(level_type_name(static_cast<std::uint8_t>(std::stoi(e["typeOfFirstFixedSurface"])))));
    }
  }
  const auto first = json::to_text(files[0]);
  EXPECT_NE(first.find("\"level_name\":\"Isobaric Surface\""), std::string::npos);
  // The literal is split after \xB0 because a hex escape takes in as many hex digits as follow,
  // and the C of "C Isotherm" is one. Joined up, the escape would no longer be the second byte of
  // the UTF-8 degree sign.
  EXPECT_NE(first.find("\"level_name\":\"Level of 0\xC2\xB0"
                       "C Isotherm\""),
            std::string::npos);
  EXPECT_NE(first.find("\"level_value\":\"50000\""), std::string::npos);
  EXPECT_NE(first.find("\"name\":\"Temperature\""), std::string::npos) << first.substr(0, 2000);
}

// A satellite product keeps its parameter from its own template's octets;
// a reduced Gaussian grid lists its missing points along a parallel and its
// missing i increment, where ecCodes prints MISSING, as the all-ones words
// they are: a decimal count and a number.
TEST(Inventory, SatelliteProductAndReducedGridMatchEcCodes) {
  TempDir dir;
  auto report = inventory_of(dir, {data_path("inventory_c.grib2").string()});
  ASSERT_TRUE(report.has_value()) << report.error().message;
  const auto& records = *(*report->find("files")->as_array())[0].find("records")->as_array();
  const auto& expect = *expectations().find("inventory_c");
  const auto& rows = *expect.find("records")->as_array();
  ASSERT_EQ(records.size(), rows.size());
  // MISSING stands for a four-byte word with all bits set, which is 2^32 - 1 = 4294967295 when
  // read as an unsigned count.
  const auto all_ones = [](const std::string& s) { return s == "MISSING" ? std::string("4294967295") : s; };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    std::vector<std::string> e;
    // These rows are read by fixed position, without a key list: discipline, category, parameter,
    // the product and grid templates, nx, ny and the i increment. Changing the recorded order
    // means changing the indices below.
    for (const auto& v : *rows[r].as_array()) e.push_back(*v.as_string());
    const auto got = [&](const char* k) { return *records[r].find(k)->as_string(); };
    EXPECT_EQ(got("discipline"), e[0]);
    EXPECT_EQ(got("category"), e[1]);
    EXPECT_EQ(got("parameter"), e[2]);
    EXPECT_EQ(got("pdt"), e[3]);
    EXPECT_EQ(got("gdt"), e[4]);
    EXPECT_EQ(got("nx"), all_ones(e[5]));
    EXPECT_EQ(got("ny"), all_ones(e[6]));
    // The recorded increment is in millionths of a degree: 250000 gives 0.25, and the all-ones
    // word gives 4294.967295.
    EXPECT_EQ(got("dx"), grib_double_text(std::stod(all_ones(e[7])) / 1e6));
  }
  // These literals hold whatever the expectations file says, so regenerating that file cannot hide
  // a change in the two special cases.
  EXPECT_EQ(*records[0].find("parameter")->as_string(), "2");
  EXPECT_EQ(*records[1].find("nx")->as_string(), "4294967295");
  EXPECT_EQ(*records[1].find("dx")->as_string(), "4294.967295");
  // Every count and increment reads as a number.
  for (const auto& record : records)
    for (const char* k : {"nx", "ny", "dx", "dy"}) {
      const auto text = *record.find(k)->as_string();
      // std::stod throws on text that does not start as a number, such as "MISSING", but accepts
      // "nan" and "inf"; isfinite turns those away.
      EXPECT_TRUE(std::isfinite(std::stod(text))) << k << " " << text;
    }
}

TEST(Inventory, Bzip2ConcatenationMatchesPlain) {
  TempDir dir;
  auto plain = inventory_of(dir, {data_path("inventory_ab.grib2").string()});
  auto packed = inventory_of(dir, {data_path("inventory_ab.grib2.bz2").string()});
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  ASSERT_TRUE(packed.has_value()) << packed.error().message;
  const auto& p = (*plain->find("files")->as_array())[0];
  const auto& b = (*packed->find("files")->as_array())[0];
  // Compares the complete record lists, so offsets or indices that depended on the compressed form
  // would show up as a difference.
  EXPECT_EQ(*p.find("records"), *b.find("records"));
  EXPECT_EQ(*p.find("envelopes"), *b.find("envelopes"));
  // The digest and the byte count describe the file as stored on disk, that is the compressed
  // bytes, even though the records come from the inflated content.
  EXPECT_EQ(*b.find("sha256")->as_string(),
            *expectations().find("sha256")->find("inventory_ab.grib2.bz2")->as_string());
  EXPECT_EQ(*b.find("bytes")->as_u64(), std::filesystem::file_size(data_path("inventory_ab.grib2.bz2").string()));
  // A known count keeps the comparison above from passing on two empty lists.
  EXPECT_EQ(p.find("records")->as_array()->size(), 13u);
}

TEST(Inventory, Refusals) {
  TempDir dir;
  const std::string good = data_path("inventory_a.grib2").string();
  const std::string broken = dir.write("broken.grib2", "GRIB").string();
  // The sound file comes first, so the test shows that one bad file fails the complete run instead
  // of giving a report on the rest.
  auto r = inventory_of(dir, {good, broken});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "truncated GRIB2 envelope 0 at byte 0 of " + broken + ": fewer than 20 bytes");
  EXPECT_EQ(r.error().class_text, "decode_failed");
  // A framed envelope whose sections do not parse.
  std::string bogus = "GRIB";
  // The lengths are passed explicitly because a plain C string would end at the first zero byte.
  // The last of these four bytes is the edition, 2.
  bogus += std::string("\0\0\0\2", 4);
  // The declared length, 0x18 = 24, is the true size: 4 marker bytes, 4 more up to the edition, 8
  // for the length, 4 zeros and the 4 byte terminator. Framing therefore passes and the section
  // parser is the one to refuse.
  bogus += std::string("\0\0\0\0\0\0\0\x18", 8);
  bogus += std::string(4, '\0');
  bogus += "7777";
  const std::string junk = dir.write("junk.grib2", bogus).string();
  auto j = inventory_of(dir, {junk});
  ASSERT_FALSE(j.has_value());
  // rfind with start 0 tests for a prefix, which leaves the parser's own reason at the end of the
  // message free to change.
  EXPECT_EQ(j.error().message.rfind("GRIB2 parse failed for " + junk + ": ", 0), 0u) << j.error().message;
}

TEST(Inventory, ProgramOutputIsTheSameAtEveryWidth) {
  TempDir dir;
  const std::string list = dir.write("list.txt", data_path("inventory_a.grib2").string() + "\n" +
                                                     data_path("inventory_ab.grib2.bz2").string() + "\n" +
                                                     data_path("packings.grib2").string() + "\n")
                               .string();
  auto report = inventory_of(dir, {data_path("inventory_a.grib2").string(),
                                   data_path("inventory_ab.grib2.bz2").string(), data_path("packings.grib2").string()});
  ASSERT_TRUE(report.has_value());
  // The program ends its report with a newline that to_text does not add.
  const std::string want = json::to_text(*report) + "\n";
  for (const char* width : {"1", "2", "8"}) {
    const std::string out = (dir.path() / "out").string();
    // The assignment in front of the command sets the thread count for that child process alone,
    // so one width does not carry over to the next.
    const std::string cmd = std::string("NIMBRA_MAPPED_ENGINE_THREADS=") + width + " " + MAPPED_ENGINE_EXE +
                            " inventory --input-list " + list + " >" + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(test_support::read_text(out), want) << width;
  }
}

TEST(Inventory, ProgramRefusesTheSecondFileAndPrintsNothing) {
  TempDir dir;
  // Eight header bytes and twenty zeros make 28 bytes, enough to pass the minimum of 20, so the
  // refusal is about the edition byte and not about truncation.
  const std::string broken = dir.write("broken.grib2", std::string("GRIB\0\0\0\1", 8) + std::string(20, '\0')).string();
  const std::string list =
      dir.write("list.txt", data_path("inventory_a.grib2").string() + "\n" + broken + "\n").string();
  const std::string out = (dir.path() / "out").string(), err = (dir.path() / "err").string();
  const std::string cmd = std::string(MAPPED_ENGINE_EXE) + " inventory --input-list " + list + " >" + out + " 2>" + err;
  const int rc = std::system(cmd.c_str());
  // The exit status can be read from rc only if the command ended normally, hence the ASSERT
  // before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 2);
  const auto slurp = [](const std::string& p) { return test_support::read_text(p); };
  // The first file is sound, yet nothing of it may reach standard output: a reader of the pipe
  // must not see a partial report.
  EXPECT_EQ(slurp(out), "");
  EXPECT_EQ(slurp(err), build_refusal_report(refuse(RefusalClass::DecodeFailed, "envelope 0 at byte 0 of " + broken +
                                                                                    " is GRIB edition 1, expected 2")) +
                            "\n");
}

// Builds one envelope around a declared length. The fixed parts take 16 bytes in front and 4
// behind, so length 24 gets 4 zero bytes of body. A length under 20 gets no body and still yields
// 20 bytes, which lets a test declare less than is there.
std::string envelope(std::uint8_t edition, std::uint64_t length, bool terminator = true) {
  std::string e = "GRIB";
  e += std::string("\0\0\0", 3);
  e += static_cast<char>(edition);
  // GRIB2 stores the length big-endian, so the most significant byte goes first.
  for (int i = 7; i >= 0; --i) e += static_cast<char>((length >> (8 * i)) & 0xFF);
  const std::uint64_t body = length >= 20 ? length - 20 : 0;
  e += std::string(body, '\0');
  e += terminator ? "7777" : "7778";
  return e;
}

TEST(Envelopes, Refusals) {
  // The two envelopes end at byte 24 + 20 = 44, which is where the cases below expect envelope 2
  // to start.
  const std::string two = envelope(2, 24) + envelope(2, 20);
  // Each pair holds the input and its full message. In the case with eight 0xff bytes the declared
  // length is 2^64 - 1; added to the offset 20 it would wrap round to 19, so a bounds check built
  // on that sum would let it through.
  const std::pair<std::string, std::string> cases[] = {
      {"", "GRIB2 input L is empty"},
      {"BZ", "truncated GRIB2 envelope 0 at byte 0 of L: fewer than 20 bytes"},
      {two + std::string(19, '\0'), "truncated GRIB2 envelope 2 at byte 44 of L: fewer than 20 bytes"},
      {two + std::string(20, '\0'), "invalid GRIB2 envelope 2 at byte 44 of L: missing GRIB marker"},
      {envelope(1, 24), "envelope 0 at byte 0 of L is GRIB edition 1, expected 2"},
      {envelope(2, 19) + std::string(8, '\0'), "invalid GRIB2 envelope 0 at byte 0 of L: length 19 is too short"},
      {envelope(2, 20) + envelope(2, 20).substr(0, 8) + std::string(8, '\xff') + "7777",
       "truncated GRIB2 envelope 1 at byte 20 of L: declared length 18446744073709551615 runs past the file's 40 "
       "bytes"},
      {envelope(2, 30, false), "invalid GRIB2 envelope 0 at byte 0 of L: missing 7777 terminator"},
      {envelope(2, 30).substr(0, 29),
       "truncated GRIB2 envelope 0 at byte 0 of L: declared length 30 runs past the "
       "file's 29 bytes"},
  };
  for (const auto& [bytes, want] : cases) {
    // Goes through the object reader first, as a real file would; none of these inputs counts as
    // bzip2, not even the two bytes "BZ".
    auto obj = read_acquisition_object("L", buf(bytes));
    ASSERT_TRUE(obj.has_value());
    auto n = split_grib2_envelopes(*obj, "L");
    ASSERT_FALSE(n.has_value()) << want;
    EXPECT_EQ(n.error().message, want);
    EXPECT_EQ(n.error().class_text, "decode_failed");
    EXPECT_EQ(n.error().remedy.size(), 112u);
  }
  EXPECT_EQ(*split_grib2_envelopes(buf(two), "L"), 2u);
}

TEST(Envelopes, CutsAndFlipsNeverCrash) {
  const ByteBuffer whole = file_bytes(data_path("inventory_a.grib2").string());
  // Takes just the first message of the file by reading its big-endian length from bytes 8 to 15.
  // The loops below run once or more per byte, so a short input keeps them quick.
  const ByteBuffer first(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>([&] {
                                          std::uint64_t l = 0;
                                          for (int i = 8; i < 16; ++i)
                                            l = (l << 8) | static_cast<std::uint8_t>(whole[i]);
                                          return l;
                                        }()));
  // Any proper prefix has to be refused, whether the cut falls in the header, the body or the
  // terminator. The empty prefix has its own message and is covered above.
  for (std::size_t cut = 1; cut < first.size(); ++cut) {
    ByteBuffer part(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(cut));
    auto n = split_grib2_envelopes(part, "L");
    ASSERT_FALSE(n.has_value()) << cut;
    EXPECT_EQ(n.error().class_text, "decode_failed");
  }
  MappingGrid grid;
  for (std::size_t pos = 0; pos < first.size(); ++pos) {
    // Per byte, flips the lowest bit, the highest bit and then all bits, which gives small
    // changes, large jumps and sign changes in the header fields.
    for (const std::uint8_t mask : {0x01, 0x80, 0xFF}) {
      ByteBuffer flipped = first;
      flipped[pos] = static_cast<std::byte>(static_cast<std::uint8_t>(flipped[pos]) ^ mask);
      if (!split_grib2_envelopes(flipped, "L")) continue;
      auto m = packel::parse_grib2_messages(
          packel::Bytes(reinterpret_cast<const std::uint8_t*>(flipped.data()), flipped.size()));
      if (!m || m->empty()) continue;
      // The result is dropped on purpose: a flipped message may decode or be refused, and the test
      // asks only that the call returns.
      for (std::uint64_t k = 0; k < m->size(); ++k) (void)decode_grib2_field(*m, "L", grid, k);
    }
  }
}

TEST(Acquisition, Bzip2Objects) {
  const ByteBuffer plain = file_bytes(data_path("inventory_ab.grib2").string());
  const ByteBuffer packed = file_bytes(data_path("inventory_ab.grib2.bz2").string());
  auto inflated = read_acquisition_object("L", packed);
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(*inflated, plain);
  ByteBuffer garbage = packed;
  // Bytes after a finished stream are read as the start of another one, since bzip2 files may be
  // joined end to end; these eight lack its header.
  for (const char c : std::string("garbage!")) garbage.push_back(static_cast<std::byte>(c));
  EXPECT_EQ(read_acquisition_object("L", garbage).error().message,
            "acquisition object L carries the bz2 magic but does not decompress: bzip2: bz2 header missing");
  ByteBuffer cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 3));
  EXPECT_EQ(read_acquisition_object("L", cut).error().message,
            "acquisition object L carries the bz2 magic but does not decompress: decompression not finished but EOF "
            "reached");
  ByteBuffer corrupt = packed;
  // The flipped byte lies past the stream header, so the magic is still recognised and the damage
  // is met during decompression. Only the error class is checked here, not the text.
  corrupt[40] = static_cast<std::byte>(static_cast<std::uint8_t>(corrupt[40]) ^ 0x55);
  auto c = read_acquisition_object("L", corrupt);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().class_text, "decode_failed");
  // The third argument caps the inflated size. The same packed bytes pass under the default limit
  // above, so the cap alone causes this refusal.
  auto bomb = read_acquisition_object("L", packed, 1000);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().message, "acquisition object L inflates beyond 1000 bytes");
  EXPECT_EQ(read_acquisition_object("L", buf("BZ"))->size(), 2u);
  // The braces make the 4 a std::size_t before the shift; 4 << 30 is 4294967296, which does not
  // fit a 32-bit int.
  EXPECT_EQ(codec::kAcquisitionObjectCeiling, std::size_t{4} << 30);
}

}  // namespace
}  // namespace mapped_engine
