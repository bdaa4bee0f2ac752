// The stored hour as a field source: indexes and every refusal of a hostile
// or incomplete store, by exact text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fs.hpp"
#include "brindle_weather/run_manifest.hpp"
#include "brindle_weather/store_field_source.hpp"
#include "sk_store/manifest.hpp"
#include "store_fixture.hpp"

namespace brindle_weather {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Writes stored hours, opens them through StoreFieldSource::open and checks the indexes built or
// the exact refusal. The first tests use whole stores or edit a few bytes of one. The HostileStore
// fixture sets up a good store with a twin beside it; its tests then damage the good one with
// links, edits or removals and read the outcome through open_text. Several tests put the same case
// to stored_run_slots or open_run_manifest, so the manifest readers are held to the same rules.
// Expected texts mostly use canonical paths because the messages print resolved ones.
constexpr const char* kModel = "wrf";
constexpr const char* kRun = "20240501_12z";

// Throws when the path does not exist, so it may be called only after the store has been written.
fs::path canon(const fs::path& p) { return fs::canonical(p); }

TEST(StoreFieldSource, IndexesSelectorsNamesAndDerivedPlanes) {
  ScratchDir dir;
  // Two planes share one selector under different names, which sets up the first-stored-wins
  // check. The derived plane has no selector at all.
  const std::string w = testing::write_store_hour(dir.path(), kModel, kRun, 6,
                                                  {{"temperature_2m", testing::t2m(), "K"},
                                                   {"t2_copy", testing::t2m(), "K"},
                                                   {"dewpoint_2m", testing::td2m(), "K"}},
                                                  {{"sbcape", "J/kg"}});
  ASSERT_EQ(w, "");
  auto src = StoreFieldSource::open(dir.path(), kModel, kRun, 6);
  ASSERT_TRUE(src) << src.error().message();
  // Equal selectors: the plane stored first wins.
  EXPECT_EQ(src->resolve(testing::t2m()), "temperature_2m");
  EXPECT_EQ(src->resolve(testing::td2m()), "dewpoint_2m");
  EXPECT_EQ(src->resolve(testing::u10()), std::nullopt);
  ASSERT_EQ(src->derived_planes, std::vector<std::string>{"sbcape"});
  ASSERT_NE(src->surface_variable("sbcape"), nullptr);
  EXPECT_EQ(src->surface_variable("sbcape")->units, "J/kg");
  // A derived plane can be reached by name but must not appear under any selector.
  for (const auto& [sel, name] : src->selector_index) EXPECT_NE(name, "sbcape");
  // Three selector planes and one derived plane. The copy counts too: it loses only its place in
  // the selector index, not its place among the planes.
  EXPECT_EQ(src->surface_planes.size(), 4u);
  EXPECT_EQ(src->surface_variable("missing"), nullptr);
  EXPECT_FALSE(src->exact_time.has_value());
  // The slot number is padded to three digits in the file name, and the path kept is the resolved
  // one.
  EXPECT_EQ(src->hour_path, canon(dir.path() / kModel / kRun / "f006.sks"));
  EXPECT_EQ(src->grid.nx, 24u);
}

// A stored selector that names its field twice indexes nothing: the JSON
// value it is kept as holds only the later name.
TEST(StoreFieldSource, SelectorWithAKeyWrittenTwiceIsNotIndexed) {
  ScratchDir dir;
  using skarvel::CanonicalField;
  // The product part makes the stored JSON long enough to be overwritten in place by the shorter
  // text below.
  const skarvel::FieldSelector gh{CanonicalField::GeopotentialHeight, skarvel::VerticalSelector::isobaric(200),
                                  skarvel::ProductSelector::make(skarvel::ProductKind::EnsembleStandardDeviation)};
  ASSERT_EQ(testing::write_store_hour(dir.path(), kModel, kRun, 6, {{"gh200", gh, "m"}}), "");
  const fs::path hour = dir.path() / kModel / kRun / "f006.sks";
  std::string bytes = base::fs::read_bounded_text(hour, 1 << 24).value();
  // Must match the bytes the writer produces, including the order of the keys. If that form
  // changes, the search fails at the assertion instead of leaving the file unedited.
  const std::string stored =
      R"({"field":"GeopotentialHeight","product":"ensemble_standard_deviation","vertical":{"IsobaricHpa":200}})";
  // A parser that lets the later key win would read this as Temperature at 200 hPa, a valid
  // selector that was never stored.
  const std::string twice = R"({"field":"GeopotentialHeight","field":"Temperature","vertical":{"IsobaricHpa":200}})";
  const std::size_t at = bytes.find(stored);
  ASSERT_NE(at, std::string::npos);
  // Blanks fill the gap so that the file keeps its length and everything after the selector stays
  // at its offset. The texts are 101 and 83 bytes, so 18 blanks are added; JSON permits them after
  // the value. The replacement must not be longer than the original, or the unsigned subtraction
  // would wrap.
  bytes.replace(at, stored.size(), twice + std::string(stored.size() - twice.size(), ' '));
  testing::write_text_file(hour, bytes);
  auto src = StoreFieldSource::open(dir.path(), kModel, kRun, 6);
  ASSERT_TRUE(src) << src.error().message();
  // Opening succeeds even so: the doubtful selector only stays out of the index, and the empty
  // index below shows it is not kept under its first field either.
  EXPECT_EQ(src->resolve(skarvel::FieldSelector::isobaric(CanonicalField::Temperature, 200)), std::nullopt);
  EXPECT_TRUE(src->selector_index.empty());
}

TEST(StoreFieldSource, ExactTimeComesFromTheManifestEntry) {
  ScratchDir dir;
  ASSERT_EQ(testing::write_store_hour(dir.path(), kModel, kRun, 1, {{"temperature_2m", testing::t2m(), "K"}}, {},
                                      sk_store::SksExactTime::create(900, 1714566600)),
            "");
  auto src = StoreFieldSource::open(dir.path(), kModel, kRun, 1);
  ASSERT_TRUE(src) << src.error().message();
  // Fatal when absent, since the next lines read through the optional.
  ASSERT_TRUE(src->exact_time.has_value());
  EXPECT_EQ(src->exact_time->lead_seconds, 900u);
  EXPECT_EQ(src->exact_time->valid_unix, 1714566600);
}

// The store's manifest rules refuse an entry with only one of the two time
// members, so such a slot never opens (and never gets an exact time).
TEST(StoreFieldSource, HalfAnExactTimeIsRefused) {
  ScratchDir dir;
  ASSERT_EQ(testing::write_store_hour(dir.path(), kModel, kRun, 0, {{"temperature_2m", testing::t2m(), "K"}}), "");
  const fs::path manifest = dir.path() / kModel / kRun / "run.json";
  std::string text;
  {
    // The inner scope closes the stream before the same file is rewritten, and binary mode keeps
    // its bytes unchanged.
    std::ifstream in(manifest, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto at = text.find("\"file\"");
  ASSERT_NE(at, std::string::npos);
  // Put in front of the first file key, with its own trailing comma, so the manifest stays valid
  // JSON and only the missing partner valid_unix can be refused.
  text.insert(at, "\"lead_seconds\": 900, ");
  testing::write_text_file(manifest, text);
  auto src = StoreFieldSource::open(dir.path(), kModel, kRun, 0);
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error().message(),
            "invalid store metadata: manifest slot 0 must contain both lead_seconds and valid_unix or neither");
}

// Component refusals come before any file is touched.
TEST(StoreFieldSource, RefusesUnsafeModelAndRunComponents) {
  ScratchDir dir;
  struct Case {
    std::string model, run, text;
  };
  // A backslash is refused even where the platform would allow it in a file name, and x/../y is
  // refused although it would reduce to y.
  const std::vector<Case> cases = {
      {"", kRun, "invalid store metadata: model '' must be exactly one normal path component"},
      {"..", kRun, "invalid store metadata: model '..' must be exactly one normal path component"},
      {"a/b", kRun, "invalid store metadata: model 'a/b' must be exactly one normal path component"},
      {"a\\b", kRun, "invalid store metadata: model 'a\\b' must be exactly one normal path component"},
      {kModel, ".", "invalid store metadata: run '.' must be exactly one normal path component"},
      {kModel, "x/../y", "invalid store metadata: run 'x/../y' must be exactly one normal path component"},
  };
  for (const Case& c : cases) {
    // The root does not exist, so a check that touched the disk first would answer with a root
    // error instead of the component text.
    auto src = StoreFieldSource::open(dir.path() / "no-such-root", c.model, c.run, 0);
    ASSERT_FALSE(src) << c.model << " " << c.run;
    EXPECT_EQ(src.error().message(), c.text);
    EXPECT_EQ(src.error().kind, BrindleErrorKind::Store);
    // The manifest query must refuse with the very same text.
    auto slots = stored_run_slots(dir.path() / "no-such-root", c.model, c.run);
    ASSERT_FALSE(slots);
    EXPECT_EQ(slots.error().message(), c.text);
  }
}

// Each test starts from two complete stores with the same model, run and slot, one under root()
// and one under outside(). A link from the first into the second therefore reaches well-formed
// data, and only the check on where the path leads can refuse it.
class HostileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::write_store_hour(root(), kModel, kRun, 0, {{"temperature_2m", testing::t2m(), "K"}}), "");
    ASSERT_EQ(testing::write_store_hour(outside(), kModel, kRun, 0, {{"temperature_2m", testing::t2m(), "K"}}), "");
    // Resolved after the writes because the directory must exist by then. A failed assertion above
    // ends the set-up, and the test body is not run.
    croot = canon(root());
    run_dir = croot / kModel / kRun;
  }
  fs::path root() { return dir.path() / "store"; }
  fs::path outside() { return dir.path() / "elsewhere"; }
  // Folds both outcomes into one string, so a test can compare success and refusal in the same way
  // and a mismatch prints the real message.
  std::string open_text(std::uint16_t slot = 0) {
    auto src = StoreFieldSource::open(root(), kModel, kRun, slot);
    return src ? std::string("opened") : src.error().message();
  }
  ScratchDir dir;
  fs::path croot;
  fs::path run_dir;
};

TEST_F(HostileStore, MissingRootAndRun) {
  auto src = StoreFieldSource::open(dir.path() / "nope", kModel, kRun, 0);
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error().message(),
            "cannot resolve store root " + (dir.path() / "nope").string() + ": No such file or directory (os error 2)");
  // Here the root resolves, so the message shows its canonical form; the missing root above can
  // only be printed as it was given.
  src = StoreFieldSource::open(root(), kModel, "20240502_00z", 0);
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error().message(), "cannot resolve run directory " + (croot / kModel / "20240502_00z").string() +
                                       ": No such file or directory (os error 2)");
}

TEST_F(HostileStore, RunDirectoryLinkedOutOfTheStore) {
  // The real directory has to go first, since a link cannot be created over an existing name.
  fs::remove_all(run_dir);
  fs::create_directory_symlink(canon(outside()) / kModel / kRun, run_dir);
  // Names the link inside the store, not the place it leads to.
  const std::string text = "run directory " + run_dir.string() + " resolves outside store root " + croot.string();
  EXPECT_EQ(open_text(), text);
  // The manifest reader wraps the same text in its store metadata prefix, while the field source
  // reports it bare.
  auto m = open_run_manifest(root(), kModel, kRun);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "invalid store metadata: " + text);
}

TEST_F(HostileStore, MembersLinkedOutOfTheRun) {
  struct Case {
    std::string file, label;
  };
  // One member at a time is swapped for a link and then put back. The closing check that the store
  // opens again shows that each refusal came from that link alone and that the next round starts
  // from a whole store.
  for (const Case& c :
       {Case{"run.json", "run manifest"}, Case{"grid.skg", "grid file"}, Case{"f000.sks", "forecast hour f000"}}) {
    const fs::path member = run_dir / c.file;
    const fs::path saved = dir.path() / ("saved-" + c.file);
    fs::rename(member, saved);
    // Leads to the file of the same name in the twin store, so its content gives no reason to
    // refuse it.
    fs::create_symlink(canon(outside()) / kModel / kRun / c.file, member);
    EXPECT_EQ(open_text(), c.label + " " + member.string() + " resolves outside run directory " + run_dir.string());
    fs::remove(member);
    fs::rename(saved, member);
    EXPECT_EQ(open_text(), "opened");
  }
  // The manifest reader refuses the same link as a store metadata error.
  fs::rename(run_dir / "run.json", dir.path() / "saved.json");
  fs::create_symlink(canon(outside()) / kModel / kRun / "run.json", run_dir / "run.json");
  auto slots = stored_run_slots(root(), kModel, kRun);
  ASSERT_FALSE(slots);
  EXPECT_EQ(slots.error().message(), "invalid store metadata: run manifest " + (run_dir / "run.json").string() +
                                         " resolves outside run directory " + run_dir.string());
}

TEST_F(HostileStore, ManifestEntryNamingAFileOutsideTheRun) {
  const fs::path manifest = run_dir / "run.json";
  std::string text;
  {
    std::ifstream in(manifest, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Three steps up from the run directory pass the run, the model and the store, and land in the
  // scratch directory. The path thus reaches a real hour file.
  const std::string escape = "../../../elsewhere/wrf/20240501_12z/f000.sks";
  const auto at = text.find("\"f000.sks\"");
  ASSERT_NE(at, std::string::npos);
  // Ten characters are replaced: the eight of f000.sks and its two quotes.
  text.replace(at, 10, "\"" + escape + "\"");
  testing::write_text_file(manifest, text);
  const std::string got = open_text();
  // The manifest's own rules refuse it before any path is followed.
  EXPECT_EQ(got,
            "invalid store metadata: manifest slot 0 file '" + escape + "' must be exactly one normal path component");
}

TEST_F(HostileStore, MissingMembers) {
  fs::remove(run_dir / "grid.skg");
  EXPECT_EQ(open_text(),
            "cannot resolve grid file " + (run_dir / "grid.skg").string() + ": No such file or directory (os error 2)");
  // The grid is still missing at this point, yet the hour file is the one named, so the hour is
  // resolved before the grid.
  fs::remove(run_dir / "f000.sks");
  EXPECT_EQ(open_text(), "cannot resolve forecast hour f000 " + (run_dir / "f000.sks").string() +
                             ": No such file or directory (os error 2)");
}

TEST_F(HostileStore, AbsentSlotNamesTheRun) {
  // Three digits are a minimum width, not a limit: slot 3 prints as f003 and slot 1234 as f1234.
  EXPECT_EQ(open_text(3), "invalid store metadata: forecast hour f003 is absent from wrf/20240501_12z/run.json");
  EXPECT_EQ(open_text(1234), "invalid store metadata: forecast hour f1234 is absent from wrf/20240501_12z/run.json");
}

TEST_F(HostileStore, OversizedManifestIsRefusedUnread) {
  const fs::path manifest = run_dir / "run.json";
  {
    std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, ' ');
    // 17 blocks of 1,048,576 bytes make 17,825,792, one block over the limit of 16,777,216. The
    // file holds only blanks, so a reader that parsed it first would report bad JSON instead of
    // the size.
    for (int i = 0; i < 17; ++i) out << block;
  }
  const std::string text =
      "invalid store metadata: run manifest " + manifest.string() + " is 17825792 bytes; limit is " + "16777216 bytes";
  EXPECT_EQ(open_text(), text);
  auto slots = stored_run_slots(root(), kModel, kRun);
  ASSERT_FALSE(slots);
  EXPECT_EQ(slots.error().message(), text);
}

TEST_F(HostileStore, HourFileOfAnotherHourIsRefused) {
  // Slot 0's entry pointing at a file written for a different run fails the
  // hour metadata check, not silently.
  ASSERT_EQ(testing::write_store_hour(root(), kModel, kRun, 5, {{"temperature_2m", testing::t2m(), "K"}}), "");
  // The manifest is left alone: slot 0 still names f000.sks, but that file now holds the data
  // written for hour 5.
  fs::copy_file(run_dir / "f005.sks", run_dir / "f000.sks", fs::copy_options::overwrite_existing);
  const std::string text = open_text();
  // Only the prefix is compared, so the detail after it may change without failing this test.
  EXPECT_TRUE(text.starts_with("invalid store metadata: ")) << text;
}

}  // namespace
}  // namespace brindle_weather
