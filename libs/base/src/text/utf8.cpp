/*
 * Validates, decodes, encodes, trims and changes the case of UTF-8 text. valid_len alone decides
 * whether the bytes at an index form a valid sequence; the checks, lossy and decode_next all build
 * on it, and decode_next serves the functions that need code points. An invalid part is stepped
 * over as a whole and decodes to one U+FFFD, and its length is at least 1, so the loops always
 * advance. The only state kept between calls is the locale for case mapping.
 */
#include "base/text/utf8.hpp"

#include <clocale>
#include <cstring>
#include <cstdint>
#include <cwctype>
#include <locale.h>

namespace base::utf8 {
namespace {

// Length of the valid sequence starting at i, or 0 with `bad` set to the
// length of the maximal invalid subpart (`incomplete` when the text ends
// inside it).
std::size_t valid_len(std::string_view s, std::size_t i, std::size_t& bad, bool* incomplete = nullptr) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past U+10FFFF,
  // so they fall through to the invalid case, as does a stray continuation byte.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // The narrower second byte rules out overlong forms after 0xE0 and 0xF0, surrogates after 0xED
    // and values past U+10FFFF after 0xF4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      if (incomplete) *incomplete = true;
      return 0;
    }
    const std::uint8_t x = b(i + k);
    const std::uint8_t l = (k == 1) ? lo : 0x80;
    const std::uint8_t h = (k == 1) ? hi : 0xBF;
    if (x < l || x > h) {
      // The offending byte is not part of the bad length, so it is read afresh as a possible
      // start: E2 82 41 gives a bad length of 2, and the 41 still decodes as "A".
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// The end of the run of ASCII bytes from i, taken eight at a time.
std::size_t skip_ascii(std::string_view s, std::size_t i) noexcept {
  // Stops at the first block of eight with a high bit set, or when fewer than eight bytes are
  // left. The result may therefore still point at ASCII, which callers pass on to valid_len one
  // byte at a time.
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    // Copied because the text need not be aligned for a 64-bit read.
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  return i;
}

}  // namespace

std::optional<std::string> first_error(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    i = skip_ascii(s, i);
    if (i >= s.size()) break;
    bool incomplete = false;
    const std::size_t n = valid_len(s, i, bad, &incomplete);
    if (n == 0) {
      // Text that merely ends too early is reported apart from wrong bytes, so a cut-off input can
      // be told from a corrupt one. The index counts bytes.
      if (incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    i += n;
  }
  return std::nullopt;
}

bool is_valid(std::string_view s) noexcept {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    i = skip_ascii(s, i);
    if (i >= s.size()) break;
    std::size_t n = valid_len(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Valid text is copied a run at a time, from `run` up to the next invalid
  // subpart (an append per character cost more than the checks).
  std::size_t i = 0, bad = 0, run = 0;
  while (i < s.size()) {
    i = skip_ascii(s, i);
    if (i >= s.size()) break;
    const std::size_t n = valid_len(s, i, bad);
    if (n != 0) {
      i += n;
      continue;
    }
    // For "a", FF, "b" this appends "a", then the replacement character, and sets `run` to 2; the
    // final append adds "b".
    out.append(s.substr(run, i - run));
    out += "\xEF\xBF\xBD";
    i += bad;
    run = i;
  }
  out.append(s.substr(run));
  return out;
}

// `i` must be inside the text, since its first byte is read unchecked. On invalid input, `length`
// is the size of the bad part, so a caller can add it to `i` in either case.
Decoded decode_next(std::string_view s, std::size_t i) noexcept {
  std::size_t bad = 0;
  bool incomplete = false;
  const std::size_t n = valid_len(s, i, bad, &incomplete);
  if (n == 0) return Decoded{U'\uFFFD', bad, incomplete};
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  char32_t cp;
  switch (n) {
    case 1:
      cp = b(0);
      break;
    case 2:
      // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      break;
    case 3:
      cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      break;
    default:
      cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      break;
  }
  return Decoded{cp, n, false};
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so this is enough for any input.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_next(s, i);
    out.push_back(d.cp);
    i += d.length;
  }
  return out;
}

// The value is not checked, so callers must pass a valid code point. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append(out, c);
  return out;
}

bool has_control_character(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. Only this pair counts, because bytes 80 to
    // 9F also occur inside ordinary characters.
    if (b == 0xC2 && i + 1 < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works on decoded text, so invalid bytes inside come back as U+FFFD; trim_view keeps the original
// bytes.
std::string trim(std::string_view text) {
  std::u32string cps = decode(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_unicode_space(cps[b])) ++b;
  while (e > b && is_unicode_space(cps[e - 1])) --e;
  return encode(std::u32string_view(cps).substr(b, e - b));
}

// The result points into `text`, which must outlive it. Invalid bytes decode to U+FFFD and stop
// the trimming.
std::string_view trim_view(std::string_view text) noexcept {
  std::size_t b = 0, e = text.size();
  while (b < e) {
    const auto c = static_cast<unsigned char>(text[b]);
    if (c < 0x80) {
      if (c != 0x20 && (c < 0x09 || c > 0x0D)) break;
      ++b;
      continue;
    }
    const Decoded d = decode_next(text.substr(0, e), b);
    if (d.cp == 0xFFFD || !is_unicode_space(d.cp)) break;
    b += d.length;
  }
  while (e > b) {
    const auto c = static_cast<unsigned char>(text[e - 1]);
    if (c < 0x80) {
      if (c != 0x20 && (c < 0x09 || c > 0x0D)) break;
      --e;
      continue;
    }
    // The start of the last code point: at most three continuation bytes back.
    std::size_t s = e - 1;
    while (s > b && e - s < 4 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    // The sequence must end exactly at `e`, or the bytes stepped over were not one character. For
    // "a" followed by E3 80 80, `e` is 4 and `s` goes back to 1; U+3000 has length 3, so `e`
    // becomes 1.
    const Decoded d = decode_next(text.substr(0, e), s);
    if (s + d.length != e || d.cp == 0xFFFD || !is_unicode_space(d.cp)) break;
    e = s;
  }
  return text.substr(b, e - b);
}

// There is always one part more than there are separators, and empty parts are kept: "a, ,b" gives
// "a", "" and "b", and empty text gives one empty part.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    out.push_back(trim_view(text.substr(from, at == std::string_view::npos ? text.npos : at - from)));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

namespace {

// Made once, on first use, and kept for the life of the process. It is null when the system cannot
// provide the locale; lower and upper then change ASCII only.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
  locale_t loc = utf8_locale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

// Maps one code point to one, so a letter whose capital form needs two, such as U+00DF, cannot
// expand.
char32_t upper(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
  locale_t loc = utf8_locale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

// Invalid bytes turn into U+FFFD through decode, and the byte length may change.
std::string to_lower(std::string_view text) {
  std::u32string cps = decode(text);
  for (char32_t& c : cps) c = lower(c);
  return encode(cps);
}

std::string to_upper(std::string_view text) {
  std::u32string cps = decode(text);
  for (char32_t& c : cps) c = upper(c);
  return encode(cps);
}

}  // namespace base::utf8
