// Shared helpers of the sk_zarr tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/files.hpp"

namespace sk_zarr_test {

using test_support::TempDir;
using test_support::write_text;

}  // namespace sk_zarr_test
