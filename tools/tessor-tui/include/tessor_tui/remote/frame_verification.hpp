// Verification of a native viewer frame before the controller takes it: the
// reply answers this very request, its producer and commit records are
// authentic and belong together, and for a ready frame every local file it
// names lies in the controller's viewer cache, under a shared reader lease,
// unchanged and byte for byte what the local receipt says.
//
// Cache layout under the canonical cache root K, publication digest P:
//   K/objects/P                    the publication folder
//   K/objects/P/store/...          member files
//   K/objects/P/native-result.json the local receipt (at most 524288 bytes)
//   K/leases/P.lock                the reader lease (must exist; shared flock)
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/remote/node_request.hpp"

namespace tessor_tui::remote {

inline constexpr std::uint64_t kViewerReceiptBytes = 524288;
inline constexpr std::size_t kViewerMaxMembers = 16;
inline constexpr std::uint64_t kViewerMemberMaxBytes = 4294967296;
// How long the reader lease is retried while the cache writer holds it.
inline constexpr std::chrono::milliseconds kViewerLeaseWait{2000};
inline constexpr std::string_view kViewerLeaseBusy =
    "The viewer cache object is being rewritten by another process. Try the frame again.";

// The first element of `entries` that is an object whose "key" is the text
// `key`; null when there is none.
const json::Value* find_entry_by_key(const json::Value& entries, std::string_view key) noexcept;

// Checks the reply's "processed_frame" value (null when absent) against the
// request; the first failure's text. Reads files and holds a shared lock on
// the reader lease while it runs (retried for up to `lease_wait`, then
// refused with kViewerLeaseBusy); writes nothing. Members of up to 4 GiB are
// hashed as streams: callers run this off the update loop.
std::expected<void, std::string> verify_viewer_frame(const verb::SyncProcessedFrameV2& request,
                                                     const json::Value& frame,
                                                     std::chrono::milliseconds lease_wait = kViewerLeaseWait);

}  // namespace tessor_tui::remote
