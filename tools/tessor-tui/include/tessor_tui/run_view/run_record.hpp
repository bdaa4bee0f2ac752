// The run record: the flat JSON description of one saved forecast run that
// the Runs browser lists and a run viewer publishes, built from a status
// document, with the run's saved configuration, the tail of its events file
// and its output folders (how much a downscale run could start from).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "tessor_tui/toml/document.hpp"

namespace tessor_tui::run_view {

// Read caps of one record.
inline constexpr std::uint64_t kRecordConfigCap = 131'072;
inline constexpr std::uint64_t kRecordEventsTail = 67'108'864;
inline constexpr std::size_t kRecordFolderEntries = 20'000;
// The events tail is read from its end in blocks of this size.
inline constexpr std::size_t kEventsBlock = 65'536;

// Where the document came from. A node's job document names paths on the
// node: such records never read local files of those names.
enum class RecordOrigin : std::uint8_t { Local, Node };

// The folders that the events tail names: the parent folder of the newest
// committed output and of the newest checkpoint, as the text gives them.
struct EventsCandidates {
  std::optional<std::string> history;
  std::optional<std::string> checkpoint;
};

// Walks the last 64 MiB of the events file from its last line to its first,
// block by block, and stops once both candidates are found. Lines that are
// not UTF-8 or not the wanted events are passed over; an unreadable file
// gives no candidates.
EventsCandidates scan_events_tail(const std::filesystem::path& events, std::uint64_t tail_cap = kRecordEventsTail,
                                  std::size_t block = kEventsBlock);

// The folders of a finished run that can parent a downscale run, or null
// when `run_dir` names no folder.
json::Value downscale_summary(const json::Value& document);

// A value's text as written in the file, without the blanks or comment
// around it and without leading and trailing double quotes: "x" gives x and
// a date-time its RFC 3339 text.
std::string toml_value_text(const toml::Item& item);

// The 25-key record of a status document (a saved local job's, the live
// snapshot or a node job document). Never fails: whatever cannot be read
// leaves its keys null.
json::Value load_run_record(const json::Value& document, RecordOrigin origin);

}  // namespace tessor_tui::run_view
