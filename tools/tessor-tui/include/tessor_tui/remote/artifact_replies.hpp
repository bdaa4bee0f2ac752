// Checks of the replies that bring forecast products to this computer: a
// downloaded model output frame, converted fields in a local forecast
// store, a processed viewer frame and a gallery of native plots. A file is
// used only when it lies in the cache folder the controller owns for it and
// can be tied to the run and committed frame the node's runtime recorded.
// None of these changes the node session.
//
// Cache layout under the request's cache folder:
//   objects/<sha256>.wrf                 a downloaded frame, named by its digest
//   <archive sha256>/native-result.json  a converted archive's local receipt
//   <archive sha256>/store/...           its store root and hour files (".sks")
//   .../index.html                       a native plot gallery
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "tessor_tui/remote/node_request.hpp"
#include "tessor_tui/remote/request_lifecycle.hpp"

namespace tessor_tui::remote {

inline constexpr std::uint64_t kArtifactMaxBytes = 536870912;
inline constexpr std::uint64_t kConvertedReceiptBytes = 4194304;
inline constexpr std::uint64_t kGalleryMaxBytes = 524288;

// True unless object.commit.sequence is an unsigned integer equal to `sequence`.
bool commit_sequence_differs(const json::Value& object, std::int64_t sequence);

std::expected<NodeReplyOutcome, std::string> apply_sync_artifacts(const verb::SyncArtifacts& request,
                                                                  const json::Value& reply);
std::expected<NodeReplyOutcome, std::string> apply_sync_processed_frame(const verb::SyncProcessedFrame& request,
                                                                        const json::Value& reply);
std::expected<NodeReplyOutcome, std::string> apply_sync_processed_frame_v2(const verb::SyncProcessedFrameV2& request,
                                                                           const json::Value& reply);
std::expected<NodeReplyOutcome, std::string> apply_sync_native_plots(const verb::SyncNativePlots& request,
                                                                     const json::Value& reply);

// A downloaded frame's digest against the name it was accepted under: the
// file at the reply's frame path (at most 512 MiB) hashed as a stream. It
// reads the whole file, so callers run it off the update loop. Errors:
// "Downloaded artifact bytes do not match their SHA-256 name." or the read
// failure's text.
std::expected<void, std::string> verify_artifact_digest(const json::Value& reply);

// The file check finish_node_request runs for an accepted reply: the digest
// check of a ready downloaded frame (a sync-artifacts reply that is not
// waiting); nothing for every other reply.
std::optional<FileCheck> artifact_file_check(const NodeRequestVerb& request, const NodeReplyOutcome& outcome);

}  // namespace tessor_tui::remote
