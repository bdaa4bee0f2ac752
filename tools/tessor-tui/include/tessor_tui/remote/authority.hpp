// The authority behind a node reply: the runtime's own records carried as
// exact bytes with their SHA-256, the producer binding that ties a stamped
// run folder on the node to its parent run, owned local paths named by a
// reply, the job id of a job response and the status line of a processed
// frame.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tessor_tui::remote {

// The largest record an authority document may carry.
inline constexpr std::size_t kAuthorityMaxBytes = 131072;

// An authority document {"utf8", "sha256"}: the JSON value its bytes hold,
// once the bytes are at most 131072 long and their lower-case SHA-256 equals
// "sha256" exactly. The three readers differ only in their messages.
std::expected<json::Value, std::string> read_native_authority(const json::Value& document);
std::expected<json::Value, std::string> read_converted_authority(const json::Value& document);
std::expected<json::Value, std::string> read_viewer_source_authority(const json::Value& document);

// Ties a reply object's "producer_binding" to the run manifest already read
// from it: the stamped run folder "<root>/chain/<pointer>" on the node, or
// the output root itself when the reply has no binding.
std::expected<std::string, std::string> check_producer_binding(const json::Value& reply_object,
                                                               const json::Value& manifest);

// A local file or folder named by a reply: an absolute path ("/...") that
// is not itself a symbolic link, resolved to its canonical form. Errors:
// "Viewer local file has no path.", "Viewer local path is not an owned
// absolute file." or the system's text when it cannot be resolved.
std::expected<std::filesystem::path, std::string> owned_local_path(const json::Value& value);

// The job id of a node job entry: "id" a valid job id and "state" a
// non-empty text.
std::expected<std::string, std::string> node_response_job_id(const json::Value& job);

// The state line of a processed frame (viewer frame or converted fields).
struct RemoteFrameStatus {
  bool failed = false;
  std::string text;
  friend bool operator==(const RemoteFrameStatus&, const RemoteFrameStatus&) = default;
};
RemoteFrameStatus remote_frame_status(const json::Value& processed_frame);

// The refusal of a reply check with this text.
inline std::unexpected<std::string> refusal(std::string_view text) { return std::unexpected(std::string(text)); }

// The value is the text `text`.
bool is_text(const json::Value& value, std::string_view text) noexcept;

// The SHA-256 binding rule applied to a reply value: a value that is not
// text fails as an empty text would ("Invalid {label} SHA-256 binding.").
std::expected<void, std::string> check_sha256_value(const json::Value& value, std::string_view label);

// `child` is `parent` or lies below it, compared component by component.
bool path_is_within(const std::filesystem::path& child, const std::filesystem::path& parent);

// The canonical form of an existing path, or the system's text for why it
// cannot be resolved.
std::expected<std::filesystem::path, std::string> canonical_local_path(const std::filesystem::path& path);

// The path is a symbolic link; a path whose attributes cannot be read is none.
bool is_symbolic_link(const std::filesystem::path& path) noexcept;

}  // namespace tessor_tui::remote
