// Interim: decode and verify need the pack container.
#include "sk_nexrad/commands/handlers.hpp"

namespace sk_nexrad {

std::expected<std::string, NexradError> run_nexrad_decode(const NexradOptions&) {
  return std::unexpected(invalid_data_error("decode is not available yet"));
}
std::expected<std::string, NexradError> run_nexrad_verify(const NexradOptions&) {
  return std::unexpected(invalid_data_error("verify is not available yet"));
}

}  // namespace sk_nexrad
