// The cache root of the downloading commands.
#include "sk_nexrad/commands/options.hpp"

namespace sk_nexrad {

std::filesystem::path nexrad_cache_root(const NexradOptions& options) {
  if (options.cache) return *options.cache;
  if (options.out) return *options.out / ".cache";
  return ".sk-nexrad-cache";
}

}  // namespace sk_nexrad
