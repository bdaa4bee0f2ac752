// Fuzz target: the JSON reader into both documents. A document that reads
// must write back to text that reads to the same document, in the compact
// and the pretty layout, and its canonical text must be stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/canonical.hpp"
#include "json/ordered.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void value_round_trip(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) {
    check(!v.error().message().empty());
    return;
  }
  for (const auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    const std::string written = json::to_text(*v, layout);
    auto again = json::parse_value(written);
    check(again.has_value());
    check(*again == *v);
    check(json::to_text(*again, layout) == written);
  }
  check(json::canonical_json_text(*v) == json::canonical_json_text(*json::parse_value(json::canonical_json_text(*v))));
}

void ordered_round_trip(std::string_view text) {
  auto o = json::parse_ordered(text);
  if (!o) {
    check(!o.error().message().empty());
    return;
  }
  const std::string written = json::to_text(*o);
  auto again = json::parse_ordered(written);
  check(again.has_value());
  check(json::to_text(*again) == written);
  (void)json::canonical_sha256_hex(*o);
  (void)json::ordered_json_to_value(*o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  value_round_trip(text);
  ordered_round_trip(text);
  return 0;
}
