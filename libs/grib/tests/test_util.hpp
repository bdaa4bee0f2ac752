// Helpers shared by the decoder's tests.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/expected.hpp"
#include "test_support/files.hpp"

namespace packel::test {

using test_support::data_path;
using test_support::read_f64;
using test_support::ulp_distance;

// Builders for hand-made GRIB2 messages.
inline void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  // Emits the most significant byte first, so put_be(out, 0x1234, 2) appends 0x12 and then 0x34.
  // Bits of v above the n lowest bytes are dropped silently.
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The body leaves out the five header octets, so octet k of a section sits at body[k - 6].
struct Section {
  int number;
  std::vector<std::uint8_t> body;  // octets 6 to the end
};

inline std::vector<std::uint8_t> section_bytes(const Section& s) {
  std::vector<std::uint8_t> out;
  // The length field counts its own four octets and the section number as well, hence the 5: a
  // 16-octet body is written as length 21.
  put_be(out, s.body.size() + 5, 4);
  out.push_back(static_cast<std::uint8_t>(s.number));
  out.insert(out.end(), s.body.begin(), s.body.end());
  return out;
}

inline std::vector<std::uint8_t> envelope(const std::vector<Section>& sections, std::uint8_t discipline = 0) {
  std::vector<std::uint8_t> body;
  for (const auto& s : sections) {
    auto b = section_bytes(s);
    body.insert(body.end(), b.begin(), b.end());
  }
  std::vector<std::uint8_t> out = {'G', 'R', 'I', 'B', 0, 0, discipline, 2};
  // The total length covers the 16 octets that start the message and the four closing '7'
  // characters, so 20 is added to the size of the sections.
  put_be(out, body.size() + 20, 8);
  out.insert(out.end(), body.begin(), body.end());
  for (char c : {'7', '7', '7', '7'}) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// Section 1 body (octets 6..21) for the given date and time.
inline Section section1(int year = 2024, int month = 5, int day = 1, int hour = 12, int minute = 0, int second = 0) {
  std::vector<std::uint8_t> b;
  put_be(b, 7, 2);  // centre
  put_be(b, 0, 2);  // subcentre
  b.push_back(2);   // master tables
  b.push_back(1);   // local tables
  b.push_back(1);   // significance
  put_be(b, static_cast<std::uint64_t>(year), 2);
  for (int v : {month, day, hour, minute, second}) b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(0);  // production status
  b.push_back(1);  // type of data
  return {1, b};
}

// Template 3.0 body (octets 6..72) for an ni x nj grid.
inline Section section3_latlon(std::uint32_t ni, std::uint32_t nj, std::uint8_t scan = 0) {
  std::vector<std::uint8_t> b(67, 0);
  // Takes the 1-based octet numbers of the section layout and writes big-endian: set(31, ni, 4)
  // fills b[25] to b[28]. There is no bounds check, so octet + n - 1 must not pass 72.
  auto set = [&b](int octet, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[octet - 6 + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  };
  set(7, std::uint64_t{ni} * nj, 4);
  set(13, 0, 2);
  set(15, 6, 1);
  set(31, ni, 4);
  set(35, nj, 4);
  set(43, 0xFFFFFFFF, 4);
  set(47, 50000000, 4);
  set(64, 1000000, 4);
  set(68, 1000000, 4);
  set(72, scan, 1);
  return {3, b};
}

// Template 4.0 body (octets 6..34).
inline Section section4_basic(std::uint8_t category = 0, std::uint8_t number = 0) {
  std::vector<std::uint8_t> b(29, 0);
  b[10 - 6] = category;
  b[11 - 6] = number;
  b[18 - 6] = 1;
  b[23 - 6] = 1;
  b[29 - 6] = 255;
  return {4, b};
}

// Section 5 with the simple header of template drt (octets 6..21, more zero octets up to length).
inline Section section5_simple(std::uint32_t n, std::uint16_t drt, float r, int e, int d, std::uint8_t bits,
                               std::size_t length = 21) {
  std::vector<std::uint8_t> b;
  put_be(b, n, 4);
  put_be(b, drt, 2);
  put_be(b, std::bit_cast<std::uint32_t>(r), 4);
  // Negative scales are stored as sign and magnitude, not two's complement: -4 becomes 0x8004. The
  // magnitude must stay below 0x8000 or it runs into the sign bit.
  put_be(b, e < 0 ? (0x8000u | static_cast<unsigned>(-e)) : static_cast<unsigned>(e), 2);
  put_be(b, d < 0 ? (0x8000u | static_cast<unsigned>(-d)) : static_cast<unsigned>(d), 2);
  b.push_back(bits);
  b.push_back(0);
  // length counts the whole section including its header. Below 21 the resize would cut off fields
  // already written; 24 leaves three zero octets after octet 21.
  b.resize(length - 5, 0);
  return {5, b};
}

// In Section 6 the indicator 255 means that no bitmap applies, so no bitmap octets follow.
inline Section section6_none() { return {6, {255}}; }
inline Section section7(std::vector<std::uint8_t> payload) { return {7, std::move(payload)}; }

}  // namespace packel::test
