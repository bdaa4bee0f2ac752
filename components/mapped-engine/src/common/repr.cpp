// Renderings in the text representation of a common scripting language.
#include <cmath>
#include <cstdio>

#include "base/num.hpp"
#include "mapped_engine/common/refusal.hpp"

namespace mapped_engine {

namespace {

// The single quote wins unless the bytes hold a single quote and no double quote. So it's is
// wrapped in double quotes, while text holding both kinds stays in single quotes and the renderer
// must escape the inner ones.
char choose_quote(std::string_view bytes) {
  const bool single = bytes.find('\'') != std::string_view::npos;
  const bool dbl = bytes.find('"') != std::string_view::npos;
  return single && !dbl ? '"' : '\'';
}

template <class Items, class Render>
std::string render_list(const Items& items, Render render) {
  // An empty sequence renders as [] because the separator is added only from the second item on.
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += render(item);
  }
  out += ']';
  return out;
}

}  // namespace

std::string repr_string(std::string_view text) {
  const char q = choose_quote(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += q;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // The chosen quote occurs inside the text only when both kinds do, so this escape is
        // needed in just that case. Bytes not listed above, including those of multi-byte
        // characters, pass through unchanged.
        if (c == q) out += '\\';
        out += c;
    }
  }
  out += q;
  return out;
}

std::string repr_string_list(std::span<const std::string> items) {
  return render_list(items, [](const std::string& s) { return repr_string(s); });
}
std::string repr_string_list(std::span<const std::string_view> items) {
  return render_list(items, [](std::string_view s) { return repr_string(s); });
}
std::string repr_string_ref_list(const std::vector<const std::string*>& items) {
  return render_list(items, [](const std::string* s) { return repr_string(*s); });
}

std::string repr_bytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char q = choose_quote(bytes);
  std::string out = "b";
  out += q;
  for (const char ch : bytes) {
    // Plain char may be signed, so the range tests and the table index below need the unsigned
    // value.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (ch == q) {
          out += '\\';
          out += ch;
        } else if (c < 0x20 || c > 0x7E) {
          out += "\\x";
          // High nibble first: byte 0xE9 gives index 14 then 9, and so \xe9.
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += q;
  return out;
}

std::string repr_bytes(std::span<const std::byte> bytes) {
  return repr_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string repr_float(double x) { return base::num::py_repr(x); }

std::string repr_float_list(std::span<const double> items) {
  return render_list(items, [](double x) { return repr_float(x); });
}

std::string format_valid_time_text(base::time::Instant t) {
  const auto civil = base::time::to_civil(t);
  // A time that has no civil form, or whose year would not fit four unsigned digits, falls back to
  // its raw seconds, such as unix:-5.
  if (!civil || civil->year < 0 || civil->year > 9999) return "unix:" + std::to_string(t.unix_s);
  // The text takes 19 characters plus the terminator, so 32 bytes leave room.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(civil->year), civil->month,
                civil->day, civil->hour, civil->minute, civil->second);
  return buf;
}

}  // namespace mapped_engine
