// Key-value stores that hold a Zarr hierarchy. A key is a '/'-separated
// relative name ("a/b/.zarray", "t/c/0/1"). Absent keys read as none, never
// as errors. Every read is bounded by the caller, and every store accepts
// reads from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarr/error.hpp"

namespace zarr {

using Bytes = std::vector<std::byte>;
using MaybeBytes = std::optional<Bytes>;

class Store {
 public:
  virtual ~Store() = default;
  // The whole value; more than cap bytes is an error.
  [[nodiscard]] virtual std::expected<MaybeBytes, ZarrError> get(std::string_view key, std::uint64_t cap) const = 0;
  // Exactly [offset, offset + length) of the value; a value too short for
  // the range is an error.
  [[nodiscard]] virtual std::expected<MaybeBytes, ZarrError> get_range(std::string_view key, std::uint64_t offset,
                                                                       std::uint64_t length) const = 0;
  // Exactly the last length bytes of the value.
  [[nodiscard]] virtual std::expected<MaybeBytes, ZarrError> get_suffix(std::string_view key,
                                                                        std::uint64_t length) const = 0;
};

using StorePtr = std::shared_ptr<const Store>;

// A folder on the local file system. Creating it touches nothing; a folder
// that does not exist reads as an empty store. A key names a file below the
// folder; a missing file (or a missing folder on the way) is absent.
StorePtr local_store(std::filesystem::path base);

// An HTTPS store under a base URL (normalised as URL parsing gives it; a
// key's URL is that text, "/", and the key). One blocking client with a
// 30-second limit per request serves every thread; NIMBRA_HTTPS_CA_FILE
// names extra certificate roots. Fails with "base URL " + text +
// " is not valid" (user information before "@" shown as "***"). Reads: 404 is absent; another status than 200 fails with
// "http unexpected status code: N", and a byte-range answer other than
// success with "the http server responded with status N for the byte range
// request".
std::expected<StorePtr, ZarrError> http_store(const std::string& base_url);

}  // namespace zarr
