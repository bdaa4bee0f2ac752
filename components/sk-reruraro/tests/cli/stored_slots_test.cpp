// The stored forecast slots the batch driver reads from an imported run's
// run.json: its hour keys that read as slot numbers, ascending.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "sk_reruraro/cli/batch_driver.hpp"
#include "test_support/files.hpp"

namespace sk_reruraro {
namespace {

// Model and run name two folder levels under the store root, so the manifest lies at
// wrf/local_run_science_v1/run.json.
constexpr const char* kSlotsModel = "wrf";
constexpr const char* kSlotsRun = "local_run_science_v1";

// A null message means the case must succeed with the given slots; otherwise slots stays empty and
// is not looked at.
struct SlotCase {
  const char* what;
  const char* manifest;  // nullptr: no run.json at all; "": a folder in its place
  std::vector<std::uint16_t> slots;
  const char* message;  // expected message, {} standing for the manifest path
};

// Fills in the first {} and leaves a text without one unchanged. The path is known only once the
// case has its own folder.
std::string with_manifest_path(std::string text, const std::string& path) {
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, path);
  return text;
}

// Slots come back in numeric order, not text order: "12" sorts before "6" as text, yet 6 must come
// first. The key 70000 is skipped because 16 bits end at 65535, and "6" and "006" merge into one
// slot.
TEST(StoredForecastSlots, HourKeysOfTheManifest) {
  const SlotCase cases[] = {
      {"numeric keys beside others",
       R"({"hours": {"0": {}, "12": {}, "6": {}, "notes": "kept by a person"}})",
       {0, 6, 12},
       nullptr},
      {"sign, leading zeros, too large",
       R"({"hours": {"006": 1, "12": 2, "+3": 3, "abc": 4, "70000": 5}})",
       {3, 6, 12},
       nullptr},
      {"one key twice in two spellings", R"({"hours": {"6": {}, "006": {}}})", {6}, nullptr},
      {"no numeric key", R"({"hours": {"notes": 1}})", {}, "{} has no stored forecast slots"},
      {"empty hours", R"({"schema": "sk-store.run.v1", "hours": {}})", {}, "{} has no stored forecast slots"},
      {"hours is a list", R"({"hours": [0, 1]})", {}, "{} has no hours object"},
      {"no hours member", R"({"model": "wrf"})", {}, "{} has no hours object"},
      {"a list, not an object", R"([1, 2])", {}, "{} has no hours object"},
      {"not JSON", "{\"hours\": {", {}, "parse {}: "},
      {"no file", nullptr, {}, "read {}: No such file or directory (os error 2)"},
      {"a folder", "", {}, "read {}: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps one case's manifest from being found by the next, above
    // all by the one that expects no file.
    test_support::TempDir dir("stored-slots");
    const auto manifest = dir / (std::string(kSlotsModel) + "/" + kSlotsRun + "/run.json");
    if (c.manifest != nullptr && *c.manifest == '\0')
      std::filesystem::create_directories(manifest);
    else if (c.manifest != nullptr)
      dir.write(std::string(kSlotsModel) + "/" + kSlotsRun + "/run.json", c.manifest);
    const auto got = stored_forecast_slots(dir.path(), kSlotsModel, kSlotsRun);
    if (c.message == nullptr) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(*got, c.slots) << c.what;
      // A successful result has no error to compare, so the checks below must be passed over.
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    const std::string want = with_manifest_path(c.message, base::fs::display_path(manifest));
    EXPECT_EQ(got.error().substr(0, want.size()), want) << c.what << ": " << got.error();
    // An expected text that ends in a space, such as the one for broken JSON, is a prefix followed
    // by the parser's own words; the others must match to the last character.
    if (want.back() != ' ') {
      EXPECT_EQ(got.error(), want) << c.what;
    }
  }
}

}  // namespace
}  // namespace sk_reruraro
