/*
 * Opens a Zarr store over HTTP and passes a failure on as a ToolError.
 */
#include "zarr_extract/http_store.hpp"

namespace zarr_extract {

std::expected<zarr::StorePtr, ToolError> make_https_store(const std::string& value) {
  auto s = zarr::http_store(value);
  if (!s) return std::unexpected(from_zarr(s.error()));
  return std::move(*s);
}

}  // namespace zarr_extract
