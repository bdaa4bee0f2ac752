// The case browser's requests: queueing, the search delay, the per-turn
// poll that writes the request and applies its reply, and time-outs.
#include <fmt/format.h>

#include "base/fs.hpp"
#include "cases/worker.hpp"
#include "json/writer.hpp"
#include "tessor_tui/cases/browser.hpp"

namespace tessor_tui::cases {

namespace {

constexpr std::string_view kWorkerStopped = "Catalog worker stopped. Retry to reopen the catalog.";

// The next send_case_catalog_request finds no worker and starts a new one, so dropping it is the
// way to recover from a failed or stuck worker.
void forget_worker(CaseBrowser& b) {
  b.worker.reset();  // stops it
}

std::string_view kind_status(CaseQueryKind kind) {
  switch (kind) {
    case CaseQueryKind::List:
      return "Loading cases... Esc cancels.";
    case CaseQueryKind::Show:
      return "Opening case... Esc cancels.";
    case CaseQueryKind::Preview:
      return "Checking selection... Esc cancels.";
  }
  return {};
}

void apply_list_reply(CaseBrowser& b, json::Value reply) {
  // The source reported by the worker becomes the catalog path, so the requests that follow name
  // it with "--catalog" even if the list was asked for without one.
  if (const json::Value* p = reply.find("provenance")) {
    if (const json::Value* s = p->find("source"); s != nullptr && s->as_string() != nullptr)
      b.catalog_path = *s->as_string();
  }
  const json::Value* total = reply.find("total");
  // A total that is missing, negative or a floating-point number counts as 0, which also keeps
  // PageDown from moving.
  b.total = total != nullptr && total->as_u64() && total->kind() != json::Value::Kind::F64 ? *total->as_u64() : 0;
  b.cases.clear();
  if (auto* obj = reply.as_object()) {
    if (auto it = obj->find("cases"); it != obj->end() && it->second.as_array() != nullptr)
      b.cases = std::move(*it->second.as_array());
  }
  b.selected_case = 0;
  b.phase = CaseBrowserPhase::CaseList;
  b.status = fmt::format("{} matches. Type to search; Enter opens the selected case. PgUp/PgDn changes catalog pages.",
                         b.total);
}

// Proposes the case id with the name of tier 1, the tier that apply_show_reply selects, then adds
// "-2", "-3" and so on while the name is taken. The bound ends the search in a crowded folder;
// build_case_creation_command tests the final name again.
std::filesystem::path default_output_path(const CaseBrowser& b, const std::string& case_id) {
  const std::string stem = fmt::format("{}-{}", case_id, kTierNames[1]);
  std::filesystem::path candidate = b.working_dir / (stem + ".toml");
  std::error_code ec;
  for (std::uint64_t n = 2;
       std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found && n < 100'000;
       ++n) {
    candidate = b.working_dir / fmt::format("{}-{}.toml", stem, n);
  }
  return candidate;
}

void apply_show_reply(CaseBrowser& b, json::Value reply) {
  // Stored first, because the pointers taken below point into b.show_reply.
  b.show_reply = std::move(reply);
  ++b.reply_generation;
  b.phase = CaseBrowserPhase::CaseDetails;
  b.detail_scroll = 0;
  b.focus = 0;
  b.tier = 1;
  b.source_option.reset();
  const json::Value* c = b.show_reply.find("case");
  // Stands in for a missing case so that the lookups below find nothing. It must live as long as
  // case_obj, which may refer to it.
  const json::Value empty;
  const json::Value& case_obj = c != nullptr ? *c : empty;
  const std::string recommended = json_string_member(case_obj, "recommended_source_option");
  if (const json::Value* opts = case_obj.find("source_options"); opts != nullptr && opts->as_array() != nullptr) {
    const auto& arr = *opts->as_array();
    // A single option needs no recommendation. Among several, the recommended one is preselected;
    // if none matches, source_option stays unset and case_selection_arguments refuses until the
    // user picks one.
    if (arr.size() == 1) {
      b.source_option = 0;
    } else {
      for (std::size_t i = 0; i < arr.size(); ++i) {
        if (json_string_member(arr[i], "id") == recommended) {
          b.source_option = i;
          break;
        }
      }
    }
  }
  b.output_path = base::fs::display_path(default_output_path(b, json_string_member(case_obj, "id")));
  b.status = "Tab selects a field; Left/Right changes tier or source. PgUp/PgDn scrolls all case details.";
}

void apply_preview_reply(CaseBrowser& b, json::Value reply) {
  b.preview_reply = std::move(reply);
  ++b.reply_generation;
  b.phase = CaseBrowserPhase::Review;
  b.detail_scroll = 0;
  b.status =
      "Review the area, source, physics and catalog provenance. Enter reviews configuration creation; no forecast "
      "starts.";
}

// What one turn took from the worker.
struct Taken {
  // Set for every message, failures included. At most one of value and error_reply is filled, and
  // neither when the worker itself failed.
  bool some = false;
  std::uint64_t id = 0;
  std::optional<json::Value> value;
  std::optional<std::string> error_reply;  // the message of a tessor.case-error.v1 reply
};

}  // namespace

// A missing member and one that isn't a string both give an empty string, so callers can build
// arguments without checking first.
std::string json_string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : std::string();
}

// Only queues the request; poll_case_catalog_query writes it on a later turn. A running worker is
// reused. The old request is cleared first, so if no worker can be started nothing stays pending
// and the status tells why.
void send_case_catalog_request(CaseBrowser& b, CaseQueryKind kind, std::vector<std::string> arguments) {
  b.pending_request.reset();
  if (!b.catalog_path.empty()) {
    arguments.emplace_back("--catalog");
    arguments.push_back(b.catalog_path);
  }
  arguments.emplace_back("--json");
  if (!b.worker) {
    auto w = start_case_catalog_worker(b.python, b.working_dir);
    if (!w) {
      b.status = fmt::format("Could not read catalog: {}", w.error());
      return;
    }
    b.worker.emplace(std::move(*w));
    b.worker_failed = false;
  }
  ++b.request_counter;
  b.pending_request = std::move(arguments);
  b.request_id = b.request_counter;
  // The time-out counts from queueing, so waiting for the worker to finish an earlier request is
  // included.
  b.request_started = b.now();
  b.request_sent = false;
  b.request_kind = kind;
  b.status = std::string(kind_status(kind));
}

void run_case_list_query(CaseBrowser& b) {
  // Without this, a deadline that has passed would start the same query again on every poll.
  b.search_deadline.reset();
  send_case_catalog_request(
      b, CaseQueryKind::List,
      {"list", "--query", b.search_text, "--offset", std::to_string(b.page_offset), "--limit", "100"});
}

// Each edit moves the deadline on, so a query starts only after typing pauses for search_delay.
// Dropping the pending request keeps a list for older text from being applied, and a changed
// search starts again at the first page.
void schedule_case_search(CaseBrowser& b) {
  b.pending_request.reset();
  b.page_offset = 0;
  b.search_deadline = b.now() + b.search_delay;
  b.status = "Updating search...";
}

// One step that doesn't wait for a reply, meant to be called again and again. The order matters: a
// due search is queued, the worker's reply is read, failures and time-outs are handled, and only
// then is a reply applied or a request written.
void poll_case_catalog_query(CaseBrowser& b) {
  const Clock::time_point now = b.now();
  if (b.search_deadline && now >= *b.search_deadline) run_case_list_query(b);
  if (!b.worker && !b.pending_request) return;

  Taken taken;
  std::optional<std::string> failure;
  // Read even if the request was discarded, since the worker handles one request at a time here
  // and awaiting_reply must clear before the next can be written.
  if (b.worker && b.worker->awaiting_reply) {
    auto message = b.worker->replies.try_recv();
    if (message) {
      taken.some = true;
      taken.id = b.worker->in_flight_id;
      if (auto* text = std::get_if<std::string>(&*message)) {
        b.worker_failed = true;
        failure = *text;
      } else {
        json::Value& v = std::get<json::Value>(*message);
        const json::Value* schema = v.find("schema");
        // An error reply is an answer to the request, not a worker failure, so the worker is kept
        // for the next one.
        if (schema != nullptr && schema->as_string() != nullptr && *schema->as_string() == kCaseErrorSchema) {
          taken.error_reply = json_string_member(v, "error");
        } else {
          taken.value = std::move(v);
        }
      }
      b.worker->awaiting_reply = false;
    } else if (message.error() == base::RecvError::Disconnected) {
      b.worker_failed = true;
      failure = std::string(kWorkerStopped);
      b.worker->awaiting_reply = false;
    }
  } else if (b.worker && !b.worker->awaiting_reply && b.worker->child.try_wait()) {
    // A worker that ended while idle is noticed before a request is written.
    if (auto message = b.worker->replies.try_recv(); !message && message.error() == base::RecvError::Disconnected) {
      b.worker_failed = true;
      failure = std::string(kWorkerStopped);
    }
  }

  if (b.worker_failed) {
    forget_worker(b);
    b.worker_failed = false;
    b.pending_request.reset();
    b.status = failure.value_or(std::string(kWorkerStopped));
    return;
  }
  if (!b.pending_request) return;
  // The cast cuts off fractions, so 29.9 seconds count as 29. The worker is dropped as well,
  // because it may still be busy with this request and would hold up the next.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - b.request_started) >= b.query_timeout) {
    b.pending_request.reset();
    forget_worker(b);
    b.status = "Catalog query timed out. Your selections are preserved; retry or choose another catalog.";
    return;
  }
  if (b.request_sent) {
    if (!taken.some || taken.id != b.request_id) return;
    b.pending_request.reset();
    if (taken.error_reply) {
      b.status = fmt::format("Catalog: {}", *taken.error_reply);
      return;
    }
    // The value is present here: worker failures and error replies have already returned.
    switch (b.request_kind) {
      case CaseQueryKind::List:
        apply_list_reply(b, std::move(*taken.value));
        break;
      case CaseQueryKind::Show:
        apply_show_reply(b, std::move(*taken.value));
        break;
      case CaseQueryKind::Preview:
        apply_preview_reply(b, std::move(*taken.value));
        break;
    }
    return;
  }
  // The worker is still busy with a discarded request, so the new one stays queued for a later
  // turn.
  if (!b.worker || b.worker->awaiting_reply) return;
  // A request is one line holding a JSON array of strings. The size limit below counts the newline
  // too.
  json::Value::Array items;
  for (const std::string& a : *b.pending_request) items.emplace_back(a);
  std::string line = json::to_text(json::Value(std::move(items)));
  line += '\n';
  std::optional<std::string> write_failure;
  if (line.size() > kCaseRequestLimit) {
    write_failure = "Catalog request is too long; shorten the search or path.";
  } else if (auto written = write_case_request(*b.worker, line); !written) {
    write_failure = fmt::format("Could not query catalog: {}", written.error());
  }
  if (write_failure) {
    b.pending_request.reset();
    forget_worker(b);
    b.status = *write_failure;
    return;
  }
  // Set only after a successful write; the id lets a later turn match the reply to this request.
  b.worker->awaiting_reply = true;
  b.worker->in_flight_id = b.request_id;
  b.request_sent = true;
}

}  // namespace tessor_tui::cases
