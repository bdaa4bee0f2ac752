// Damaged NetCDF-4 files: every byte flip and truncation of real files must
// give an answer or an error, never a crash or a hang.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../src/hdf5_backend/reader.hpp"

using namespace morvent;

namespace {

const std::string kData = TESSOR_TEST_DATA_DIR;

layra::Bytes load(const std::string& name) {
  std::ifstream in(kData + "/" + name, std::ios::binary);
  return layra::Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Opens the bytes and asks every question of every member; returns how many
// answers came back without an error.
int exercise(layra::Bytes bytes) {
  auto r = h5::h5_open_storage(layra::make_memory_storage(std::move(bytes)));
  if (!r) {
    EXPECT_EQ(r.error().kind, WrfErrorKind::NetCdf);
    return 0;
  }
  int answers = 1;
  for (const auto& [name, address] : (*r)->var_index) {
    answers += h5::h5_var_shape(**r, name).has_value();
    for (std::uint64_t t : {0, 1, 2}) answers += h5::h5_read_var(**r, name, t).has_value();
    answers += h5::h5_read_raw_bytes(**r, name).has_value();
    (void)h5::h5_var_units(**r, name);
  }
  for (const auto& [name, value] : (*r)->global_attrs) {
    answers += h5::h5_global_attr_f64(**r, name).has_value();
    answers += h5::h5_global_attr_i32(**r, name).has_value();
    answers += h5::h5_global_attr_str(**r, name).has_value();
  }
  return answers;
}

class Damaged : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(Damaged, ByteFlipsAndTruncationsNeverCrash) {
  const layra::Bytes original = load(GetParam());
  ASSERT_GT(original.size(), 1000u);
  EXPECT_GT(exercise(original), 5);
  const std::size_t step = std::max<std::size_t>(1, original.size() / 400);
  for (std::size_t at = 0; at < original.size(); at += step) {
    for (std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x10}}) {
      layra::Bytes b = original;
      b[at] ^= mask;
      exercise(std::move(b));
    }
  }
  for (std::size_t len = 0; len < original.size(); len += std::max<std::size_t>(1, original.size() / 60)) {
    exercise(layra::Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(len)));
  }
}

INSTANTIATE_TEST_SUITE_P(Hdf5Backend, Damaged,
                         ::testing::Values("hdf5_edge.nc", "hdf5_oldstyle.h5", "hdf5_dense_attrs.nc", "hdf5_direct.h5",
                                           "hdf5_contig.nc", "hdf5_latest.nc"));
