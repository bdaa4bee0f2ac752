// The one place where a node's reply changes the node session: each
// request kind's checks, run in a fixed order before the first change, and
// the outcome of an accepted reply or the text of its refusal. Also the
// session helpers the node screens share: the job list lookup, the bounded
// log text and the current job's replacement.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/remote/node_request.hpp"
#include "tessor_tui/remote/node_store.hpp"

namespace tessor_tui::remote {

inline constexpr std::size_t kNodeListMaxJobs = 50;
inline constexpr std::size_t kTimelineMaxEntries = 256;
inline constexpr std::uint64_t kNodeLogPageAdvance = 65536;

// Checks `reply` (the reply object of `request`) and applies it to the
// state's session; the outcome, or the refusal text with the session left
// as it was (except where a created job's id could not be saved, and a stop
// that is not yet confirmed: their job snapshot stays).
std::expected<NodeReplyOutcome, std::string> apply_node_reply(NodeState& state, const NodeRequestVerb& request,
                                                              const json::Value& reply);

// The first object of `entries` whose "id" is the text `job_id`.
const json::Value* find_job_by_id(const json::Value::Array& entries, std::string_view job_id) noexcept;

// Appends to the session's log text, dropping whole characters from the
// front so that at most 131072 bytes remain.
void append_node_log(NodeSession& session, std::string_view text);

// The current job is `job_id` and its "state" is one of "failed",
// "stopped", "completed", "cancelled" and "interrupted".
bool node_job_is_finished(const NodeSession& session, std::string_view job_id) noexcept;

// Makes `entry` the current job; log paging is kept only when the previous
// current job had the same "id" and "state".
void replace_node_job(NodeSession& session, json::Value entry);

}  // namespace tessor_tui::remote
