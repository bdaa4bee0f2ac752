// The CDS credential command: request, reply check and the child process.
#include "tessor_tui/cds_credentials/cds_command.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/proc.hpp"
#include "json/value.hpp"
#include "tessor_tui/main/workspace/companion_control.hpp"
#include "tessor_tui/main/text/text_checks.hpp"

namespace tessor_tui::cds_credentials {

namespace {

constexpr std::string_view kInvalidStatus = "Invalid CDS credential status.";

// Appends a JSON string (quotes, \" \\ \b \t \n \f \r, other bytes below
// 0x20 as \u00xx, everything else as it is) within the reserved storage.
void append_json_string(SecretText& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\"");
  for (const char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          const char escape[6] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
          out.append(std::string_view(escape, 6));
        } else {
          out.append(std::string_view(&c, 1));
        }
    }
  }
  out.append("\"");
}

// A string member without control characters of at most `limit` bytes.
const std::string* bounded_text(const json::Value& root, std::string_view key, std::size_t limit) {
  const json::Value* v = root.find(key);
  const std::string* text = v ? v->as_string() : nullptr;
  if (text == nullptr || text->size() > limit || main::has_control_chars(*text)) return nullptr;
  return text;
}

// The writer thread of a save: writes the request to the child's input and
// closes it; the serialised text and the request are wiped. A broken pipe's
// SIGPIPE is blocked on this thread and taken back, so it never reaches the
// process; write failures are left to the child's exit code.
void cds_request_writer(CdsSaveRequest request, base::fs::Fd input) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  SecretText text = serialise_cds_request(request);
  request.key.wipe();
  const std::string_view bytes = text.view();
  std::size_t done = 0;
  bool broken = false;
  while (done < bytes.size()) {
    const ssize_t n = ::write(input.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  text.wipe();
  input = base::fs::Fd();
  if (broken) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
}

}  // namespace

void cds_reply_reader(base::fs::Fd output, base::OneShotSender<CdsReply> sender) {
  std::string bytes;
  char buf[16'384];
  while (true) {
    const ssize_t n = ::read(output.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      output = base::fs::Fd();
      (void)sender.send(std::unexpected(base::fs::os_error_text(err)));
      return;
    }
    // Bytes past the limit are read and dropped, so the child never blocks
    // on a full pipe.
    const std::size_t room = kCdsReplyReadLimit - std::min(bytes.size(), kCdsReplyReadLimit);
    bytes.append(buf, std::min(static_cast<std::size_t>(n), room));
  }
  output = base::fs::Fd();
  (void)sender.send(std::move(bytes));
}

SecretText serialise_cds_request(const CdsSaveRequest& request) {
  SecretText out = SecretText::with_capacity(6 * (request.key.size() + request.url.size()) + 24);
  out.append("{\"key\":");
  append_json_string(out, request.key.view());
  out.append(",\"url\":");
  append_json_string(out, request.url);
  out.append("}");
  return out;
}

CdsResult parse_cds_status(std::string_view reply) {
  const auto doc = json::parse_value(reply);
  if (!doc) return std::unexpected(std::string("CDS credential status could not be read."));
  const json::Value* schema = doc->as_object() ? doc->find("schema") : nullptr;
  if (schema == nullptr || schema->as_string() == nullptr || *schema->as_string() != kCdsStatusSchema) {
    return std::unexpected(std::string("This Python installation does not support the CDS key panel."));
  }
  const std::string* source = bounded_text(*doc, "source", 32);
  if (source == nullptr) return std::unexpected(std::string(kInvalidStatus));
  if (*source != "file" && *source != "missing" && *source != "environment") {
    return std::unexpected(std::string("Invalid CDS credential source."));
  }
  const json::Value* configured = doc->find("configured");
  const json::Value* editable = doc->find("editable");
  if (configured == nullptr || configured->as_bool() == nullptr || editable == nullptr ||
      editable->as_bool() == nullptr) {
    return std::unexpected(std::string(kInvalidStatus));
  }
  const std::string* path = bounded_text(*doc, "path", 8'192);
  const std::string* url = path ? bounded_text(*doc, "url", 2'048) : nullptr;
  if (path == nullptr || url == nullptr) return std::unexpected(std::string(kInvalidStatus));
  return CdsStatus{*path, *source, *url, *configured->as_bool(), *editable->as_bool()};
}

CdsResult run_cds_credentials_command(const std::filesystem::path& python, const std::filesystem::path& folder,
                                      std::optional<CdsSaveRequest> request, const CdsLimits& limits) {
  const bool saving = request.has_value();
  base::proc::Command command;
  command.argv = {python.string(), "-m", "nimbra", "cds-credentials", "--json"};
  if (saving) command.argv.emplace_back("--save");
  command.cwd = folder;
  command.stdin_mode = saving ? base::proc::Input::Pipe : base::proc::Input::Null;
  command.stdout_mode = base::proc::Output::Pipe;
  command.stderr_mode = base::proc::Output::Null;
  auto child = base::proc::spawn(command);
  if (!child) return std::unexpected(std::string("Could not open the CDS key service. Check the Python setting (F9)."));

  if (saving) {
    base::fs::Fd input = child->take_stdin();
    if (!input.valid()) {
      main::stop_runtime_child(*child);
      return std::unexpected(std::string("CDS key input is unavailable."));
    }
    try {
      std::thread(cds_request_writer, std::move(*request), std::move(input)).detach();
    } catch (const std::system_error&) {
      // No writer: the request is wiped as it goes and the child sees the
      // end of its input at once; its exit code tells the outcome.
    }
    request.reset();
  }

  base::fs::Fd output = child->take_stdout();
  if (!output.valid()) {
    main::stop_runtime_child(*child);
    return std::unexpected(std::string("CDS credential output is unavailable."));
  }
  auto [reply_sender, reply] = base::oneshot<CdsReply>();
  try {
    std::thread(cds_reply_reader, std::move(output), std::move(reply_sender)).detach();
  } catch (const std::system_error&) {
    // No reader: the channel closes unsent and the status does not arrive.
  }

  const auto deadline = base::proc::Clock::now() + limits.deadline;
  std::optional<base::proc::ExitStatus> status;
  while (!(status = child->try_wait())) {
    if (base::proc::Clock::now() >= deadline) {
      main::stop_runtime_child(*child);
      return std::unexpected(std::string("CDS credential operation timed out. Check the displayed file location."));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  if (status->code != 0) {
    return std::unexpected(
        std::string(saving ? "Could not save the CDS key. Check the key, file access and environment overrides."
                           : "Could not read CDS settings. Check the Python setting (F9) and credential location."));
  }
  auto got = reply.recv_until(base::proc::Clock::now() + limits.reply_wait);
  if (!got) return std::unexpected(std::string("CDS credential status did not arrive."));
  if (!*got) return std::unexpected(std::string("CDS credential status could not be read."));
  if (got->value().size() > kCdsReplyLimit) return std::unexpected(std::string("CDS credential status is too large."));
  return parse_cds_status(got->value());
}

}  // namespace tessor_tui::cds_credentials
