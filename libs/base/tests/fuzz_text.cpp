// Fuzz target: the number and time text parsers. The input is taken whole
// by every parser; when it holds a line feed, the part before it is also
// used as a time pattern for the part after it (parse and format).
// Numbers that read must print to text that reads to the same value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/num.hpp"
#include "base/time.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void numbers(std::string_view text) {
  if (auto u = base::num::parse_u64(text)) check(base::num::parse_u64(std::to_string(*u)) == u);
  if (auto i = base::num::parse_i64(text)) check(base::num::parse_i64(std::to_string(*i)) == i);
  (void)base::num::parse_u32(text);
  (void)base::num::parse_i32(text);
  (void)base::num::parse_u16(text);
  (void)base::num::parse_u8(text);
  if (auto u = base::num::parse_u128(text)) check(base::num::parse_u128(base::num::u128_to_string(*u)) == u);
  if (auto x = base::num::parse_f64(text)) {
    for (const std::string& s : {base::num::json_ryu(*x), base::num::json_plus(*x)}) {
      if (s == "null") continue;  // not finite
      auto back = base::num::parse_f64(s);
      check(back.has_value() && same_bits(*back, *x));
    }
    const std::string shown = base::num::py_repr(*x);
    auto back = base::num::parse_f64(shown);
    check(back.has_value() && (*x != *x ? *back != *back : same_bits(*back, *x)));
    (void)base::num::debug_float(*x);
    (void)base::num::display_float(*x);
    (void)base::num::general6(*x);
    (void)base::num::fixed(*x, 3);
  }
}

void times(std::string_view text) {
  if (auto t = base::time::parse_rfc3339(text)) {
    const auto civil = base::time::to_civil(*t);
    check(civil.has_value());
    if (civil->year >= 0 && civil->year <= 9999) {
      auto shown = base::time::format(*t, "%Y-%m-%dT%H:%M:%S%.fZ");
      check(shown.has_value());
      auto back = base::time::parse_rfc3339(*shown);
      check(back.has_value() && *back == *t);
    }
  }
  (void)base::time::parse_utc_time(text);
  if (auto t = base::time::parse_utc_timestamp(text)) (void)base::time::format_display(*t);
  if (auto t = base::time::parse_s3_timestamp(text)) (void)base::time::format_z(*t);
  if (auto t = base::time::parse_http_date(text)) (void)base::time::format_http_date(*t);
  const auto lf = text.find('\n');
  if (lf != std::string_view::npos) {
    const auto pattern = text.substr(0, lf);
    const auto value = text.substr(lf + 1);
    if (auto t = base::time::parse(value, pattern)) (void)base::time::format(*t, pattern);
    if (auto t = base::time::parse_date(value, pattern)) (void)base::time::format(*t, pattern);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  numbers(text);
  times(text);
  return 0;
}
