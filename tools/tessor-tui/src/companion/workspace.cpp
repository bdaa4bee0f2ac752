// The visual workspace's launch, its hand-off and the runtime version check.
#include "tessor_tui/companion/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/error_line.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "tessor_tui/companion/files.hpp"
#include "tessor_tui/companion/response.hpp"
#include "tessor_tui/main/workspace/companion_control.hpp"

namespace tessor_tui::companion {

namespace {

namespace wfs = std::filesystem;

std::string errno_text(int code) { return base::fs::os_error_text(code); }

// A capture file of the version check, removed when dropped.
using main::CaptureFile;

// Both failure paths carry a system error number, which the caller turns into text with
// errno_text.
std::expected<CaptureFile, int> create_capture(std::string_view stream) {
  std::error_code ec;
  const wfs::path folder = wfs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.value());
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Created new under a name no other user of the folder knows beforehand:
  // nothing planted there is written through or read back as the output.
  const wfs::path p = folder / fmt::format("tessor-runtime-{}-{}-{}-{}.log", ::getpid(),
                                           ns.count() > 0 ? ns.count() : 0, base::fs::unguessable_token(), stream);
  // Mode 0600 limits the file to its owner. Read and write access are both needed, because the
  // child writes through this descriptor and read_start later reads back through the same one.
  auto fd = base::fs::create_new(p, 0600, base::fs::NewFileAccess::ReadWrite);
  if (!fd) return std::unexpected(fd.error().code);
  return CaptureFile(p, std::move(*fd));
}

std::optional<std::uint64_t> size_of(const CaptureFile& f) {
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// A size that cannot be read counts as over the limit, so a failing fstat ends the check instead
// of letting the output grow unmeasured. Both caps are inclusive.
bool output_within_limits(const CaptureFile& out, const CaptureFile& err) {
  const auto o = size_of(out);
  const auto e = size_of(err);
  return o && e && *o <= kVersionOutputCap && *e <= kVersionErrorCap;
}

// Up to `cap` bytes from the start, decoded lossily and trimmed.
std::expected<std::string, int> read_start(const CaptureFile& f, std::size_t cap) {
  std::string bytes(cap, '\0');
  std::size_t got = 0;
  while (got < cap) {
    // The child writes through the same open file and moves its position forward. pread names its
    // own offset, so reading starts at byte 0 wherever the child stopped, and the position stays
    // put.
    const ssize_t n = ::pread(f.fd(), bytes.data() + got, cap - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero bytes left over when the file is shorter than cap. Otherwise they would end up
  // in the decoded text.
  bytes.resize(got);
  return base::utf8::trim(base::utf8::lossy(bytes));
}

// Codes with the top bit set read better in hexadecimal: -1 becomes 0xffffffff, while 1 stays 1.
std::string exit_code_text(int code) {
  const auto u = static_cast<std::uint32_t>(code);
  return (u & 0x8000'0000u) != 0 ? fmt::format("0x{:x}", u) : fmt::format("{}", code);
}

// An empty result means the link could not be read; companion_program then falls back to a bare
// program name.
std::string own_folder() {
  std::error_code ec;
  const wfs::path self = wfs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

}  // namespace

bool is_runtime_version(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> check_runtime_version(const wfs::path& python,
                                                              const RuntimeCheckLimits& limits) {
  auto out = create_capture("stdout");
  if (!out) return std::unexpected("Cannot capture the Tessor runtime version: " + errno_text(out.error()));
  auto err = create_capture("stderr");
  if (!err) return std::unexpected("Cannot capture Tessor runtime diagnostics: " + errno_text(err.error()));

  base::proc::Command c;
  // -P keeps the working directory off the module search path, so a folder that happens to be
  // called nimbra there is not imported. -B stops Python from writing bytecode files. The version
  // is written without a newline.
  c.argv = {python.string(), "-P", "-B", "-c", "import nimbra,sys;sys.stdout.write(nimbra.__version__)"};
  c.stdin_mode = base::proc::Input::Null;
  c.stdout_mode = base::proc::Output::Descriptor;
  c.stderr_mode = base::proc::Output::Descriptor;
  c.stdout_fd = out->fd();
  c.stderr_fd = err->fd();
  auto child = base::proc::spawn(c);
  if (!child) return std::unexpected("Cannot start the selected Tessor runtime: " + child.error().text);

  const auto deadline = base::proc::Clock::now() + limits.timeout;
  std::optional<base::proc::ExitStatus> status;
  // try_wait gives nothing while the child runs. The assignment inside the condition keeps the
  // exit status for the checks after the loop.
  while (!(status = child->try_wait())) {
    std::optional<std::string> failure;
    if (base::proc::Clock::now() >= deadline) {
      // Whole seconds only: a timeout of 1500 ms is reported as 1.
      failure = fmt::format("Tessor runtime version check timed out after {} seconds.",
                            std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count());
    } else if (!output_within_limits(*out, *err)) {
      failure = "Tessor runtime version check produced excessive output.";
    }
    if (failure) {
      (void)child->kill();
      return std::unexpected(*failure);
    }
    // Time and output size are looked at once per pause, so a longer pause notices an overrun
    // later.
    std::this_thread::sleep_for(limits.pause);
  }
  // A failed exit is reported before the size check, so an import error reaches the operator with
  // its own last line.
  if (status->code != 0) {
    // One line for the status line: the error the traceback ends with.
    const std::string text = base::last_error_line(read_start(*err, kVersionOutputCap).value_or(""));
    return std::unexpected(fmt::format("The selected runtime could not load Tessor (exit code: {}). {}",
                                       exit_code_text(status->code), text));
  }
  // Measured again because the child may have written more after the last poll, and a child that
  // ends before the first poll never enters the loop body.
  if (!output_within_limits(*out, *err)) {
    return std::unexpected(std::string("Tessor runtime version check produced excessive output."));
  }
  auto version = read_start(*out, kVersionOutputCap + 1);
  if (!version) return std::unexpected("Cannot read the Tessor runtime version: " + errno_text(version.error()));
  // read_start has already trimmed the text, so output that is empty or only whitespace is refused
  // here as well.
  if (!is_runtime_version(*version)) {
    return std::unexpected(std::string("The selected runtime returned an invalid Tessor version."));
  }
  return *version;
}

// Completes the caller's entries with those of the session, asks the chosen Python for its
// version, then writes the document to the session's hand-off path. The returned value is the same
// document that was written. The base object must already hold "python" as a string.
std::expected<json::Value, std::string> build_workspace_handoff(const CompanionSession& session,
                                                                json::Value::Object base,
                                                                const RuntimeCheckLimits& limits) {
  const std::string control = session.control_folder.string();
  // A Linux path may hold arbitrary bytes, but JSON text has to be valid Unicode, so such a folder
  // is refused before anything is written.
  if (!base::utf8::is_valid(control)) {
    return std::unexpected("The control folder cannot be named in the hand-off: " + base::fs::display_path(control));
  }
  // insert_or_assign lets these values win over entries of the same name in the caller's object.
  base.insert_or_assign("schema", std::string(kHandoffSchema));
  base.insert_or_assign("session_id", session.session_id);
  base.insert_or_assign("tui_pid", static_cast<std::uint64_t>(::getpid()));
  base.insert_or_assign("control_dir", control);
  base.insert_or_assign("status_path", (session.control_folder / "status.json").string());
  base.insert_or_assign("tui_version", std::string(kTuiVersion));
  const auto python = base.find("python");
  if (python == base.end() || python->second.as_string() == nullptr) {
    return std::unexpected(std::string("The visual workspace requires a selected Tessor runtime."));
  }
  // Runs before the write, so a runtime that fails the check leaves the hand-off file as it was.
  // This is also the last use of the iterator before base is changed and moved away.
  auto version = check_runtime_version(*python->second.as_string(), limits);
  if (!version) return std::unexpected(version.error());
  base.insert_or_assign("engine_version", *version);
  json::Value doc(std::move(base));
  if (auto w = write_json_atomic(session.handoff_path, doc); !w) return std::unexpected(w.error().text);
  return doc;
}

// The first source that is set wins: the override, then TESSOR_COMPANION, then the folder of the
// running executable. A relative result is resolved by launch_visual_workspace against the working
// directory, not looked up in PATH.
wfs::path companion_program(const WorkspaceState& state) {
  if (state.program_override) return *state.program_override;
  if (const char* env = std::getenv("TESSOR_COMPANION")) return wfs::path(env);
  const std::string folder = own_folder();
  return folder.empty() ? wfs::path("tessor-companion") : wfs::path(folder) / "tessor-companion";
}

// Starts the companion at most once at a time. state.process changes only after a successful
// spawn, so a failure at an earlier step can simply be tried again.
std::expected<std::string, std::string> launch_visual_workspace(WorkspaceState& state, const wfs::path& working_dir,
                                                                const wfs::path& output_root, json::Value::Object base,
                                                                const RuntimeCheckLimits& limits) {
  // An empty try_wait result means the earlier process still runs. One that has ended falls
  // through and is replaced below.
  if (state.process && !state.process->try_wait()) return std::string(kWorkspaceAlreadyOpen);
  wfs::path program = companion_program(state);
  // The file test below runs in this process's directory while the child starts in working_dir.
  // Making the path explicit has both look at the same file.
  if (program.is_relative()) program = working_dir / program;
  std::error_code ec;
  if (!wfs::is_regular_file(program, ec)) {
    return std::unexpected(
        std::string("Visual workspace is not installed. Set --companion PATH or TESSOR_COMPANION to its application."));
  }
  // The session outlives a single launch: later launches, and retries after a failure below, reuse
  // its id and control folder.
  if (!state.session) {
    auto opened = open_companion_session(output_root, false);
    if (!opened) return std::unexpected(opened.error());
    state.session = std::move(*opened);
  }
  auto handoff = build_workspace_handoff(*state.session, std::move(base), limits);
  if (!handoff) return std::unexpected(handoff.error());

  const wfs::path log_path = state.session->control_folder / "companion.log";
  const std::string log_text = base::fs::display_path(log_path);
  // O_APPEND keeps the output of earlier launches and puts each write at the end. O_NOFOLLOW makes
  // the open fail when the log's name is a symbolic link.
  base::fs::Fd log(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!log.valid())
    return std::unexpected("Cannot open the visual workspace diagnostic log " + log_text + ": " + errno_text(errno));
  const std::string line = fmt::format("\n[Tessor TUI] Visual workspace launch at {} ms\n", base::time::now_unix_ms());
  if (auto w = base::fs::write_all(log.get(), std::as_bytes(std::span(line.data(), line.size()))); !w) {
    return std::unexpected("Cannot write the visual workspace diagnostic log: " + errno_text(w.error().code));
  }
  // Gives stdout a descriptor of its own onto the same open log as stderr. The minimum of 3 keeps
  // the duplicate clear of the standard stream numbers 0 to 2.
  base::fs::Fd second(::fcntl(log.get(), F_DUPFD_CLOEXEC, 3));
  if (!second.valid())
    return std::unexpected("Cannot attach the visual workspace diagnostic log: " + errno_text(errno));

  base::proc::Command c;
  c.argv = {program.string(), "--handoff", state.session->handoff_path.string()};
  c.cwd = working_dir;
  c.stdin_mode = base::proc::Input::Null;
  c.stdout_mode = base::proc::Output::Descriptor;
  c.stderr_mode = base::proc::Output::Descriptor;
  c.stdout_fd = second.get();
  c.stderr_fd = log.get();
  auto child = base::proc::spawn(c);
  if (!child) {
    return std::unexpected("Could not open the visual workspace: " + child.error().text +
                           ". Diagnostic log: " + log_text);
  }
  state.process = std::move(*child);
  return "Visual workspace process started. Diagnostic log: " + log_text +
         ". Forecast jobs stay in this control center.";
}

}  // namespace tessor_tui::companion
