// The life of one node request: started as a local worker job running the
// runtime's remote subcommand in ".tessor-tui/remote-{token}", polled once
// per update turn, its one reply line read back from job.log (at most
// 2 MiB) and checked against the request, read-only request folders kept
// as "remote-last-{node id}"; plus the binding of a launch review into the
// real start or resume, and the read-only gate of the run viewers.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/remote/node_profile.hpp"
#include "tessor_tui/remote/node_request.hpp"
#include "tessor_tui/remote/node_store.hpp"

namespace tessor_tui::remote {

inline constexpr std::uint64_t kNodeReplyBytes = 2097152;
inline constexpr std::string_view kNodeRequestBusy = "A node request is already in progress.";
inline constexpr std::string_view kChooseNodeFirst = "Choose a Linux node first.";
inline constexpr std::string_view kReplyTooLarge =
    "Node reply was too large. The remote simulation may still be running.";
inline constexpr std::string_view kReplyNotUtf8 = "Node reply was not UTF-8.";
inline constexpr std::string_view kNoReply =
    "No complete node response was received. The simulation may still be running; reconnect and refresh its jobs.";
inline constexpr std::string_view kReplyMismatch =
    "The node response did not match this request. Refresh the node's jobs before retrying a start.";
inline constexpr std::string_view kReplyOtherNode =
    "A reply arrived for a different saved node. Refresh the selected node.";
inline constexpr std::string_view kViewerReadOnlyRequest =
    "This run viewer only accepts read-only job and artifact requests.";

// Checks a reply of a request and applies it to a node state: the outcome,
// or the refusal text. The reply checks of each kind provide it.
using ReplyApplier =
    std::function<std::expected<NodeReplyOutcome, std::string>(NodeState&, const NodeRequestVerb&, const json::Value&)>;

// Where a request stands after one poll.
struct NodeReplyRead {
  enum class State : std::uint8_t { Running, Reply, Failed };
  State state = State::Running;
  json::Value reply;    // State::Reply: the reply object
  std::string failure;  // State::Failed
};

// Starts the request for the active node in the one slot; the refusal text
// otherwise. `working_folder` holds ".tessor-tui"; `child_folder` is the
// working directory of the job.
std::optional<std::string> begin_node_request(NodeState& state, const NodeRequestVerb& request,
                                              const std::filesystem::path& python,
                                              const std::filesystem::path& working_folder,
                                              const std::filesystem::path& child_folder);

// Builds the command, makes WORKING/.tessor-tui/remote-{token} and launches
// the job there; stores nothing.
std::expected<PendingNodeRequest, std::string> create_remote_job_record(const NodeProfile& profile,
                                                                        const NodeRequestVerb& request,
                                                                        const std::filesystem::path& python,
                                                                        const std::filesystem::path& working_folder,
                                                                        const std::filesystem::path& child_folder);

// Polls the job once; after its end reads and checks the reply line.
NodeReplyRead read_node_reply(PendingNodeRequest& pending, NodeClock::time_point now = NodeClock::now());

// The checks of a finished request's job.log (read at most 2 MiB, UTF-8,
// one reply line answering this request) with the job's exit code.
NodeReplyRead check_node_reply_log(const std::filesystem::path& job_log, std::int32_t exit_code,
                                   const NodeRequestVerb& request);

// The reply line of a job log: the first line that is a JSON object with
// `schema` "nimbra.remote.result.v1", and whether a second one follows.
struct ReplyLine {
  std::optional<json::Value> reply;
  bool repeated = false;
};
ReplyLine find_reply_line(std::string_view log_text);

// The checks of an accepted reply that read whole local files (a
// downloaded frame's bytes against its digest), for the request and the
// outcome its reply gave; nothing when that outcome needs none.
using FileCheck = std::function<std::expected<void, std::string>()>;
using ReplyFileCheck = std::function<std::optional<FileCheck>(const NodeRequestVerb&, const NodeReplyOutcome&)>;

inline constexpr std::string_view kFileCheckLost = "The check of the node's downloaded files ended without a result.";

// Collects the request in flight once its job has ended and applies its
// reply; Nothing while it runs or when the slot is empty. When `files`
// gives a check for the accepted reply, that check runs on a worker thread
// and the request keeps its slot (Nothing each turn) until it ends; its
// refusal then replaces the outcome as a message.
NodeReplyOutcome finish_node_request(NodeState& state, const ReplyApplier& apply,
                                     NodeClock::time_point now = NodeClock::now(), const ReplyFileCheck& files = {});

// The real start or resume made of a dry-run request and its review.
std::expected<NodeRequestVerb, std::string> bind_launch_review(const NodeRequestVerb& request,
                                                               const json::Value& review);

// A run viewer's own request reply, checked against a scratch node state
// that holds only `profile`; the controller's state is never touched.
std::expected<void, std::string> viewer_request_allowed(const NodeProfile& profile, const NodeRequestVerb& request,
                                                        const json::Value& reply, const ReplyApplier& apply);

}  // namespace tessor_tui::remote
