// Slab reads through reused buffers give exactly what the ordinary slab read
// gives (values, shape and errors), for chunk layouts the reused path reads
// itself and for those it hands back, with one scratch kept across reads of
// different sizes; and the stored values agree with netCDF4-python.
#include <gtest/gtest.h>

#include <cstring>

#include "base/hash/sha256.hpp"
#include "test_support/files.hpp"
#include "velloq/slice_reusing.hpp"

namespace {

using velloq::NcSliceInfo;
using E = velloq::NcSliceInfoElem;

// Shuffled and deflated int16 with partial edge chunks, float32 chunks two
// times thick, Fletcher-32, a big-endian variable, a contiguous one and a
// record variable with unstored records; prints the SHA-256 of two slabs
// widened to float64 as stored.
constexpr const char* kSource = R"PY(
import hashlib, sys
import numpy as np
import netCDF4
path = sys.argv[1]
ds = netCDF4.Dataset(path, 'w', format='NETCDF4')
for name, n in (('time', 3), ('lev', 4), ('y', 37), ('x', 50)):
    ds.createDimension(name, n)
ds.createDimension('rec', None)
def var(name, kind, dims, **kw):
    v = ds.createVariable(name, kind, dims, **kw)
    v.set_auto_maskandscale(False)
    return v
shape = (3, 4, 37, 50)
var('s', 'i2', ('time', 'lev', 'y', 'x'), zlib=True, shuffle=True, chunksizes=(1, 2, 16, 32))[:] = \
    (np.arange(np.prod(shape)) * 7919 % 65521 - 32000).astype('i2').reshape(shape)
var('f', 'f4', ('time', 'y', 'x'), zlib=True, chunksizes=(2, 10, 10))[:] = \
    (np.arange(3 * 37 * 50) / 7.0).astype('f4').reshape(3, 37, 50)
var('k', 'f8', ('time', 'y', 'x'), fletcher32=True, chunksizes=(1, 37, 25))[:] = \
    np.sin(np.arange(3 * 37 * 50)).reshape(3, 37, 50)
var('b', '>i4', ('time', 'y', 'x'), endian='big', chunksizes=(1, 37, 50))[:] = \
    np.arange(3 * 37 * 50, dtype='i4').reshape(3, 37, 50)
var('c', 'f8', ('y', 'x'), contiguous=True)[:] = np.arange(37 * 50, dtype='f8').reshape(37, 50)
r = var('r', 'i2', ('rec', 'y', 'x'), chunksizes=(1, 37, 50))
r[0:2] = np.ones((2, 37, 50), dtype='i2')
var('t', 'i2', ('time', 'y', 'x'), chunksizes=(1, 37, 50))[:] = np.ones((3, 37, 50), dtype='i2')
ds.close()
ds = netCDF4.Dataset(path)
ds.set_auto_maskandscale(False)
def h(a):
    return hashlib.sha256(np.ascontiguousarray(a, dtype='<f8').tobytes()).hexdigest()
print(h(ds['s'][1]))
print(h(ds['f'][1, 3:30, :]))
)PY";

std::string sha_of(const std::vector<double>& v) {
  std::string bytes(v.size() * sizeof(double), '\0');
  std::memcpy(bytes.data(), v.data(), bytes.size());
  return base::sha256::hex(bytes);
}

TEST(SliceReusing, SameAsTheOrdinarySlabRead) {
  test_support::TempDir dir("velloq-reusing");
  const auto path = dir / "src.nc";
  const auto script = dir / "make.py";
  test_support::write_text(script, kSource);
  const auto made = test_support::run_command("/usr/bin/python3 " + script.string() + " " + path.string());
  ASSERT_EQ(made.status, 0);
  auto file = velloq::open(path);
  ASSERT_TRUE(file) << file.error().message();
  struct Case {
    const char* name;
    NcSliceInfo selection;
  };
  const std::vector<Case> cases = {
      {"s", {{E::at(1), E::all(), E::all(), E::all()}}},
      {"s", {{E::at(2), E::at(3), E::all(), E::all()}}},
      {"s", {{E::all(), E::range(1, 3), E::range(10, 20), E::range(30, velloq::NcSliceInfoElem::all().end)}}},
      {"f", {{E::at(1), E::range(3, 30), E::all()}}},
      {"f", {{E::at(2), E::all(), E::all()}}},
      {"k", {{E::at(0), E::all(), E::all()}}},
      {"b", {{E::at(1), E::all(), E::all()}}},
      {"c", {{E::at(5), E::all()}}},
      {"r", {{E::at(2), E::all(), E::all()}}},
      {"t", {{E::at(1), E::range(0, 37, 2), E::all()}}},
      {"s", {{E::at(1), E::all(), E::all()}}},
      {"s", {{E::at(3), E::all(), E::all(), E::all()}}},
      {"nope", {{E::at(0)}}},
  };
  layra::SliceScratch scratch;
  std::vector<std::string> hashes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = file->read_array_f64_slice(c.name, c.selection);
    const auto got = velloq::read_array_f64_slice_reusing(*file, c.name, c.selection, scratch);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().message(), want.error().message());
      continue;
    }
    EXPECT_EQ(got->shape(), want->shape());
    ASSERT_EQ(got->values().size(), want->values().size());
    EXPECT_EQ(std::memcmp(got->values().data(), want->values().data(), want->values().size() * sizeof(double)), 0);
    hashes.push_back(sha_of(got->values()));
    // The first read is decoded into the scratch: one int16 slab.
    if (hashes.size() == 1) {
      EXPECT_EQ(scratch.values.size(), std::size_t{4 * 37 * 50 * 2});
    }
  }
  const auto oracle = made.out;
  ASSERT_GE(hashes.size(), 4u);
  EXPECT_EQ(oracle, hashes[0] + "\n" + hashes[3] + "\n");
}

}  // namespace
