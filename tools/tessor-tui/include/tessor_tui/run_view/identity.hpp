// The checks that keep a node run viewer on the run it was opened on: the
// node job identity, the native producer (run id and manifest digest) and
// its saved configuration snapshot are pinned at first sight and every later
// document naming another one is refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/run_view/viewer.hpp"

namespace tessor_tui::run_view {

// Pins the producer, or refuses one that differs from the pin.
std::expected<void, std::string> pin_native_producer(NodeRunSource& source, std::string_view run_id,
                                                     std::string_view manifest_sha256);

// A node status job document against the viewer's identity and pins.
std::expected<void, std::string> check_node_status_binding(NodeRunSource& source, const json::Value& job);

// An artifact, frame or plot object of a node reply against the viewer's
// job, output folder, producer and configuration.
std::expected<void, std::string> check_native_artifact(NodeRunSource& source, const json::Value& artifact);

}  // namespace tessor_tui::run_view
