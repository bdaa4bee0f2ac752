/*
 * Reads a character variable as one flat run of bytes in which each string fills a slot of equal
 * width. The shape is multiplied out and held to the element limit before any strings are read.
 * The number of decoded strings then settles the slot width, and shorter strings are padded with
 * NUL.
 */
#include "base/checked.hpp"
#include "sk_netcdf/files.hpp"

namespace sk_netcdf {

std::expected<std::string, std::string> read_fixed_width_chars(const velloq::File& file,
                                                               const velloq::Variable& variable) {
  const std::string& name = variable.name();
  std::uint64_t total = 1;
  for (const auto& d : variable.dimensions()) {
    auto product = base::checked_mul<std::uint64_t>(total, d.len());
    if (!product) return std::unexpected(name + ": character shape overflows");
    total = *product;
  }
  if (total > velloq::kElementLimit)
    return std::unexpected(name + ": character array exceeds the reader element limit");
  std::uint64_t width = variable.dimensions().empty() ? 1 : variable.dimensions().back().len();
  auto strings = file.read_strings(name);
  if (!strings) return std::unexpected("cannot decode " + name + ": " + strings.error().message());
  const std::uint64_t count = strings->size();
  if (total == 0 && count == 0) return std::string();
  // For shape [3, 19] total is 57: 3 strings mean slots of 19 bytes, while 57 strings mean one
  // byte each. Testing width first avoids a division by zero.
  if (width != 0 && count == total / width) {
    // one slot per row of the last dimension
  } else if (count == total) {
    width = 1;
  } else {
    std::string shape = "[";
    for (std::size_t i = 0; i < variable.dimensions().size(); ++i) {
      if (i) shape += ", ";
      shape += std::to_string(variable.dimensions()[i].len());
    }
    shape += "]";
    return std::unexpected(name + ": decoded " + std::to_string(count) + " strings do not match character shape " +
                           shape);
  }
  std::string out;
  out.reserve(count * width);
  for (const auto& s : *strings) {
    // One string that is too long fails the whole read, so the padding length below cannot wrap
    // around.
    bool ascii = s.size() <= width;
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 128) ascii = false;
    if (!ascii)
      return std::unexpected(name + ": expected fixed-width ASCII characters; decoded text does not fit its " +
                             std::to_string(width) + "-byte slot");
    out += s;
    out.append(width - s.size(), '\0');
  }
  return out;
}

}  // namespace sk_netcdf
