// The case browser: picks a historical case from a case catalog served by a
// long-lived runtime child (`python -P -B -X utf8 -m nimbra.case_catalog
// --tui-server`), one JSON request line and one JSON reply line at a time,
// and turns the reviewed case into the command that creates an editable
// configuration. Everything runs on the main loop except the worker's reply
// reader and error drain threads.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <utility>
#include <vector>

#include "base/threads/channel.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "json/value.hpp"
#include "tessor_tui/guide/command.hpp"
#include "tessor_tui/term/event.hpp"

namespace tessor_tui::cases {

using Clock = base::proc::Clock;

enum class CaseBrowserPhase : std::uint8_t {
  CatalogPath = 0,
  FolderBrowser = 1,
  CaseList = 2,
  CaseDetails = 3,
  Review = 4
};
enum class CaseQueryKind : std::uint8_t { List = 0, Show = 1, Preview = 2 };

// The longest request line, its line feed included.
inline constexpr std::size_t kCaseRequestLimit = 65'536;
// The longest reply line, its line feed included; also the error text kept.
inline constexpr std::size_t kCaseReplyLimit = 16'777'216;
inline constexpr std::string_view kCaseErrorSchema = "tessor.case-error.v1";
inline constexpr std::array<std::string_view, 3> kTierNames = {"lower", "recommended", "upper"};

// One message of the reply reader: a parsed reply line or an error text.
using CaseCatalogReply = std::variant<json::Value, std::string>;

// The running catalog worker. Dropping it stops it.
struct CaseCatalogWorker {
  base::proc::Child child;
  base::fs::Fd input;
  base::Receiver<CaseCatalogReply> replies;
  // Keeps the error stream drained so the worker never blocks on it; its
  // text is discarded when the worker stops.
  base::proc::PipeReader drain;
  bool awaiting_reply = false;
  std::uint64_t in_flight_id = 0;

  CaseCatalogWorker() = default;
  CaseCatalogWorker(CaseCatalogWorker&&) noexcept = default;
  CaseCatalogWorker& operator=(CaseCatalogWorker&&) = delete;
  ~CaseCatalogWorker();
};

// The details text of one frame, split into lines with the wrapped row at
// which each line starts, kept until the reply, phase, width or output path
// changes (a large case is wrapped once, not every frame).
struct CaseDetailCache {
  bool valid = false;
  CaseBrowserPhase phase = CaseBrowserPhase::CaseList;
  std::uint64_t generation = 0;
  std::uint16_t width = 0;
  std::string output_path;
  // The text without control characters (tabs and line feeds kept) and where
  // each of its lines begins and ends ([begin, end) byte offsets into text).
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  // Whether each line is printable ASCII (its rows are counted directly).
  std::vector<bool> ascii_lines;
  // The wrapped row at which each line starts, counted from the top only as
  // far as a frame has needed: lines [0, first_row.size() - 1) are counted
  // and the last entry is the row where the next line starts (once every
  // line is counted, the total).
  std::vector<std::size_t> first_row;
};

struct CaseBrowser {
  CaseBrowserPhase phase = CaseBrowserPhase::CaseList;
  std::string python;
  std::filesystem::path working_dir;
  std::string catalog_path;
  std::string search_text;
  std::vector<json::Value> cases;
  std::size_t selected_case = 0;
  std::uint64_t page_offset = 0;
  std::uint64_t total = 0;
  json::Value show_reply;
  json::Value preview_reply;
  std::size_t tier = 1;
  std::optional<std::size_t> source_option;
  std::size_t focus = 0;
  std::string output_path;
  std::uint16_t detail_scroll = 0;
  std::filesystem::path folder;
  std::vector<std::filesystem::path> folder_entries;
  std::size_t selected_entry = 0;
  std::string status;
  std::optional<CaseCatalogWorker> worker;
  bool worker_failed = false;
  std::optional<std::vector<std::string>> pending_request;
  CaseQueryKind request_kind = CaseQueryKind::List;
  Clock::time_point request_started{};
  std::uint64_t request_id = 0;
  bool request_sent = false;
  std::uint64_t request_counter = 0;
  std::optional<Clock::time_point> search_deadline;
  // Bumped whenever the show or preview reply changes; code that replaces
  // them outside this module bumps it too.
  std::uint64_t reply_generation = 0;
  CaseDetailCache detail_cache;

  // The monotonic clock; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // How long a request may wait for its reply, in whole seconds.
  std::chrono::seconds query_timeout{60};
  // The delay between the last change of the search text and its query.
  std::chrono::milliseconds search_delay{180};
};

// --- worker and queries ---------------------------------------------------

// Replaces the pending request with `arguments` (plus "--catalog PATH" when
// a catalog is set, and "--json"); starts the worker when none runs.
void send_case_catalog_request(CaseBrowser& b, CaseQueryKind kind, std::vector<std::string> arguments);
// Queues "list --query TEXT --offset N --limit 100".
void run_case_list_query(CaseBrowser& b);
// Restarts the search delay after the search text changed.
void schedule_case_search(CaseBrowser& b);
// Once per main-loop turn: runs a due search, writes the pending request,
// takes a reply without waiting and applies it, and times out.
void poll_case_catalog_query(CaseBrowser& b);
// Kills the worker's process group, reaps it and joins its error drain.
void stop_case_catalog_worker(CaseCatalogWorker& w);

// --- keys, folder browser, creation ---------------------------------------

struct CloseBrowser {};
using CaseKeyResult = std::variant<std::monostate, CloseBrowser, guide::GuideCommand>;

CaseBrowser new_case_browser(std::string python, std::filesystem::path working_dir, std::string_view catalog_path);
// The catalog path from NIMBRA_TUI_CASE_CATALOG (empty when unset or not UTF-8).
CaseBrowser new_case_browser_from_environment(std::string python, std::filesystem::path working_dir);

CaseKeyResult handle_case_browser_key(CaseBrowser& b, const term::Key& key);
void paste_into_case_browser(CaseBrowser& b, std::string_view text);
// A click on row `index` of the shown list (or detail line).
void select_case_browser_row(CaseBrowser& b, std::size_t index);

void open_case_catalog_file(CaseBrowser& b);
void browse_catalog_folder(CaseBrowser& b);
void list_catalog_folder(CaseBrowser& b);
std::expected<std::vector<std::string>, std::string> case_selection_arguments(const CaseBrowser& b,
                                                                              std::string_view verb);
void request_case_preview(CaseBrowser& b);
std::expected<guide::GuideCommand, std::string> build_case_creation_command(const CaseBrowser& b);
std::size_t source_option_count(const CaseBrowser& b);
// The string member as text; empty when `v` is no object or the member is
// missing or not a string.
std::string json_string_member(const json::Value& v, std::string_view key);
// Surrounding blanks and one pair of enclosing double quotes removed; a
// relative path is joined to the working folder.
std::filesystem::path resolve_case_path(const CaseBrowser& b, std::string_view text);

}  // namespace tessor_tui::cases
