/*
 * Checks the two passes over a DUV intermediate file: the scan, which yields record and point
 * counts, and the read, which yields the fields and one joined array of values. Many inputs are
 * prepared files in the duv test data folder, while the prefix test makes its own by cutting and
 * altering a good one. Both passes return a result or an error with a kind, and the tests compare
 * the kinds of each pass separately. One prepared file passes the scan and fails the read, so a
 * good scan does not promise a good read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <filesystem>
#include <unistd.h>

#include <base/error.hpp>
#include <base/fs.hpp>

#include "preprocess_cpu/duv_intermediate.hpp"

namespace np = nimbra_preprocess;

static_assert(base::ErrorRecord<np::DuvIntermediateError>);

namespace {
std::string fixture(const std::string& name) { return std::string(TESSOR_TEST_DATA_DIR) + "/duv/" + name; }
}  // namespace

TEST(DuvIntermediate, ReadsTheFortranWrittenFields) {
  auto inv = np::scan_duv_intermediate(fixture("good.duv"));
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(inv->records, 3u);
  // Points are summed over the records: the first is 3 by 2, hence 6, and the total of 14 is also
  // the length of the joined value array below.
  EXPECT_EQ(inv->points, 6u + 4u + 4u);
  auto all = np::read_duv_intermediate(fixture("good.duv"));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->fields.size(), 3u);
  EXPECT_EQ(all->fields[0].name, "TT");
  EXPECT_EQ(all->fields[0].nx, 3u);
  EXPECT_EQ(all->fields[0].ny, 2u);
  EXPECT_EQ(all->fields[0].level, 85000.0f);
  EXPECT_EQ(all->fields[0].start_lat, -90.0f);
  EXPECT_EQ(all->fields[0].proj4, 0.75f);
  EXPECT_EQ(all->fields[1].name, "T2");
  EXPECT_EQ(all->fields[1].projection, -1);
  EXPECT_EQ(all->fields[2].name, "ABCDEFGHI");
  ASSERT_EQ(all->values.size(), 14u);
  // Fortran writes column-major: slab(i, j) with i fastest.
  EXPECT_EQ(all->values[0], 101.25f);
  EXPECT_EQ(all->values[1], 102.25f);
  // With nx = 3 the first row takes indices 0 to 2, so index 3 opens the second row.
  EXPECT_EQ(all->values[3], 201.25f);
  // Fields follow one another without gaps, at 0 to 5, 6 to 9 and 10 to 13, so index 9 is the last
  // point of the second field.
  EXPECT_EQ(all->values[9], 3.0e30f);
  // The sign bit is tested because an equality check cannot tell -0.0 from 0.0.
  EXPECT_TRUE(std::signbit(all->values[11]));
}

TEST(DuvIntermediate, EmptyFileHoldsNothing) {
  auto inv = np::scan_duv_intermediate(fixture("empty.duv"));
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(inv->records, 0u);
  EXPECT_EQ(inv->points, 0u);
}

TEST(DuvIntermediate, FailuresInBothPasses) {
  struct Case {
    const char* file;
    np::DuvErrorKind scan;  // kind of the inventory failure
    // When true, the scan kind of the row is never compared; the Io given for projection_20.duv is
    // only a filler.
    bool scan_ok;
    np::DuvErrorKind read;
  };
  using K = np::DuvErrorKind;
  const std::vector<Case> cases = {
      {"tail_bytes.duv", K::EndsMidRecord, false, K::EndsMidRecord},
      {"version4.duv", K::UnsupportedVersion, false, K::UnsupportedVersion},
      {"version_record_8.duv", K::HeaderTooShort, false, K::HeaderTooShort},
      {"nx_zero.duv", K::HeaderTooShort, false, K::HeaderTooShort},
      {"ny_negative.duv", K::HeaderTooShort, false, K::HeaderTooShort},
      {"projection_20.duv", K::Io, true, K::ProjectionTooShort},
      {"data_short.duv", K::DataSizeMismatch, false, K::DataSizeMismatch},
      {"name_not_ascii.duv", K::FieldNameNotAscii, false, K::FieldNameNotAscii},
      {"trailer_mismatch.duv", K::TrailerMismatch, false, K::TrailerMismatch},
      {"negative_marker.duv", K::TrailerMismatch, false, K::TrailerMismatch},
      {"oversized_header.duv", K::EndsMidRecord, false, K::EndsMidRecord},
      {"oversized_data.duv", K::EndsMidRecord, false, K::EndsMidRecord},
      {"cut_in_data.duv", K::EndsMidRecord, false, K::EndsMidRecord},
      {"missing.duv", K::Io, false, K::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto inv = np::scan_duv_intermediate(fixture(c.file));
    EXPECT_EQ(inv.has_value(), c.scan_ok);
    if (!inv) {
      EXPECT_EQ(inv.error().kind, c.scan);
    }
    auto all = np::read_duv_intermediate(fixture(c.file));
    // A read that succeeds must end the test here, since error() may only be called on an expected
    // that holds no value.
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().kind, c.read);
  }
}

TEST(DuvIntermediate, ErrorTexts) {
  EXPECT_EQ((np::DuvIntermediateError{np::DuvErrorKind::UnsupportedVersion, {}, -4}.message()),
            "unsupported DUV intermediate version -4; this reader ports the IFV=5 layout");
  EXPECT_EQ((np::DuvIntermediateError{np::DuvErrorKind::Io, "No such file or directory (os error 2)", 0}.message()),
            "io error reading DUV intermediate file: No such file or directory (os error 2)");
  EXPECT_EQ(np::duv_error_status({np::DuvErrorKind::Io, {}, 0}), 8);
  EXPECT_EQ(np::duv_error_status({np::DuvErrorKind::DataSizeMismatch, {}, 0}), 9);
}

// On POSIX systems a directory can often be opened for reading and fails only at the first read,
// so an open that works does not prove there is a file.
TEST(DuvIntermediate, ADirectoryIsAnIoError) {
  auto inv = np::scan_duv_intermediate(std::string(TESSOR_TEST_DATA_DIR));
  ASSERT_FALSE(inv.has_value());
  EXPECT_EQ(inv.error().kind, np::DuvErrorKind::Io);
}

TEST(DuvIntermediate, EveryPrefixOfAGoodFileIsRefusedOrReadWhole) {
  auto bytes = base::fs::read_bounded(fixture("good.duv"), 1 << 20);
  ASSERT_TRUE(bytes.has_value());
  const auto dir = std::filesystem::temp_directory_path() / ("duv-prefix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "prefix.duv").string();
  std::size_t whole = 0;
  for (std::size_t n = 0; n <= bytes->size(); ++n) {
    ASSERT_TRUE(base::fs::atomic_write_bytes(path, std::span(bytes->data(), n)).has_value());
    auto inv = np::scan_duv_intermediate(path);
    auto all = np::read_duv_intermediate(path);
    // Both passes must agree on each prefix; the branches below rely on it when they dereference
    // all after looking at inv alone.
    ASSERT_EQ(inv.has_value(), all.has_value()) << n;
    if (inv) {
      ++whole;
      EXPECT_EQ(inv->records, all->fields.size());
      EXPECT_EQ(inv->points, all->values.size());
    } else {
      EXPECT_EQ(inv.error().kind, np::DuvErrorKind::EndsMidRecord) << n;
    }
  }
  // The empty file and the three field boundaries.
  EXPECT_EQ(whole, 4u);
  // Flipping any single byte never brings the reader down.
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    auto copy = *bytes;
    // All eight bits are inverted, so 0x05 becomes 0xFA; the other bytes keep their values because
    // copy is taken afresh each round.
    copy[i] = static_cast<std::byte>(~static_cast<unsigned char>(copy[i]));
    ASSERT_TRUE(base::fs::atomic_write_bytes(path, copy).has_value());
    auto all = np::read_duv_intermediate(path);
    if (all) {
      // A changed byte may still give a readable file, but never one with a different number of
      // records.
      EXPECT_EQ(all->fields.size(), 3u);
    }
  }
  std::filesystem::remove_all(dir);
}
