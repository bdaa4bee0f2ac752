/*
 * Pulls JSON tokens out of a byte view through one cursor, pos_, and hands back typed scalars or a
 * positioned Error. A container is opened by begin_array or begin_object, which take a nesting
 * unit; next_element or next_key then tells whether an item follows, colon stands between key and
 * value, and end_array or end_object consumes the closer and returns the unit. Typed scalar reads
 * fall back to invalid_type, which reads the unexpected value in order to describe it. skip walks
 * the same grammar without building a tree, and finish checks that only white space is left.
 */
#include "json/reader.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "base/text/debug_quote.hpp"
#include "base/num.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "json/error.hpp"
#include "number_range.hpp"

namespace json {

std::string Error::message() const {
  if (line == 0) return description;
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Accepts both letter cases; -1 marks a byte that is no hex digit.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Word-at-a-time byte tests (each exact as a yes/no answer for the word).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
// Xor with this word turns each quote byte into zero, which has_zero_byte can then find;
// kBackslashes works the same way.
constexpr std::uint64_t kQuotes = kOnes * '"';
constexpr std::uint64_t kBackslashes = kOnes * '\\';
// Non-zero when some byte of w is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; }
// Non-zero when some byte of w is below n (n at most 128).
constexpr std::uint64_t has_byte_below(std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighBits; }

// The end of the run of plain string bytes from i: the first quote,
// backslash or control byte, or the end. Bytes of 0x80 and above are or'ed
// into `high`.
std::size_t scan_plain(const char* data, std::size_t size, std::size_t i, unsigned char& high) {
  // The word loop needs the first text byte in the lowest bits of w, so it runs only on
  // little-endian targets; elsewhere the byte loop below does the whole scan.
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the lowest flagged byte of the word is the
    // first quote, backslash or control byte (the tests are exact up to
    // it); bytes above 0x7F before it only ask for the UTF-8 check.
    while (size - i >= 8) {
      std::uint64_t w = 0;
      // memcpy reads from an address of any alignment without breaking the aliasing rules.
      std::memcpy(&w, data + i, 8);
      // Bytes of 0x80 and above keep their high bit in all three tests and are masked out by ~w,
      // so they are not flagged. The borrow from a real match can flag a byte above it by mistake,
      // which does not matter because only the lowest flag is used.
      const std::uint64_t special =
          has_byte_below(w, 0x20) | has_zero_byte(w ^ kQuotes) | has_zero_byte(w ^ kBackslashes);
      if (special != 0) {
        // A flag is bit 7 of its byte, so rounding down to a multiple of 8 gives that byte's
        // offset in bits. A quote in byte 2 sets bit 23, bits becomes 16, the mask below covers
        // bytes 0 and 1, and i moves on by 2.
        const int bits = std::countr_zero(special) & ~7;
        if ((w & kHighBits & ((std::uint64_t{1} << bits) - 1)) != 0) high = 0x80;
        i += static_cast<std::size_t>(bits / 8);
        break;
      }
      if ((w & kHighBits) != 0) high = 0x80;
      i += 8;
    }
  }
  // Handles the tail that is shorter than a word; after a flagged word it stops at once on the
  // byte found there.
  while (i < size) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c;
    ++i;
  }
  return i;
}

void push_utf8(std::string& out, std::uint32_t cp) { base::utf8::append(out, static_cast<char32_t>(cp)); }

// Whether a number token that from_chars reported out of range is too large
// (true) or too small (false): the decimal exponent of its first
// significant digit decides.
bool token_overflows(std::string_view tok) {
  if (!tok.empty() && tok.front() == '-') tok.remove_prefix(1);
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < tok.size() && is_digit(static_cast<unsigned char>(tok[i]))) ++i, ++int_digits;
  // The power of ten of the first non-zero digit: 3 for 1234.5 and -3 for 0.001.
  std::int64_t lead = 0;
  bool found = false;
  for (std::size_t k = 0; k < int_digits; ++k) {
    if (tok[k] != '0') {
      lead = static_cast<std::int64_t>(int_digits - 1 - k);
      found = true;
      break;
    }
  }
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    std::int64_t place = 0;
    while (i < tok.size() && is_digit(static_cast<unsigned char>(tok[i]))) {
      --place;
      if (!found && tok[i] != '0') {
        lead = place;
        found = true;
      }
      ++i;
    }
  }
  std::int64_t exp = 0;
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
    while (i < tok.size()) {
      // Digits are ignored once exp has reached a thousand million, so a very long exponent cannot
      // overflow it.
      if (exp < 1'000'000'000) exp = exp * 10 + (tok[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  // 1e400 gives 0 + 400, which is too large; 0.001e-400 gives -3 - 400, which is too small. The
  // sign of the sum is enough because the token is already known to be out of range.
  return found && lead + exp > 0;
}

}  // namespace

Reader::Reader(std::string_view bytes, ReaderOptions options)
    : bytes_(bytes), budget_(options.budget), options_(std::move(options)) {}

namespace {
// Counts lines and columns afresh from the start of the input, so that cost falls on errors and
// not on ordinary reading. Columns count bytes, not characters.
Error positioned(std::string_view bytes, std::size_t index, std::string description, bool value_mode) {
  Error e;
  e.description = std::move(description);
  // In value mode the line and column keep their defaults and nothing is counted.
  if (value_mode) return e;
  std::uint64_t line = 1, column = 0;
  for (std::size_t i = 0; i < index && i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  e.line = line;
  e.column = column;
  return e;
}
}  // namespace

// The position covers the bytes consumed so far, so callers step over an offending byte first when
// the column should include it.
Error Reader::error(std::string description) const {
  return positioned(bytes_, pos_, std::move(description), options_.value_mode);
}

Error Reader::peek_error(std::string description) const {
  const std::size_t idx = pos_ + 1 < bytes_.size() ? pos_ + 1 : bytes_.size();
  return positioned(bytes_, idx, std::move(description), options_.value_mode);
}

std::expected<void, Error> Reader::take_unit() {
  // The last unit is not handed out: a budget of 3 allows two open containers and refuses a third
  // inside them. Whoever takes a unit must give it back when the container closes.
  if (budget_ <= 1) return std::unexpected(peek_error(std::string(text::kRecursion)));
  --budget_;
  return {};
}

// ---------------------------------------------------------------- scalars

namespace {
// Matches the rest of a literal whose first letter is already consumed. pos must be the cursor of
// r itself, since r.error() takes its position from there; each byte is consumed before it is
// compared, so a mismatch is included in the column.
std::expected<void, Error> parse_ident(Reader& r, std::string_view rest, std::size_t& pos, std::string_view bytes) {
  for (char c : rest) {
    if (pos >= bytes.size()) return std::unexpected(r.error(std::string(text::kEofValue)));
    const char b = bytes[pos++];
    if (b != c) return std::unexpected(r.error("expected ident"));
  }
  return {};
}
}  // namespace

// The cursor must stand just after the opening quote and ends just after the closing one. The text
// is gathered as runs of plain bytes with decoded escapes between them; after an error out holds
// the part decoded so far.
std::expected<void, Error> Reader::read_string_body(std::string& out) {
  out.clear();
  bool bad_utf8 = false;
  for (;;) {
    const std::size_t start = pos_;
    // Bytes of 0x80 and above are or'ed together: a run of plain ASCII
    // needs no UTF-8 check.
    // The scan runs on locals: a store to pos_ per byte could alias the
    // bytes read and would keep the loop from being optimised.
    unsigned char high = 0;
    {
      const char* const data = bytes_.data();
      const std::size_t size = bytes_.size();
      std::size_t i = pos_;
      i = scan_plain(data, size, i, high);
      pos_ = i;
    }
    if (pos_ > start) {
      const std::string_view seg = bytes_.substr(start, pos_ - start);
      // Bad UTF-8 is only remembered here and reported at the closing quote, so a bad escape, a
      // control character or a missing quote further on is reported instead. Runs can be checked
      // one by one because they end at an ASCII byte or at the end of the input, and an ASCII byte
      // cannot lie inside a multi-byte sequence.
      if (!bad_utf8 && (high & 0x80) != 0 && !base::utf8::is_valid(seg)) bad_utf8 = true;
      out.append(seg);
    }
    if (pos_ >= bytes_.size()) return std::unexpected(error(std::string(text::kEofString)));
    const auto c = static_cast<unsigned char>(bytes_[pos_]);
    if (c == '"') {
      ++pos_;
      if (bad_utf8) return std::unexpected(error("invalid unicode code point"));
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Escape.
    ++pos_;
    if (pos_ >= bytes_.size()) return std::unexpected(error(std::string(text::kEofString)));
    const char e = bytes_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [this]() -> std::expected<std::uint32_t, Error> {
          // pos_ does not pass the size, so the subtraction cannot wrap. With fewer than four
          // bytes left the cursor jumps to the end and the error is placed there.
          if (bytes_.size() - pos_ < 4) {
            pos_ = bytes_.size();
            return std::unexpected(error(std::string(text::kEofString)));
          }
          std::uint32_t v = 0;
          bool ok = true;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(static_cast<unsigned char>(bytes_[pos_ + static_cast<std::size_t>(k)]));
            // A bad digit does not end the loop; all four bytes are consumed first, so the error
            // stands after the whole group.
            if (h < 0) ok = false;
            v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
          }
          pos_ += 4;
          if (!ok) return std::unexpected(error("invalid escape"));
          return v;
        };
        TESSOR_ASSIGN_OR_RETURN(auto n, hex4());
        std::uint32_t cp = n;
        // A low surrogate is valid only as the second half of a pair, which is read further down.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (pos_ >= bytes_.size()) return std::unexpected(error(std::string(text::kEofString)));
            if (bytes_[pos_] != want) {
              ++pos_;
              return std::unexpected(error("unexpected end of hex escape"));
            }
            ++pos_;
          }
          TESSOR_ASSIGN_OR_RETURN(auto n2, hex4());
          if (n2 < 0xDC00 || n2 > 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          cp = (((cp - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        }
        push_utf8(out, cp);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
  }
}

// Scans the token by the JSON grammar first and picks its kind afterwards: U64 for an integer
// without a minus sign that fits, I64 for a negative one that fits, F64 for the rest. I64
// therefore holds only values below zero, which unsigned_in_range relies on. No white space is
// skipped here, so callers peek first.
std::expected<Number, Error> Reader::read_number_token() {
  const std::size_t start = pos_;
  bool negative = false;
  if (pos_ < bytes_.size() && bytes_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= bytes_.size()) return std::unexpected(error(std::string(text::kEofValue)));
  const auto first = static_cast<unsigned char>(bytes_[pos_++]);
  // The integer part's value while it has at most 19 digits (no overflow).
  std::uint64_t magnitude = 0;
  std::size_t int_digits = 1;
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
    if (pos_ < bytes_.size() && is_digit(static_cast<unsigned char>(bytes_[pos_]))) {
      return std::unexpected(peek_error("invalid number"));
    }
  } else if (first >= '1' && first <= '9') {
    magnitude = first - '0';
    const char* const data = bytes_.data();
    const std::size_t size = bytes_.size();
    std::size_t i = pos_;
    while (i < size && is_digit(static_cast<unsigned char>(data[i]))) {
      // From 20 digits on this can wrap, which is defined for unsigned types; the value is then
      // left unused and the token is parsed again below.
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(data[i] - '0');
      ++i;
    }
    int_digits += i - pos_;
    pos_ = i;
  } else {
    return std::unexpected(error("invalid number"));
  }
  bool is_float = false;
  if (pos_ < bytes_.size() && bytes_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (pos_ < bytes_.size() && is_digit(static_cast<unsigned char>(bytes_[pos_]))) ++pos_, ++digits;
    if (digits == 0) {
      // "1.x" is a malformed number, while "1." at the end of the input is reported as input that
      // ended too early.
      if (pos_ < bytes_.size()) return std::unexpected(peek_error("invalid number"));
      return std::unexpected(peek_error(std::string(text::kEofValue)));
    }
    is_float = true;
  }
  if (pos_ < bytes_.size() && (bytes_[pos_] == 'e' || bytes_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < bytes_.size() && (bytes_[pos_] == '+' || bytes_[pos_] == '-')) ++pos_;
    if (pos_ >= bytes_.size()) return std::unexpected(error(std::string(text::kEofValue)));
    if (!is_digit(static_cast<unsigned char>(bytes_[pos_++]))) return std::unexpected(error("invalid number"));
    while (pos_ < bytes_.size() && is_digit(static_cast<unsigned char>(bytes_[pos_]))) ++pos_;
    is_float = true;
  }
  Number n;
  // Integers of up to 19 digits are exact in the value scanned above.
  if (!is_float && int_digits <= 19) {
    if (!negative) {
      n.kind = Number::Kind::U64;
      n.u = magnitude;
      return n;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // -0 fails this test and goes on to the float parse, which keeps its sign as -0.0. A magnitude
    // above 2^63, as in -9223372036854775809, goes on as well and becomes a double.
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      n.kind = Number::Kind::I64;
      // 2^63 has no positive int64_t counterpart to negate, so the minimum is assigned directly.
      n.i =
          magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
      return n;
    }
  }
  const std::string_view tok = bytes_.substr(start, pos_ - start);
  const char* b = tok.data();
  const char* e = tok.data() + tok.size();
  // Twenty digits can still fit: 18446744073709551615 is read here as U64, while
  // 18446744073709551616 falls through to the double.
  if (!is_float) {
    if (!negative) {
      std::uint64_t u = 0;
      auto r = std::from_chars(b, e, u);
      if (r.ec == std::errc() && r.ptr == e) {
        n.kind = Number::Kind::U64;
        n.u = u;
        return n;
      }
    } else {
      std::int64_t i = 0;
      auto r = std::from_chars(b, e, i);
      if (r.ec == std::errc() && r.ptr == e && i != 0) {
        n.kind = Number::Kind::I64;
        n.i = i;
        return n;
      }
    }
  }
  double f = 0;
  auto r = std::from_chars(b, e, f, std::chars_format::general);
  // from_chars gives the same code for too large and too small and leaves f unchanged. 1e400 is
  // refused, while -1e-400 is read as -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (token_overflows(tok)) return std::unexpected(error("number out of range"));
    f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != e) {
    return std::unexpected(error("invalid number"));
  }
  n.kind = Number::Kind::F64;
  n.f = f;
  return n;
}

// Scalars are consumed, so the error stands after them, and a malformed one returns its own syntax
// error instead of a type error. For a list or an object the cursor stays in front of the bracket
// and the contents are not looked at.
Error Reader::invalid_type(std::string_view expected) {
  const auto b = peek_ws();
  if (!b) return peek_error(std::string(text::kEofValue));
  std::string found;
  switch (*b) {
    case 'n': {
      ++pos_;
      if (auto e = parse_ident(*this, "ull", pos_, bytes_); !e) return std::move(e.error());
      found = options_.null_found_text;
      break;
    }
    case 't':
    case 'f': {
      ++pos_;
      if (auto e = parse_ident(*this, *b == 't' ? "rue" : "alse", pos_, bytes_); !e) return std::move(e.error());
      found = *b == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      ++pos_;
      if (auto e = read_string_body(scratch_); !e) return std::move(e.error());
      found = "string " + base::debug_quote(scratch_);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (*b == '-' || is_digit(*b)) {
        auto n = read_number_token();
        if (!n) return std::move(n.error());
        switch (n->kind) {
          case Number::Kind::U64:
            found = "integer `" + std::to_string(n->u) + "`";
            break;
          case Number::Kind::I64:
            found = "integer `" + std::to_string(n->i) + "`";
            break;
          case Number::Kind::F64:
            found = "floating point `" + base::num::json_ryu(n->f) + "`";
            break;
        }
        break;
      }
      return peek_error(std::string(text::kExpectedValue));
    }
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

// False means that only white space was passed, and covers the end of the input too, which the
// caller's next read then reports. A word that starts with n but is not null is an error, not
// false.
std::expected<bool, Error> Reader::take_null() {
  const auto b = peek_ws();
  if (!b || *b != 'n') return false;
  ++pos_;
  TESSOR_TRY(parse_ident(*this, "ull", pos_, bytes_));
  return true;
}

std::expected<std::string, Error> Reader::read_string(std::string_view expected) {
  const auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(text::kEofValue)));
  if (*b != '"') return std::unexpected(invalid_type(expected));
  ++pos_;
  std::string out;
  TESSOR_TRY(read_string_body(out));
  return out;
}

std::expected<bool, Error> Reader::read_bool(std::string_view expected) {
  const auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(text::kEofValue)));
  if (*b == 't' || *b == 'f') {
    ++pos_;
    TESSOR_TRY(parse_ident(*this, *b == 't' ? "rue" : "alse", pos_, bytes_));
    return *b == 't';
  }
  return std::unexpected(invalid_type(expected));
}

// The number token at the cursor; anything else that starts a value is
// invalid_type(expected).
std::expected<Number, Error> Reader::read_number_for(std::string_view expected) {
  const auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(text::kEofValue)));
  if (*b != '-' && !is_digit(*b)) return std::unexpected(invalid_type(expected));
  return read_number_token();
}

// Integers are widened to the nearest double, so large ones can change: 9007199254740993 becomes
// 9007199254740992.
std::expected<double, Error> Reader::read_f64(std::string_view expected) {
  TESSOR_ASSIGN_OR_RETURN(auto n, read_number_for(expected));
  switch (n.kind) {
    case Number::Kind::U64:
      return static_cast<double>(n.u);
    case Number::Kind::I64:
      return static_cast<double>(n.i);
    case Number::Kind::F64:
      break;
  }
  return n.f;
}

// The range is checked after the token has been consumed, so a range error stands behind the
// number.
std::expected<std::uint64_t, Error> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  TESSOR_ASSIGN_OR_RETURN(auto n, read_number_for(expected));
  return detail::unsigned_in_range(*this, n, max, expected);
}

std::expected<std::int64_t, Error> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  TESSOR_ASSIGN_OR_RETURN(auto n, read_number_for(expected));
  return detail::signed_in_range(*this, n, min, max, expected);
}

namespace detail {

std::expected<std::uint64_t, Error> unsigned_in_range(const Reader& r, const Number& n, std::uint64_t max,
                                                      std::string_view expected) {
  const std::string exp(expected);
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > max) {
        return std::unexpected(r.error("invalid value: integer `" + std::to_string(n.u) + "`, expected " + exp));
      }
      return n.u;
    // An I64 token is below zero, so it is out of range whatever max is.
    case Number::Kind::I64:
      return std::unexpected(r.error("invalid value: integer `" + std::to_string(n.i) + "`, expected " + exp));
    case Number::Kind::F64:
      break;
  }
  // Reached by tokens with a fraction or exponent, even 1.0 and 1e2, and by integers too large for
  // 64 bits, since those were read as F64 too.
  return std::unexpected(r.error("invalid type: floating point `" + base::num::json_ryu(n.f) + "`, expected " + exp));
}

std::expected<std::int64_t, Error> signed_in_range(const Reader& r, const Number& n, std::int64_t min, std::int64_t max,
                                                   std::string_view expected) {
  const std::string exp(expected);
  switch (n.kind) {
    case Number::Kind::U64:
      // Compared as unsigned before the cast below, so 9223372036854775808 is refused and not
      // turned into a negative number.
      if (n.u > static_cast<std::uint64_t>(max)) {
        return std::unexpected(r.error("invalid value: integer `" + std::to_string(n.u) + "`, expected " + exp));
      }
      return static_cast<std::int64_t>(n.u);
    case Number::Kind::I64:
      if (n.i < min || n.i > max) {
        return std::unexpected(r.error("invalid value: integer `" + std::to_string(n.i) + "`, expected " + exp));
      }
      return n.i;
    case Number::Kind::F64:
      break;
  }
  return std::unexpected(r.error("invalid type: floating point `" + base::num::json_ryu(n.f) + "`, expected " + exp));
}

}  // namespace detail

// ---------------------------------------------------------------- containers

std::expected<void, Error> Reader::begin_container(char open, std::string_view expected) {
  const auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(text::kEofValue)));
  if (*b != open) return std::unexpected(invalid_type(expected));
  // The unit is taken while the bracket is still only peeked, because take_unit reports through
  // peek_error, which counts that byte itself.
  if (auto e = take_unit(); !e) return e;
  ++pos_;
  return {};
}

std::expected<void, Error> Reader::begin_array(std::string_view expected) { return begin_container('[', expected); }

std::expected<void, Error> Reader::begin_object(std::string_view expected) { return begin_container('{', expected); }

// Steps over the "," before the next item of the open list or object closed
// by `close`. True leaves the item's first byte peeked at pos_; false stops
// at `close` without consuming it.
std::expected<bool, Error> Reader::next_item(bool& first, char close, std::string_view eof_text) {
  auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(eof_text)));
  // Holds for an empty container and after a complete item. The closer is left for end_array,
  // end_object or close_peeked.
  if (*b == close) return false;
  if (*b == ',' && !first) {
    ++pos_;
    b = peek_ws();
  } else if (first) {
    // No comma is looked for before the first item. In [,1] the comma is left as the peeked byte
    // and the caller's next read refuses it.
    first = false;
  } else {
    return std::unexpected(peek_error(std::string("expected `,` or `") + close + "`"));
  }
  if (!b) return std::unexpected(peek_error(std::string(text::kEofValue)));
  // Only a comma leads here with the closer in sight, as in [1,]; an empty container has returned
  // above.
  if (*b == close) return std::unexpected(peek_error(std::string(text::kTrailingComma)));
  return true;
}

std::expected<bool, Error> Reader::next_element(bool& first) { return next_item(first, ']', text::kEofList); }

std::expected<bool, Error> Reader::next_key_view(bool& first, std::string& scratch, std::string_view& key) {
  auto more = next_item(first, '}', text::kEofObject);
  if (!more || !*more) return more;
  if (bytes_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
  ++pos_;
  // A key of plain bytes up to its closing quote is its own text; any other
  // is read (and refused) as a string body is.
  const std::size_t start = pos_;
  unsigned char high = 0;
  // This scan does not move the cursor, so when the shortcut fails read_string_body starts again
  // at the first byte of the key and places its errors as for other strings.
  const std::size_t end = scan_plain(bytes_.data(), bytes_.size(), start, high);
  if (end < bytes_.size() && bytes_[end] == '"' &&
      ((high & 0x80) == 0 || base::utf8::is_valid(bytes_.substr(start, end - start)))) {
    // A view into the input, without a copy. On the path below the view points into scratch and
    // holds only until scratch changes, so the key must be used before the next call with the same
    // scratch.
    key = bytes_.substr(start, end - start);
    pos_ = end + 1;
    return true;
  }
  TESSOR_TRY(read_string_body(scratch));
  key = scratch;
  return true;
}

// Takes the same steps as next_key_view, but decodes the key into the caller's own string, which
// stays valid as the cursor moves on.
std::expected<bool, Error> Reader::next_key(bool& first, std::string& key) {
  auto more = next_item(first, '}', text::kEofObject);
  if (!more || !*more) return more;
  if (bytes_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
  ++pos_;
  TESSOR_TRY(read_string_body(key));
  return true;
}

std::expected<void, Error> Reader::colon() {
  const auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(text::kEofObject)));
  if (*b != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return {};
}

// Consumes the closer that next_element or next_key has just peeked. Unlike end_array and
// end_object it returns no unit, so skip does that itself.
void Reader::close_peeked() noexcept {
  if (pos_ < bytes_.size()) ++pos_;
}

std::expected<void, Error> Reader::end_array() {
  const auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(text::kEofList)));
  if (*b == ']') {
    ++pos_;
    // Pairs with the take_unit in begin_container; without it, lists side by side would use up the
    // budget as if they were nested.
    give_unit();
    return {};
  }
  if (*b == ',') {
    ++pos_;
    // A caller that stops before next_element returns false can meet a comma here. The look past
    // it only picks the message: after the 1, [1,] is a trailing comma and [1,2] has trailing
    // characters.
    const auto c = peek_ws();
    if (c && *c == ']') return std::unexpected(peek_error(std::string(text::kTrailingComma)));
    return std::unexpected(peek_error(std::string(text::kTrailingCharacters)));
  }
  return std::unexpected(peek_error(std::string(text::kTrailingCharacters)));
}

std::expected<void, Error> Reader::end_object() {
  const auto b = peek_ws();
  if (!b) return std::unexpected(peek_error(std::string(text::kEofObject)));
  if (*b == '}') {
    ++pos_;
    give_unit();
    return {};
  }
  if (*b == ',') return std::unexpected(peek_error(std::string(text::kTrailingComma)));
  return std::unexpected(peek_error(std::string(text::kTrailingCharacters)));
}

std::expected<void, Error> Reader::skip_value() { return skip(false); }

std::expected<void, Error> Reader::skip_value_within_budget() { return skip(true); }

// Walks one value with an explicit stack, so depth costs heap and not call stack, and only the
// budgeted form limits it. Strings, keys and numbers go through the ordinary readers, so malformed
// ones are refused here as well.
std::expected<void, Error> Reader::skip(bool budgeted) {
  // One entry per open container: true for an array, false for an object.
  std::vector<bool> stack;
  // Kept in step with stack: whether the container at the same index still waits for its first
  // item.
  std::vector<bool> firsts;
  std::string key;
  for (;;) {
    // A value starts here.
    const auto b = peek_ws();
    if (!b) return std::unexpected(peek_error(std::string(text::kEofValue)));
    switch (*b) {
      case 'n':
      case 't':
      case 'f': {
        ++pos_;
        const std::string_view rest = *b == 'n' ? "ull" : (*b == 't' ? "rue" : "alse");
        if (auto e = parse_ident(*this, rest, pos_, bytes_); !e) return e;
        break;
      }
      case '"': {
        ++pos_;
        if (auto e = read_string_body(scratch_); !e) return e;
        break;
      }
      case '[':
      case '{':
        if (budgeted) TESSOR_TRY(take_unit());
        ++pos_;
        stack.push_back(*b == '[');
        firsts.push_back(true);
        break;
      default:
        if (*b == '-' || is_digit(*b)) {
          TESSOR_TRY(read_number_token());
          break;
        }
        return std::unexpected(peek_error(std::string(text::kExpectedValue)));
    }
    // Move to the next value, closing finished containers.
    for (;;) {
      // With no container open, the value just read was the whole value asked for.
      if (stack.empty()) return {};
      // next_element and next_key take a bool&, which an element of vector<bool> cannot bind to,
      // so the flag is copied out and written back.
      bool first = firsts.back();
      std::expected<bool, Error> more = stack.back() ? next_element(first) : next_key(first, key);
      firsts.back() = first;
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) {
        if (!stack.back()) {
          if (auto e = colon(); !e) return e;
        }
        break;
      }
      // A closed container is itself a finished item of its parent, so the loop goes round again.
      // In [[1],2] the inner closer is followed by a search for the comma in the outer list.
      close_peeked();
      if (budgeted) give_unit();
      stack.pop_back();
      firsts.pop_back();
    }
  }
}

// Meant for after the top-level value: in "1 2" the 2 is refused here, while white space at the
// end passes.
std::expected<void, Error> Reader::finish() {
  if (peek_ws()) return std::unexpected(peek_error(std::string(text::kTrailingCharacters)));
  return {};
}

}  // namespace json
