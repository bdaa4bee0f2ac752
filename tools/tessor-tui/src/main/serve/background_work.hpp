// What the served requests share about work already under way: the node
// actions and node verbs a launch or another node action may wait behind,
// and the refusal while a local job runs.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "tessor_tui/main/state/records.hpp"

namespace tessor_tui::main {

// The node actions behind which a launch may still be asked for.
inline constexpr std::array<std::string_view, 5> kBackgroundActions = {
    "sync_artifacts", "sync_processed_frame_v2", "sync_native_plots", "artifact_index", "select_target"};
// The node verbs that count as background work.
inline constexpr std::array<NodeRequestVerb, 7> kBackgroundVerbs = {NodeRequestVerb::Probe,
                                                                    NodeRequestVerb::SyncArtifacts,
                                                                    NodeRequestVerb::SyncProcessedFrameV2,
                                                                    NodeRequestVerb::SyncNativePlots,
                                                                    NodeRequestVerb::ArtifactIndex,
                                                                    NodeRequestVerb::Status,
                                                                    NodeRequestVerb::Logs};

inline constexpr const char* kLocalJobRunning = "A local job is already running.";

template <class List, class Item>
bool listed(const List& list, const Item& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace tessor_tui::main
