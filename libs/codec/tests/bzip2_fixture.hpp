// Test input: bytes compressed by libbzip2 itself, with 900k blocks.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace codec_test {

inline codec::Bytes bzip2_of(const codec::Bytes& raw) {
  // bzip2 may grow its input by 1% plus 600 bytes, so this leaves some to spare. The call takes n
  // as the capacity and overwrites it with the compressed size, to which out is then trimmed.
  unsigned int n = static_cast<unsigned int>(raw.size() + raw.size() / 100 + 700);
  codec::Bytes out(n);
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                     const_cast<char*>(reinterpret_cast<const char*>(raw.data())),
                                     static_cast<unsigned int>(raw.size()), 9, 0, 0),
            BZ_OK);
  out.resize(n);
  return out;
}

}  // namespace codec_test
