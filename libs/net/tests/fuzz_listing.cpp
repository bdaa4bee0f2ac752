// Fuzz target: a response body through the strict XML reader and the
// listing page checks, with and without a delimiter. Every input ends in a
// document or a refusal; an accepted page keeps its promises.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/s3.hpp"
#include "net/xml.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto doc = net::parse_xml_document(body);
  if (doc) {
    check(doc->roots.size() <= 1);
    for (std::size_t i = 0; i < doc->elements.size(); ++i)
      check(!doc->elements[i].parent || *doc->elements[i].parent < i);
  } else {
    check(!doc.error().empty());
  }
  for (const std::optional<std::string_view> delimiter :
       {std::optional<std::string_view>(), std::optional<std::string_view>("/")}) {
    auto page = net::parse_listing_page(body, "bkt", "p/", delimiter);
    if (!page) {
      check(!page.error().empty());
      continue;
    }
    check(doc.has_value());
    check(page->truncated == page->next_token.has_value());
    for (const auto& o : page->objects) check(o.key.starts_with("p/") && !o.key.ends_with("/"));
    for (const auto& p : page->prefixes) check(delimiter && p.starts_with("p/"));
  }
  return 0;
}
