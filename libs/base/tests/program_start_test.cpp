#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/program/ending_signals.hpp"
#include "base/program/leftovers.hpp"
#include "base/program/start.hpp"
#include "test_support/files.hpp"
#include "test_support/program_run.hpp"

namespace fs = std::filesystem;

namespace {

// The wait status of `body` run in a child process that starts with every
// signal at its default and none blocked; the child exits 0 when `body`
// returns, and what it writes on descriptor 1 comes back in `out`.
int in_child(const std::function<void()>& body, std::string* out = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[1]);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
    body();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (out != nullptr) *out = text;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

std::string ending(int status) {
  test_support::ProgramRun run;
  run.status = status;
  return run.ending();
}

std::string exit_text(int code) { return "exit " + std::to_string(code); }

}  // namespace

// A closed standard descriptor is taken by /dev/null, the other way round:
// the program's own files get other numbers, and the stream still fails as a
// closed one does.
TEST(ProgramStart, ClosedStandardDescriptorsNeverReceiveTheProgramsFiles) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed));
    test_support::TempDir dir;
    const fs::path file = dir.path() / "own.txt";
    const int status = in_child([&] {
      ::close(closed);
      base::start_program();
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd <= 2) ::_exit(10);
      char c = 'x';
      if (closed == 0 && (::read(0, &c, 1) != -1 || errno != EBADF)) ::_exit(11);
      if (closed != 0 && (::write(closed, "x", 1) != -1 || errno != EBADF)) ::_exit(12);
      ::_exit(0);
    });
    EXPECT_EQ(ending(status), "exit 0");
  }
}

// Past the file-size limit a write fails with its error, and the
// publication removes its temporary file; the process goes on.
TEST(ProgramStart, WritesPastTheFileSizeLimitFailAsErrors) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "big.bin";
  std::string out;
  const int status = in_child(
      [&] {
        base::start_program();
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::byte> bytes(100000, std::byte{1});
        auto w = base::fs::atomic_write_bytes(target, bytes);
        std::printf("%s\n", w ? "written" : w.error().text.c_str());
      },
      &out);
  EXPECT_EQ(ending(status), "exit 0");
  EXPECT_EQ(out, "File too large (os error 27)\n");
  EXPECT_TRUE(test_support::tree_entries(dir.path()).empty());
}

// Each of the three signals ends the program with 128 + the signal and
// removes what is held: a temporary being written, a value file of an
// unfinished set and the folder made for it; what was published stays.
TEST(ProgramStart, EndingSignalsRemoveHeldFilesAndExitWith128PlusTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    test_support::TempDir dir;
    const fs::path set = dir.path() / "set";
    const int status = in_child([&] {
      base::start_program();
      if (!base::fs::atomic_write_text(dir.path() / "published.txt", "kept")) ::_exit(10);
      std::error_code ec;
      fs::create_directory(set, ec);
      base::SignalLeftover folder(set, base::SignalLeftover::Kind::Folder);
      if (!base::fs::atomic_write_text(set / "values.bin", "v")) ::_exit(11);
      base::SignalLeftover values(set / "values.bin");
      auto writer = base::fs::AtomicFileWriter::open(dir.path() / "writing.bin");
      if (!writer || !writer->write(std::string_view("half"))) ::_exit(12);
      ::raise(sig);
      ::_exit(13);
    });
    EXPECT_EQ(ending(status), exit_text(128 + sig));
    EXPECT_EQ(test_support::tree_entries(dir.path()), std::vector<std::string>{"published.txt"});
  }
}

// A staged file is the signal's to remove until it is published.
TEST(ProgramStart, EndingSignalsRemoveStagedFilesNotYetPublished) {
  test_support::TempDir dir;
  const int status = in_child([&] {
    base::start_program();
    auto published = base::fs::StagedFile::create(dir.path() / "a.txt");
    if (!published || !base::fs::rename_replace(published->path(), dir.path() / "a.txt")) ::_exit(10);
    published->published();
    auto staged = base::fs::StagedFile::create(dir.path() / "b.txt");
    if (!staged || !base::fs::write_all(staged->fd(), std::as_bytes(std::span(std::string_view("half"))))) ::_exit(11);
    if (!staged->close()) ::_exit(12);
    ::raise(SIGTERM);
    ::_exit(13);
  });
  EXPECT_EQ(ending(status), exit_text(128 + SIGTERM));
  EXPECT_EQ(test_support::tree_entries(dir.path()), std::vector<std::string>{"a.txt"});
}

// A path let go is the program's to keep: a signal afterwards leaves it.
TEST(ProgramStart, ReleasedFilesStayWhenASignalComes) {
  test_support::TempDir dir;
  const int status = in_child([&] {
    base::start_program();
    if (!base::fs::atomic_write_text(dir.path() / "a.txt", "a")) ::_exit(10);
    base::SignalLeftover held(dir.path() / "a.txt");
    held.release();
    base::SignalLeftover moved(dir.path() / "a.txt");
    base::SignalLeftover taken = std::move(moved);
    taken.release();
    ::raise(SIGTERM);
  });
  EXPECT_EQ(ending(status), exit_text(128 + SIGTERM));
  EXPECT_EQ(test_support::tree_entries(dir.path()), std::vector<std::string>{"a.txt"});
}

// Under a deferral the first signal asks: the program finishes, its lines
// are flushed, and it ends with 128 + the signal when the deferral ends. A
// second signal ends it at once.
TEST(ProgramStart, DeferredSignalsLetTheProgramEndByItsOwnPath) {
  std::string out;
  int status = in_child(
      [] {
        base::start_program();
        {
          const base::SignalDeferral deferral;
          ::raise(SIGTERM);
          std::printf("asked=%d signal=%d\n", base::signal_end_requested().load() ? 1 : 0, base::requested_signal());
        }
        std::printf("not reached\n");
      },
      &out);
  EXPECT_EQ(ending(status), exit_text(128 + SIGTERM));
  EXPECT_EQ(out, "asked=1 signal=15\n");

  test_support::TempDir dir;
  status = in_child(
      [&] {
        base::start_program();
        const base::SignalDeferral deferral;
        auto writer = base::fs::AtomicFileWriter::open(dir.path() / "writing.bin");
        ::raise(SIGINT);
        std::printf("first\n");
        std::fflush(stdout);
        ::raise(SIGHUP);
        std::printf("not reached\n");
      },
      &out);
  EXPECT_EQ(ending(status), exit_text(128 + SIGHUP));
  EXPECT_EQ(out, "first\n");
  EXPECT_TRUE(test_support::tree_entries(dir.path()).empty());
}

// A signal the program was started with ignored (nohup, a background job)
// stays ignored.
TEST(ProgramStart, SignalsIgnoredAtTheStartStayIgnored) {
  const int status = in_child([] {
    ::signal(SIGHUP, SIG_IGN);
    base::start_program();
    ::raise(SIGHUP);
  });
  EXPECT_EQ(ending(status), "exit 0");
}

// The way out waits for what a hold keeps together: steps held on one
// thread are finished when a signal taken on another ends the program.
TEST(ProgramStart, TheWayOutWaitsForHeldSteps) {
  test_support::TempDir dir;
  const int status = in_child([&] {
    base::start_program();
    const pthread_t main_thread = ::pthread_self();
    std::thread holder([&] {
      const base::SignalHold hold;
      if (!base::fs::atomic_write_text(dir.path() / "first.txt", "1")) ::_exit(10);
      ::pthread_kill(main_thread, SIGTERM);
      ::usleep(50000);
      if (!base::fs::atomic_write_text(dir.path() / "second.txt", "2")) ::_exit(11);
    });
    holder.join();
    ::_exit(12);
  });
  EXPECT_EQ(ending(status), exit_text(128 + SIGTERM));
  EXPECT_EQ(test_support::tree_entries(dir.path()), (std::vector<std::string>{"first.txt", "second.txt"}));
}
