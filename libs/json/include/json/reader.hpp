// Strict RFC 8259 reader over a byte span.
//
// White space is space, tab, line feed and carriage return. No BOM, comments,
// trailing commas, single quotes, NaN/Infinity, leading zeros or "+". Strings
// must be valid UTF-8 (also in skipped values) and hold no raw control bytes.
// Each open array or object takes one unit of a budget of 128, so 127 levels
// are accepted and the 128th gives "recursion limit exceeded". Values that
// are skipped (unknown keys) are walked iteratively and take no budget.
//
// The Reader is a pull parser. Typed records (json/record.hpp), json::Value
// (json/value.hpp) and json::Ordered (json/ordered.hpp) are built on it; use
// it directly only for hand-written readers of unusual shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/error.hpp"

namespace json {

// A number token. Without fraction or exponent: U64 when non-negative and
// fitting, I64 when negative and fitting; "-0", fractions, exponents and
// integers beyond 64 bits are F64 (nearest value).
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

struct ReaderOptions {
  // The found text of null in invalid-type errors ("null" or "unit value").
  std::string null_found_text = "null";
  std::uint32_t budget = 128;
  // Set when the bytes come from an existing json::Value: errors carry no
  // position, and an array that is too long for a record or a fixed-length
  // array gives "invalid length N, expected fewer elements in array".
  bool value_mode = false;
};

class Reader {
 public:
  // The reader views the bytes; they must outlive it.
  explicit Reader(std::string_view bytes, ReaderOptions options = {});
  explicit Reader(const char* bytes, ReaderOptions options = {})
      : Reader(std::string_view(bytes), std::move(options)) {}
  Reader(std::string&&, ReaderOptions = {}) = delete;

  [[nodiscard]] const ReaderOptions& options() const noexcept { return options_; }
  [[nodiscard]] std::size_t offset() const noexcept { return pos_; }
  [[nodiscard]] std::string_view bytes() const noexcept { return bytes_; }

  // ---- lexical layer
  // Skips white space and peeks at the next byte (none at the end).
  std::optional<unsigned char> peek_ws() noexcept {
    const char* const data = bytes_.data();
    const std::size_t size = bytes_.size();
    std::size_t i = pos_;
    while (i < size) {
      const auto c = static_cast<unsigned char>(data[i]);
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        pos_ = i;
        return c;
      }
      ++i;
    }
    pos_ = i;
    return std::nullopt;
  }
  // Steps over the peeked byte.
  void eat() noexcept {
    if (pos_ < bytes_.size()) ++pos_;
  }
  // An error placed at the last consumed byte / at the next byte.
  [[nodiscard]] Error error(std::string description) const;
  [[nodiscard]] Error peek_error(std::string description) const;

  // ---- values (each skips leading white space)
  // Reads and drops one value of any kind, iteratively.
  std::expected<void, Error> skip_value();
  // The same, with each open array or object taking a budget unit as the
  // value readers do: it refuses exactly what json::read_value refuses.
  std::expected<void, Error> skip_value_within_budget();
  // Consumes the value at the cursor to name it and returns
  // "invalid type: {found}, expected {expected}"; a byte that starts no value
  // gives "expected value", the end "EOF while parsing a value".
  Error invalid_type(std::string_view expected);
  // True (and consumed) when the next value is null.
  std::expected<bool, Error> take_null();

  std::expected<std::string, Error> read_string(std::string_view expected = "a string");
  std::expected<bool, Error> read_bool(std::string_view expected = "a boolean");
  // Any number (integers converted).
  std::expected<double, Error> read_f64(std::string_view expected = "f64");
  // Integer tokens only; floats give an invalid-type error, values outside
  // [0, max] / [min, max] "invalid value: integer `v`, expected {expected}".
  std::expected<std::uint64_t, Error> read_unsigned(std::uint64_t max, std::string_view expected);
  std::expected<std::int64_t, Error> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  // The next number token (the cursor at "-" or a digit).
  std::expected<Number, Error> read_number_token();
  // The body of a string (the opening quote already consumed), unescaped.
  std::expected<void, Error> read_string_body(std::string& out);

  // ---- containers
  // At "[" / "{": takes a budget unit and consumes the bracket. Any other
  // value gives invalid_type(expected).
  std::expected<void, Error> begin_array(std::string_view expected);
  std::expected<void, Error> begin_object(std::string_view expected);
  // True when another element follows (the separator consumed); false at
  // "]" (not consumed). `first` is kept by the caller, initially true.
  std::expected<bool, Error> next_element(bool& first);
  // True with the key read (not the colon) when another member follows;
  // false at "}" (not consumed).
  std::expected<bool, Error> next_key(bool& first, std::string& key);
  // The same with the key as a view: of the bytes read when the key holds
  // no escape, else of `scratch`, which then holds it decoded. The view lasts
  // until the next read.
  std::expected<bool, Error> next_key_view(bool& first, std::string& scratch, std::string_view& key);
  // The ":" after a key.
  std::expected<void, Error> colon();
  // Consumes the closing bracket after the last element/member read, giving
  // the unit back. More content gives "trailing comma" (a "," then "]") or
  // "trailing characters".
  std::expected<void, Error> end_array();
  std::expected<void, Error> end_object();
  // Consumes a closing bracket that next_element/next_key has just peeked.
  void close_peeked() noexcept;

  // ---- budget
  std::expected<void, Error> take_unit();
  void give_unit() noexcept { ++budget_; }

  // After the top value: only white space may follow ("trailing characters").
  std::expected<void, Error> finish();

 private:
  std::expected<Number, Error> read_number_for(std::string_view expected);
  std::expected<void, Error> skip(bool budgeted);
  std::expected<void, Error> begin_container(char open, std::string_view expected);
  std::expected<bool, Error> next_item(bool& first, char close, std::string_view eof_text);

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::uint32_t budget_;
  ReaderOptions options_;
  std::string scratch_;
};

// Reads one document: fn(reader) reads the top value, then only white space
// may follow. fn returns std::expected<T, Error>.
template <class F>
auto read_document(std::string_view bytes, F&& fn, ReaderOptions options = {})
    -> decltype(fn(std::declval<Reader&>())) {
  Reader r(bytes, std::move(options));
  auto v = fn(r);
  if (!v) return v;
  TESSOR_TRY(r.finish());
  return v;
}

// Description texts used by more than one reader.
namespace text {
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kRecursion = "recursion limit exceeded";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
}  // namespace text

}  // namespace json
