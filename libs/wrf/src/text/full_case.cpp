#include "text/full_case.hpp"

#include <climits>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include "base/text/utf8.hpp"

namespace morvent {
namespace {

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Falls back to the simple per-character mapping only where ICU cannot run
// (a text too long for its 32-bit lengths, or no case map).
std::string map_case(std::string_view text, CaseMapping mapping, std::string (*simple)(std::string_view)) {
  const std::string valid = base::utf8::lossy(text);
  // Case mapping at most triples a text's UTF-8 length.
  if (valid.size() > static_cast<std::size_t>(INT32_MAX / 3)) return simple(valid);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return simple(valid);
  std::string out(valid.size() * 3, '\0');
  const int32_t n = mapping(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                            static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return simple(valid);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string full_lower(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToLower, [](std::string_view t) { return base::utf8::to_lower(t); });
}

std::string full_upper(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToUpper, [](std::string_view t) { return base::utf8::to_upper(t); });
}

}  // namespace morvent
