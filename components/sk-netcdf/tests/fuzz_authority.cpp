// Fuzz target: the soil authority document, from JSON text to its record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/value.hpp"
#include "sk_netcdf/authority.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = json::parse_value(text);
  if (!document) return 0;
  if (auto authority = sk_netcdf::parse_soil_authority(*document)) (void)sk_netcdf::json_found_text(*document);
  return 0;
}
