// The pruning of closed run viewers from the Runs browser: a viewer that
// asked to close leaves the list once nothing of it is in flight, and its
// read-only control session closes as it goes.
#pragma once

#include <concepts>
#include <vector>

namespace tessor_tui::main {

// Whether a viewer entry awaits a reply other than its frame request. An
// entry type can give its own rule next to it (found by its namespace).
template <class Entry>
requires requires(const Entry& e) { e.awaited_reply.has_value(); }
bool awaits_reply(const Entry& e) { return e.awaited_reply.has_value(); }

// A run viewer entry as the pruning sees it.
template <class Entry>
concept PrunableViewer = requires(const Entry& e) {
  { e.closing } -> std::convertible_to<bool>;
  e.frame_request.has_value();
  { awaits_reply(e) } -> std::convertible_to<bool>;
};

// Removes, keeping the others in order, every viewer that is closing with
// no frame request in progress and no other reply awaited; each removed
// entry is released at once (its read-only control session closes).
template <PrunableViewer Entry>
void prune_closed_viewers(std::vector<Entry>& viewers) {
  std::erase_if(viewers, [](const Entry& e) { return e.closing && !e.frame_request.has_value() && !awaits_reply(e); });
}

}  // namespace tessor_tui::main
