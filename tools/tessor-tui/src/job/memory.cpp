/*
 * Decides from a job's exit code and log whether the job was refused for lack of memory, and
 * locates the recovery draft that such a job may leave behind. detect_memory_refusal first accepts
 * a structured error event, and failing that matches log text under rules chosen by action and
 * exit code. read_configuration_recovery does not repeat that work: the caller passes the verdict
 * in, and a false one ends the call before the disk is touched. Nothing is kept between calls.
 */
#include "tessor_tui/job/memory.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "base/text/utf8.hpp"
#include "json/value.hpp"
#include "tessor_tui/job/folder.hpp"

namespace tessor_tui::job {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> memory_refusal_alloc_gates = {
    "alloc_fits_wddm_budget", "alloc_fits_vram_budget", "alloc_measured_le_estimate", "alloc_estimate_le_wddm_budget",
    "alloc_estimate_le_vram_budget"};
constexpr std::string_view kPreflightFail = "nimbra memory preflight: FAIL (";
constexpr std::string_view kEnvelopeWarning = "WARNING: observed peak envelope ";
constexpr std::string_view kHarderVerdict = "exit code 1: a gate above FAILED as well, and the harder verdict wins.";

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

std::string front_trimmed(std::string_view line) {
  // Trimming both ends and putting back what followed keeps the code to one
  // notion of Unicode white space.
  const std::string both = base::utf8::trim(line);
  if (both.empty()) return {};
  const std::size_t at = line.find(both);
  return std::string(line.substr(at));
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_gate_fail_line(std::string_view trimmed) {
  return std::ranges::any_of(memory_refusal_alloc_gates, [&](std::string_view gate) {
    // The 6 is the length of ": FAIL", so the gate name and verdict must make up the whole line.
    // "alloc_fits_vram_budget: FAIL" matches; the same line with a reason after it does not.
    return trimmed.size() == gate.size() + 6 && trimmed.starts_with(gate) && trimmed.substr(gate.size()) == ": FAIL";
  });
}

bool is_configuration_error_event(std::string_view line) {
  auto doc = json::parse_value(line);
  if (!doc || doc->as_object() == nullptr) return false;
  const json::Value* schema = doc->find("schema");
  const json::Value* kind = doc->find("kind");
  const json::Value* created = doc->find("created");
  const json::Value* error = doc->find("error");
  // `created` has to be present and exactly false; an event without it is not counted.
  return schema != nullptr && *schema == json::Value("tessor.configuration-error.v1") && kind != nullptr &&
         *kind == json::Value("memory") && created != nullptr && *created == json::Value(false) && error != nullptr &&
         error->as_string() != nullptr;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool detect_memory_refusal(const fs::path& job_dir, std::string_view action, int os_exit_code) {
  if (os_exit_code == 0) return false;
  const std::vector<std::string> lines = split_lines(read_log_tail(job_dir / kJobLogFile, 1000));
  // The structured event settles the matter for every action and every nonzero exit code, so it is
  // tried before the text rules.
  if (std::ranges::any_of(lines, is_configuration_error_event)) return true;
  std::vector<std::string> fronts;
  fronts.reserve(lines.size());
  for (const auto& l : lines) fronts.push_back(front_trimmed(l));
  const auto any_front = [&](auto&& pred) { return std::ranges::any_of(fronts, pred); };
  if (action == "check" && (os_exit_code == 4 || os_exit_code == 1)) {
    const bool binding =
        any_front([](const std::string& f) { return f.starts_with("BINDING PHASE:"); }) &&
        any_front([](const std::string& f) {
          return f.starts_with(kEnvelopeWarning) && contains(f, " exceeds the ") && contains(f, "budget");
        });
    // Exit code 4 needs only the two binding lines. Exit code 1 is shared with other failures, so
    // it goes on to the stricter test below, and only when those lines are present.
    if (os_exit_code == 4 || !binding) return binding;
    const bool preflight =
        std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with(kPreflightFail); });
    bool gate = false;
    bool unexplained = false;
    for (const auto& l : lines) {
      const std::string t = base::utf8::trim(l);
      const bool gate_line = is_gate_fail_line(t);
      gate = gate || gate_line;
      const std::string up = upper_ascii(t);
      // Case is ignored and the match is on parts of words, so even "no errors found" has to be
      // explained. One line that is not explained by the memory gates makes the answer false,
      // because exit code 1 may then have another cause.
      if (!contains(up, "FAIL") && !contains(up, "ERROR") && !contains(up, "TRACEBACK")) continue;
      const bool explained = t.starts_with(kPreflightFail) || gate_line ||
                             (t.starts_with(kEnvelopeWarning) && contains(t, "exceeds the ") && contains(t, "budget") &&
                              contains(t, kHarderVerdict));
      unexplained = unexplained || !explained;
    }
    return preflight && gate && !unexplained;
  }
  if (action == "go" && os_exit_code == 2) {
    return any_front([](const std::string& f) {
             return f.starts_with("go: memory -- ") && contains(f, "EXCEEDS") && contains(f, "budget");
           }) &&
           any_front([](const std::string& f) { return f.starts_with("nimbra go: this configuration will not fit:"); });
  }
  return false;
}

std::optional<fs::path> read_configuration_recovery(const fs::path& job_dir, bool memory_refused) {
  if (!memory_refused) return std::nullopt;
  const fs::path folder = job_dir / kRecoveryFolder;
  auto doc = json::read_json_document(folder / kRecoveryFile, kRecoveryCap);
  if (!doc) return std::nullopt;
  const json::Value* schema = doc->find("schema");
  const json::Value* status = doc->find("status");
  if (schema == nullptr || *schema != json::Value("tessor.configuration-recovery.v1") || status == nullptr ||
      *status != json::Value("memory-refused")) {
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path draft = folder / kRecoveryDraftFile;
  // symlink_status does not follow links, so a draft that is itself a link is refused even when it
  // points to a regular file.
  if (!fs::is_regular_file(fs::symlink_status(draft, ec))) return std::nullopt;
  const fs::path canonical_draft = fs::canonical(draft, ec);
  if (ec) return std::nullopt;
  const fs::path canonical_job = fs::canonical(job_dir, ec);
  if (ec) return std::nullopt;
  // The folder name is added after the job folder is resolved. If the recovery folder is a link to
  // another place, the resolved draft no longer starts with this path and is refused.
  const fs::path recovery = canonical_job / kRecoveryFolder;
  // Comparing whole path components keeps out a sibling folder whose name merely begins the same
  // way, which a text prefix test would accept. The end test must come before `*d` is read.
  auto d = canonical_draft.begin();
  for (auto r = recovery.begin(); r != recovery.end(); ++r, ++d) {
    if (d == canonical_draft.end() || *d != *r) return std::nullopt;
  }
  return canonical_draft;
}

}  // namespace tessor_tui::job
