// The HTTPS store of an extract: the request's "https://" value as base URL.
#pragma once

#include <expected>
#include <string>

#include "zarr/store.hpp"
#include "zarr_extract/tool_error.hpp"

namespace zarr_extract {

// "base URL " + value + " is not valid" when the value does not parse.
std::expected<zarr::StorePtr, ToolError> make_https_store(const std::string& value);

}  // namespace zarr_extract
