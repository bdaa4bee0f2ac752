/*
 * Checks that SHA-256 gives the same hex digest for input taken whole, in pieces or from a file,
 * and checks the text form of a digest.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/hash/sha256.hpp"

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(base::sha256::hex(std::string_view{}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::sha256::hex(std::string_view{"abc"}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Three bytes do not fill a 64-byte block, so the hasher has to carry "a" over to the second
  // update.
  base::sha256::Hasher h;
  h.update(std::string_view{"a"});
  h.update(std::string_view{"bc"});
  EXPECT_EQ(h.finish_hex(), base::sha256::hex(std::string_view{"abc"}));
}

TEST(Sha256, DigestTextIsTwoLowerCaseDigitsPerByte) {
  base::sha256::Digest d{};
  // A value below 16 shows that the leading zero is kept: "0a", not "a".
  d[0] = 10;
  d[31] = 255;
  const auto hex = base::sha256::to_hex(d);
  EXPECT_EQ(hex.size(), 64U);
  EXPECT_EQ(hex, "0a" + std::string(60, '0') + "ff");
}

TEST(Sha256, FileDigestStreamsInBlocks) {
  auto p = std::filesystem::temp_directory_path() / ("tessor-sha-" + std::to_string(::getpid()));
  std::string text(200000, 'x');
  ASSERT_TRUE(base::fs::atomic_write_text(p, text));
  // 200000 bytes are 48 blocks of 4096 and a last one of 3392, so a short final read is covered
  // too.
  auto d = base::sha256::file_hex(p, 4096);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, base::sha256::hex(text));
  auto counted = base::sha256::file_digest(p, 4096);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->hex, *d);
  EXPECT_EQ(counted->bytes, text.size());
  std::filesystem::remove(p);
  EXPECT_FALSE(base::sha256::file_digest(p));
}

TEST(Sha256, HexPredicate) {
  EXPECT_TRUE(base::sha256::is_sha256_hex(std::string(64, 'a')));
  EXPECT_FALSE(base::sha256::is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(base::sha256::is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(base::sha256::is_sha256_hex(std::string(63, 'a') + "g"));
}
