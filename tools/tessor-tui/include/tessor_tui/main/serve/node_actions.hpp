// Node actions: control requests carried out on the selected SSH node. An
// action is admitted now, queued behind the running node request (30 s at
// most), or refused; it is checked against the node it names and what the
// node's runtime supports, and becomes one node request.
#pragma once

#include <optional>
#include <string>

#include "json/value.hpp"
#include "tessor_tui/main/state/app.hpp"

namespace tessor_tui::main {

// A node job record whose state is "lost", "running", "starting",
// "stopping" or "ownership_mismatch".
bool node_job_is_unsettled(const json::Value& job);

// "Cannot read the completed node review: {}" with the read's error text.
std::string node_review_read_error(std::string_view error);
// The record's text `id`, if any.
std::optional<std::string> node_job_id(const json::Value& job);

// SHA-256 of the compact JSON array [remote stage folder (the profile's
// output, else its workspace), geography]: what a review pins of the node.
std::string node_settings_sha256(const NodeProfile& profile);

// Admits, queues or refuses one action; the refusal text, if any. On
// success the request is started (`node_action` set) or queued
// (`queued_node_action` set).
std::optional<std::string> run_node_action(ControllerApp& app, const CompanionRequest& request);

}  // namespace tessor_tui::main
