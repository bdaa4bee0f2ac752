#include "zarr_extract/http_store.hpp"

namespace zarr_extract {

std::expected<zarr::StorePtr, ToolError> make_https_store(const std::string& value) {
  // Host part: at least one character before the path.
  const std::string rest = value.substr(8);
  const auto slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  if (host.empty() || host.find_first_of(" \t\r\n\\") != std::string::npos) {
    return std::unexpected(ToolError{ToolError::Kind::ZarrStore, "base URL " + value + " is not valid"});
  }
  return std::unexpected(ToolError{ToolError::Kind::ZarrStore, "HTTPS stores are not available in this build of sk_zarr"});
}

}  // namespace zarr_extract
