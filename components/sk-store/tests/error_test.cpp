/*
 * Pins down which names the store takes as path components and how its errors read. The texts are
 * compared whole, so a change of wording fails here. The last test provokes real file-system
 * failures through the public calls and checks the kind, system code and text of each.
 */
#include "sk_store/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/hour_writer.hpp"
#include "sk_store/manifest.hpp"
#include "sk_store/run_lock.hpp"
#include "sk_store/write_hour.hpp"
#include "test_util.hpp"

namespace sk_store {
namespace {

// Stops the build if SkStoreError no longer meets the concept of the shared error type.
static_assert(base::ErrorRecord<SkStoreError>);

// Near misses of the refused names: COM0 and com10 aren't Windows device names, "auxiliary" merely
// starts like one, and ".con" has nothing before its dot. Spaces and dots inside a name are fine,
// as is valid UTF-8.
TEST(StoreComponent, AcceptsOrdinaryNames) {
  for (const char* name :
       {"gfs", "auxiliary", "COM0", "LPT0", "com10", ".con", "gfs 0p25", "run.2024", "Müller", "a.b.c", "-x"}) {
    EXPECT_TRUE(validate_store_component("model", name)) << name;
  }
}

// Covers empty and dot names, separators, trailing dots or spaces, characters Windows forbids,
// device names in either case and with an extension, control characters (U+0085 included) and
// invalid UTF-8.
TEST(StoreComponent, RefusesUnsafeNames) {
  for (const char* name : {"",     ".",      "..",       "a/b",       "a/",        "/a",          "a\\b",   "x.",
                           "x ",   "a:b",    "C:",       "a\"b",      "a*b",       "a<b",         "a>b",    "a?b",
                           "a|b",  "con",    "CON.txt",  "lpt3.json", "aux .json", "AUX.json",    "aux",    "Nul",
                           "COM1", "conin$", "CLOCK$.x", "tab\there", "del\x7f",   "nel\xC2\x85", "bad\xFF"}) {
    auto r = validate_store_component("run", name);
    EXPECT_FALSE(r) << name;
  }
  // The explicit length keeps the embedded NUL; built from the literal alone, the string would end
  // after "a" and be a valid name.
  std::string with_nul("a\0b", 3);
  EXPECT_FALSE(validate_store_component("run", with_nul));
  auto r = validate_store_component("run", "x.");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SkStoreErrorKind::Meta);
  EXPECT_EQ(r.error().message(), "invalid store metadata: run 'x.' must be exactly one normal path component");
}

TEST(StoreError, DisplayTexts) {
  struct Case {
    SkStoreError e;
    const char* text;
  };
  // The I/O case is built with a call and a path, yet neither may show up in the text.
  const Case cases[] = {
      {SkStoreError::io(base::fs::os_failure(2, "cannot open", "/x")),
       "i/o error: No such file or directory (os error 2)"},
      {SkStoreError::format("bad"), "malformed store file: bad"},
      {SkStoreError::unsupported_version(2), "unsupported store version 2 (supported: [1])"},
      {SkStoreError::meta("m"), "invalid store metadata: m"},
      {SkStoreError::unknown_variable("t2m"), "unknown variable 't2m'"},
      {SkStoreError::chunk("c"), "invalid chunk: c"},
      {SkStoreError::grid("g"), "grid mismatch: g"},
      {SkStoreError::locked("l"), "run directory locked: l"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
  SkStoreError two = SkStoreError::unsupported_version(7);
  // The supported versions are a list, so the text has to join several with a comma.
  two.supported = {1, 2};
  EXPECT_EQ(two.message(), "unsupported store version 7 (supported: [1, 2])");
  EXPECT_EQ(sk_store_error_kind_name(SkStoreErrorKind::UnsupportedVersion), "UnsupportedVersion");
}

// Every failed file-system operation of the store is the I/O variant whose
// text is the system's message alone: no call, no path (the callers name the
// file in their own words).
TEST(StoreError, FailedFileOperationsGiveTheSystemTextAlone) {
  testing::TempDir dir;
  const auto root = dir.path();
  // A regular file used as a parent folder makes path lookups fail with ENOTDIR, while the path
  // that is never created gives ENOENT.
  const auto file = root / "plain";
  testing::write_text(file, "x");
  const auto missing = root / "missing";
  const auto grid = testing::make_grid(2, 2);
  const std::vector<float> plane(4, 1.0f);
  // Four values fit the 2 x 2 grid, so write_hour passes its input checks and fails at creating
  // the run directory, as the case below needs.
  const std::vector<DerivedFieldInput> derived{{"a", "", plane}};
  const SksWriterInfo writer{};
  struct Case {
    const char* what;
    // Deferred, so that each operation runs inside the loop, next to its own checks.
    std::function<std::expected<void, SkStoreError>()> run;
    int code;
  };
  // Brings results with different value types down to one type, so that they fit in a single
  // table; the error is kept as it is.
  auto drop = [](auto r) -> std::expected<void, SkStoreError> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Case cases[] = {
      {"grid file missing", [&] { return drop(GridFile::open(missing / "grid.skg")); }, ENOENT},
      {"grid file is a folder", [&] { return drop(GridFile::open(root)); }, EISDIR},
      {"hour file missing", [&] { return drop(HourReader::open(missing / "f000.sks")); }, ENOENT},
      {"manifest missing", [&] { return drop(SksRunManifest::load_bounded(missing / "run.json")); }, ENOENT},
      {"manifest below a file",
       [&] { return drop(load_or_create_run_manifest(file / "run.json", "m", "r", "h", 1, 1, writer, "")); }, ENOTDIR},
      {"lock folder missing", [&] { return drop(RunLock::acquire(missing, std::chrono::seconds(0))); }, ENOENT},
      {"atomic write below a file", [&] { return atomic_write_bytes(file / "a" / "b", bytes_of("x")); }, ENOTDIR},
      {"hour file below a file",
       [&] {
         // The builder is made inside the lambda because write_hour_file consumes it.
         HourBuilder b("m", "r", 0, std::nullopt, 2, 2, {}, "b");
         return drop(write_hour_file(std::move(b), file / "r" / "f000.sks"));
       },
       ENOTDIR},
      {"run folder below a file",
       [&] {
         return drop(write_hour_from_grid_with_derived(file, "m", "r", 0, grid, std::nullopt, {}, derived, {}, "b", 0));
       },
       ENOTDIR},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, SkStoreErrorKind::Io) << c.what;
    EXPECT_EQ(r.error().os_code, c.code) << c.what;
    // The expected text is built from the code, so it holds for whatever wording the system uses.
    EXPECT_EQ(r.error().message(), "i/o error: " + base::fs::os_error_text(c.code)) << c.what;
  }
}

}  // namespace
}  // namespace sk_store
