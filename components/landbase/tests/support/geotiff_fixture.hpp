// Hand-built TIFF files for the reader's refusal tests: a classic or
// BigTIFF directory in either byte order with the entries the test chooses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace geotiff_fixture {

// Assembles TIFF bytes in memory and writes them to a temporary folder. The entry helpers encode
// values in the byte order of the spec, and build lays out header, pixels, large payloads and then
// the directory. Choose little and big before making entries, because raw bytes are not converted
// later. build does not compare count with raw, so a test can declare a count that its payload
// does not match.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint64_t count;            // declared count
  std::vector<std::uint8_t> raw;  // payload bytes, already in file order
};

struct TiffSpec {
  bool little = true;
  bool big = false;
  std::vector<Entry> entries;
  std::vector<std::uint8_t> data;  // pixel bytes, placed right after the header
};

// Appends the low n bytes of v: 0x0102 with n = 2 gives 02 01 when little and 01 02 otherwise.
inline void put(std::vector<std::uint8_t>& out, std::uint64_t v, int n, bool little) {
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (little ? i : n - 1 - i);
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

inline std::vector<std::uint8_t> encode(std::initializer_list<std::uint64_t> values, int width, bool little) {
  std::vector<std::uint8_t> out;
  for (auto v : values) put(out, v, width, little);
  return out;
}
inline std::vector<std::uint8_t> encode_f64(std::initializer_list<double> values, bool little) {
  std::vector<std::uint8_t> out;
  for (double d : values) {
    std::uint64_t u;
    // Copies the bit pattern, so put can order the bytes of a double like those of an integer.
    std::memcpy(&u, &d, 8);
    put(out, u, 8, little);
  }
  return out;
}

inline int type_width(std::uint16_t type) {
  switch (type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
      return 4;
    case 12:
    case 16:
    case 17:
      return 8;
    // ints cuts values of any type not listed to their low 8 bits.
    default:
      return 1;
  }
}

// Scalar or list entries of an integer type.
inline Entry ints(const TiffSpec& s, std::uint16_t tag, std::uint16_t type, std::initializer_list<std::uint64_t> v) {
  return Entry{tag, type, v.size(), encode(v, type_width(type), s.little)};
}
inline Entry doubles(const TiffSpec& s, std::uint16_t tag, std::initializer_list<double> v) {
  return Entry{tag, 12, v.size(), encode_f64(v, s.little)};
}
// No NUL is appended; count is the length of text, so a terminator has to be part of text.
inline Entry ascii(std::uint16_t tag, const std::string& text) {
  std::vector<std::uint8_t> raw(text.begin(), text.end());
  return Entry{tag, 2, raw.size(), raw};
}

inline std::vector<std::uint8_t> build(const TiffSpec& s) {
  const bool le = s.little;
  // Pixel data starts right after the header, so strip offsets given in entries must equal this
  // size.
  const std::uint64_t head = s.big ? 16 : 8;
  const std::uint64_t vsize = s.big ? 8 : 4;
  std::vector<std::uint8_t> out;
  out.push_back(le ? 'I' : 'M');
  out.push_back(le ? 'I' : 'M');
  put(out, s.big ? 43 : 42, 2, le);
  std::vector<std::uint8_t> payloads;
  std::vector<std::uint64_t> payload_at;
  const std::uint64_t payload_base = head + s.data.size();
  for (const auto& e : s.entries) {
    // Recorded for inline entries too, which keeps payload_at in step with the entry index.
    payload_at.push_back(payload_base + payloads.size());
    if (e.raw.size() > vsize) payloads.insert(payloads.end(), e.raw.begin(), e.raw.end());
  }
  // For the classic minimal file, payloads start at 8 + 12 = 20 and take 24, 48 and 16 bytes, so
  // the directory lands at 108.
  const std::uint64_t ifd = payload_base + payloads.size();
  if (s.big) {
    // BigTIFF states its offset size, 8, and a zero word before the directory offset.
    put(out, 8, 2, le);
    put(out, 0, 2, le);
    put(out, ifd, 8, le);
  } else {
    put(out, ifd, 4, le);
  }
  out.insert(out.end(), s.data.begin(), s.data.end());
  out.insert(out.end(), payloads.begin(), payloads.end());
  put(out, s.entries.size(), s.big ? 8 : 2, le);
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const auto& e = s.entries[i];
    put(out, e.tag, 2, le);
    put(out, e.type, 2, le);
    put(out, e.count, s.big ? 8 : 4, le);
    std::vector<std::uint8_t> value(vsize, 0);
    if (e.raw.empty()) {
      // An empty entry: the value field stays zero.
    } else if (e.raw.size() <= vsize) {
      // Small values sit at the start of the field in either byte order: a big-endian SHORT 4
      // becomes 00 04 00 00.
      std::memcpy(value.data(), e.raw.data(), e.raw.size());
    } else {
      // put appends, so the zero filler has to go first or the entry would grow too long.
      value.clear();
      put(value, payload_at[i], static_cast<int>(vsize), le);
    }
    out.insert(out.end(), value.begin(), value.end());
  }
  // A zero next-directory offset ends the chain.
  put(out, 0, static_cast<int>(vsize), le);
  return out;
}

inline std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("landbase-geotiff-test-" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  const auto path = (dir / name).string();
  // Mode wb empties an existing file, so reusing a name replaces its content.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// A minimal valid 4x3 U8 striped file: one uncompressed strip, EPSG:4326.
inline TiffSpec minimal(bool little = true, bool big = false) {
  TiffSpec s;
  s.little = little;
  s.big = big;
  for (int i = 0; i < 12; ++i) s.data.push_back(static_cast<std::uint8_t>(i * 10));
  // Has to match the header size in build, or the strip offset would miss the pixels.
  const std::uint64_t data_at = big ? 16 : 8;
  s.entries = {
      ints(s, 256, 3, {4}),
      ints(s, 257, 3, {3}),
      ints(s, 258, 3, {8}),
      ints(s, 273, 4, {data_at}),
      ints(s, 279, 4, {12}),
      doubles(s, 33550, {30.0, 30.0, 0.0}),
      doubles(s, 33922, {0, 0, 0, 1000, 2000, 0}),
      ints(s, 34735, 3, {1, 1, 0, 1, 1024, 0, 1, 2}),
  };
  return s;
}

// Replaces the first entry with the same tag in place, keeping directory order; a new tag goes at
// the end, without sorting.
inline void set(TiffSpec& s, Entry e) {
  for (auto& x : s.entries)
    if (x.tag == e.tag) {
      x = std::move(e);
      return;
    }
  s.entries.push_back(std::move(e));
}
// Removes every entry with the tag, and does nothing if there is none.
inline void drop(TiffSpec& s, std::uint16_t tag) {
  std::erase_if(s.entries, [&](const Entry& e) { return e.tag == tag; });
}

}  // namespace geotiff_fixture
