// The case catalog worker: the long-lived runtime child, its reply reader
// thread, the request writer and the stop.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cases/worker.hpp"

#include "base/threads/start_thread.hpp"

namespace tessor_tui::cases {

CaseCatalogWorker::~CaseCatalogWorker() { stop_case_catalog_worker(*this); }

void stop_case_catalog_worker(CaseCatalogWorker& w) {
  // SIGKILL to the whole group and a reap: bounded, and both output streams
  // end with the group.
  if (w.child.pid() > 0 && !w.child.finished()) w.child.kill();
  if (w.child.pid() > 0) w.child.try_wait();
  w.input = base::fs::Fd();
  if (!w.drain.wait_until(Clock::now() + std::chrono::seconds(1))) w.drain.finish();
  w.drain = base::proc::PipeReader();
  w.replies.close();
}

namespace {

// The reply reader's thread body: one reply per line of the worker's
// output, a line past the reply limit or a broken stream ending it.
void read_catalog_replies(base::fs::Fd fd, base::Sender<CaseCatalogReply> replies) {
  std::string line;
  char piece[8192];
  std::size_t used = 0;  // bytes of `line` already scanned for a line feed
  for (;;) {
    const std::size_t nl = line.find('\n', used);
    if (nl != std::string::npos) {
      if (nl + 1 > kCaseReplyLimit) {
        replies.send(std::string("Catalog worker response was incomplete or too large."));
        return;
      }
      CaseCatalogReply reply;
      if (auto v = json::parse_value(std::string_view(line).substr(0, nl + 1))) {
        reply = std::move(*v);
      } else {
        reply = "Catalog returned invalid JSON: " + v.error().message();
      }
      line.erase(0, nl + 1);
      used = 0;
      if (!replies.send(std::move(reply))) return;
      continue;
    }
    used = line.size();
    if (line.size() > kCaseReplyLimit) {
      replies.send(std::string("Catalog worker response was incomplete or too large."));
      return;
    }
    const ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error ends the reader: the stream cannot be trusted after it.
      replies.send("Could not read catalog response: " + base::fs::os_error_text(errno));
      return;
    }
    if (n == 0) {
      if (!line.empty()) replies.send(std::string("Catalog worker response was incomplete or too large."));
      return;
    }
    line.append(piece, static_cast<std::size_t>(n));
  }
}

// The error drain: the worker's error stream read on its own thread until
// it ends, at most the reply limit kept, the rest read and dropped.
std::expected<base::proc::PipeReader, base::fs::SysError> drain_worker_errors(base::fs::Fd fd) {
  return base::proc::PipeReader::capture(std::move(fd), kCaseReplyLimit);
}

}  // namespace

std::expected<CaseCatalogWorker, std::string> start_case_catalog_worker(const std::string& python,
                                                                        const std::filesystem::path& working_dir) {
  base::proc::Command cmd;
  cmd.argv = {python, "-P", "-B", "-X", "utf8", "-m", "nimbra.case_catalog", "--tui-server"};
  cmd.cwd = working_dir;
  cmd.env = {{"NIMBRA_NO_LOCAL_GPU", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}};
  cmd.stdin_mode = base::proc::Input::Pipe;
  cmd.stdout_mode = base::proc::Output::Pipe;
  cmd.stderr_mode = base::proc::Output::Pipe;
  auto child = base::proc::spawn(cmd);
  if (!child) return std::unexpected(child.error().text);
  CaseCatalogWorker w;
  auto [sender, receiver] = base::channel<CaseCatalogReply>();
  w.replies = std::move(receiver);
  w.input = child->take_stdin();
  // Our end never blocks the main loop: a worker that does not read makes
  // the write fail instead.
  ::fcntl(w.input.get(), F_SETFL, ::fcntl(w.input.get(), F_GETFL) | O_NONBLOCK);
  auto drain = drain_worker_errors(child->take_stderr());
  if (!drain) {
    child->kill();
    return std::unexpected("cannot start the error reader: " + drain.error().text);
  }
  w.drain = std::move(*drain);
  auto reader = base::start_thread(read_catalog_replies, child->take_stdout(), std::move(sender));
  if (!reader) {
    child->kill();
    return std::unexpected("cannot start the reply reader: " + reader.error().text);
  }
  reader->detach();
  w.child = std::move(*child);
  return w;
}

std::expected<void, std::string> write_case_request(CaseCatalogWorker& w, std::string_view line) {
  // A closed pipe gives EPIPE instead of ending the process: SIGPIPE is
  // blocked on this thread for the write and a pending one is taken back.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  std::size_t done = 0;
  int error = 0;
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  while (done < line.size()) {
    const ssize_t n = ::write(w.input.get(), line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Clock::now() < give_up) {
      pollfd p{w.input.get(), POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    error = n < 0 ? errno : EIO;
    break;
  }
  if (error == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (error != 0) return std::unexpected(base::fs::os_error_text(error));
  return {};
}

}  // namespace tessor_tui::cases
