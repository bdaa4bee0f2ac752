// Reads of a file by path take chunk data with positional reads beside the
// file's map: every variable reads as it does from the same bytes in memory
// (values or failure text), whole or damaged, also from several threads at
// once; a file cut short while open fails the reads of the data it lost
// rather than giving zeros or ending the program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "../../src/hdf5_backend/reader.hpp"
#include "../support/test_data.hpp"
#include "base/fs.hpp"
#include "test_support/files.hpp"

using namespace morvent;

namespace {

layra::Bytes file_reads_fixture(const std::string& name) {
  std::ifstream in(kData + "/" + name, std::ios::binary);
  return layra::Bytes((std::istreambuf_iterator<char>(in)), {});
}

// A fresh folder removed with its contents at the end of the test.
struct FileReadsTempDir {
  std::filesystem::path path;
  FileReadsTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvent-file-reads-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~FileReadsTempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path write(const std::string& name, const layra::Bytes& bytes) const {
    const auto p = path / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
};

// A read as text: the failure, or the values' bytes.
std::string read_outcome(const h5::H5Reader& r, const std::string& name, std::uint64_t t) {
  auto v = h5::h5_read_var(r, name, t);
  if (!v) return "error: " + v.error().text;
  return std::string(reinterpret_cast<const char*>(v->data()), v->size() * sizeof(double));
}

std::uint64_t file_reads_u64(const layra::Bytes& b, std::uint64_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// The keys' addresses and chunk addresses of a single-level chunk index.
struct IndexEntries {
  std::vector<std::uint64_t> keys, chunks;
};

IndexEntries index_entries(const layra::Bytes& bytes, const char* name) {
  IndexEntries out;
  auto r = h5::h5_open_storage(layra::make_memory_storage(bytes));
  EXPECT_TRUE(r);
  if (!r) return out;
  auto info = h5::h5_read_dataset_info(**r, name);
  EXPECT_TRUE(info);
  if (!info) return out;
  const auto& c = std::get<h5::ChunkedStorage>(info->layout);
  EXPECT_EQ(bytes[c.index_address + 5], 0) << "a single-level index";
  const std::uint64_t entries =
      std::uint64_t{bytes[c.index_address + 6]} | (std::uint64_t{bytes[c.index_address + 7]} << 8);
  const std::uint64_t key_bytes = 8 + 8 * (c.chunk_dims.size() + 1);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t key = c.index_address + 24 + i * (key_bytes + 8);
    out.keys.push_back(key);
    out.chunks.push_back(file_reads_u64(bytes, key + key_bytes));
  }
  return out;
}

}  // namespace

TEST(Hdf5BackendFileReads, EveryVariableReadsAsFromMemoryWholeOrDamaged) {
  struct Case {
    const char* file;
    const char* damage;  // "" (whole), "flip" (chunk bytes), "short" (stored size), "masked" (filters off)
  };
  const Case cases[] = {
      {"wrf_nc4.nc", ""},           {"hdf5_types.nc", ""},
      {"hdf5_fletcher.nc", ""},     {"hdf5_zlib9_shuffle.nc", ""},
      {"hdf5_types_be.nc", ""},     {"hdf5_edge.nc", ""},
      {"hdf5_large_slab.nc", ""},   {"wrf_nc4.nc", "flip"},
      {"wrf_nc4.nc", "short"},      {"hdf5_large_slab.nc", "masked"},
      {"hdf5_fletcher.nc", "flip"},
  };
  FileReadsTempDir dir;
  ASSERT_FALSE(dir.path.empty());
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.damage);
    layra::Bytes bytes = file_reads_fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    const std::string damage = c.damage;
    if (!damage.empty()) {
      // The first chunk of every variable's time 0 is damaged alike.
      auto probe = h5::h5_open_storage(layra::make_memory_storage(bytes));
      ASSERT_TRUE(probe);
      for (const auto& [name, address] : (*probe)->var_index) {
        auto info = h5::h5_read_dataset_info(**probe, name);
        if (!info || !std::holds_alternative<h5::ChunkedStorage>(info->layout) || info->dims.size() < 2) continue;
        const IndexEntries e = index_entries(bytes, name.c_str());
        if (e.keys.empty()) continue;
        if (damage == "flip") {
          for (std::uint64_t k = 0; k < 8; ++k) bytes[e.chunks[0] + k] ^= 0x5A;
        } else if (damage == "short") {
          bytes[e.keys[0]] = 3;
          bytes[e.keys[0] + 1] = bytes[e.keys[0] + 2] = bytes[e.keys[0] + 3] = 0;
        } else {
          for (int k = 4; k < 8; ++k) bytes[e.keys[0] + k] = 0xFF;
        }
      }
    }
    const auto path = dir.write("case" + std::to_string(index++), bytes);
    auto from_file = h5::h5_open(path);
    ASSERT_TRUE(from_file) << from_file.error().text;
    EXPECT_TRUE((*from_file)->data_fd.valid());
    auto from_memory = h5::h5_open_storage(layra::make_memory_storage(bytes));
    ASSERT_TRUE(from_memory);
    int read = 0, failed = 0;
    for (const auto& [name, address] : (*from_memory)->var_index) {
      auto shape = h5::h5_var_shape(**from_memory, name);
      if (!shape) continue;
      for (std::uint64_t t = 0; t < (shape->size() > 1 ? std::min<std::uint64_t>((*shape)[0], 2) : 1); ++t) {
        const std::string want = read_outcome(**from_memory, name, t);
        EXPECT_EQ(read_outcome(**from_file, name, t), want) << name << " at " << t;
        (want.starts_with("error: ") ? failed : read) += 1;
      }
    }
    EXPECT_GT(read, 0);
    if (!damage.empty()) {
      EXPECT_GT(failed, 0);
    }
  }
}

TEST(Hdf5BackendFileReads, ThreadsReadingOneFileSeeTheValuesOfMemory) {
  const layra::Bytes bytes = file_reads_fixture("wrf_nc4.nc");
  auto from_memory = h5::h5_open_storage(layra::make_memory_storage(bytes));
  ASSERT_TRUE(from_memory);
  auto from_file = h5::h5_open(kData + "/wrf_nc4.nc");
  ASSERT_TRUE(from_file);
  std::vector<std::string> names;
  for (const auto& [name, address] : (*from_memory)->var_index) {
    auto shape = h5::h5_var_shape(**from_memory, name);
    if (shape && shape->size() == 4) names.push_back(name);
  }
  ASSERT_GE(names.size(), 8U);
  std::vector<std::string> want;
  for (const auto& n : names) want.push_back(read_outcome(**from_memory, n, 1));
  std::vector<int> same(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < same.size(); ++i) {
    threads.emplace_back([&, i] {
      int ok = 1;
      for (int round = 0; round < 5; ++round) {
        for (std::size_t k = 0; k < names.size(); ++k) {
          const std::size_t at = (k + i) % names.size();
          ok &= read_outcome(**from_file, names[at], 1) == want[at];
        }
      }
      same[i] = ok;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(same, std::vector<int>(same.size(), 1));
}

// A path that cannot be opened or mapped fails the open with the system's
// message alone, carried as the NetCDF kind.
TEST(Hdf5BackendFileReads, AnUnopenablePathFailsWithTheSystemsMessage) {
  FileReadsTempDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (const auto& c : test_support::unopenable_paths(dir.path, "x.nc")) {
    SCOPED_TRACE(c.what);
    auto r = h5::h5_open(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WrfErrorKind::NetCdf);
    EXPECT_EQ(r.error().text, base::fs::os_error_text(c.code));
  }
}

TEST(Hdf5BackendFileReads, AFileCutShortWhileOpenFailsTheReadsOfWhatItLost) {
  // The data of T in hdf5_large_slab.nc (chunked) lies after all of the
  // file's structure, its last chunk (of time 1) at the file's end; the
  // contiguous QVAPOR of hdf5_contig.nc is followed only by structure read
  // at open. Cutting either file inside the last data leaves every structure
  // needed in place.
  FileReadsTempDir dir;
  ASSERT_FALSE(dir.path.empty());

  const layra::Bytes chunked = file_reads_fixture("hdf5_large_slab.nc");
  const IndexEntries e = index_entries(chunked, "T");
  ASSERT_EQ(e.chunks.size(), 64U);
  std::size_t last = 0;
  for (std::size_t i = 0; i < e.chunks.size(); ++i) {
    if (e.chunks[i] > e.chunks[last]) last = i;
  }
  const std::uint64_t stored = file_reads_u64(chunked, e.keys[last]) & 0xFFFFFFFFU;
  ASSERT_EQ(e.chunks[last] + stored, chunked.size());
  ASSERT_EQ(file_reads_u64(chunked, e.keys[last] + 8), 1U) << "the last chunk holds time 1";

  const layra::Bytes contiguous = file_reads_fixture("hdf5_contig.nc");
  std::uint64_t qvapor = 0;
  {
    auto r = h5::h5_open_storage(layra::make_memory_storage(contiguous));
    ASSERT_TRUE(r);
    auto info = h5::h5_read_dataset_info(**r, "QVAPOR");
    ASSERT_TRUE(info);
    const auto* c = std::get_if<h5::ContiguousStorage>(&info->layout);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->size, 3U * 480U);
    qvapor = c->address;
  }

  struct Case {
    const char* name;
    const layra::Bytes* bytes;
    const char* var;
    std::uint64_t lost_at;  // the first byte of the lost data read at time 1 or 2
    std::uint64_t lost_time;
    std::uint64_t need;
  };
  const Case cases[] = {
      {"chunked.nc", &chunked, "T", e.chunks[last], 1, stored},
      {"contiguous.nc", &contiguous, "QVAPOR", qvapor + 2 * 480, 2, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, *c.bytes);
    auto r = h5::h5_open(path);
    ASSERT_TRUE(r);
    const std::string time0 = read_outcome(**r, c.var, 0);
    ASSERT_FALSE(time0.starts_with("error: "));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.lost_at + 10)), 0);
    EXPECT_EQ(read_outcome(**r, c.var, c.lost_time), "error: unexpected end of data at offset " +
                                                         std::to_string(c.lost_at) + " (need " +
                                                         std::to_string(c.need) + " bytes, have 10)");
    EXPECT_EQ(read_outcome(**r, c.var, 0), time0);
  }
}
