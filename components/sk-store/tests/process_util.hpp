// Starting the store's test helper program as a child process.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace sk_store::testing {

// A pid of -1 marks a failed start. Copies share one descriptor and nothing closes it on
// destruction, so wait() must be called once to reap the child and close the pipe.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's stdout

  // Reads one line of the child's stdout ("" at end of file).
  std::string read_line() const {
    std::string line;
    char c;
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
    while (::read(out_fd, &c, 1) == 1) {
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out_fd >= 0) ::close(out_fd);
    out_fd = -1;
    return status;
  }
};

inline Child spawn_helper(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> all{SK_STORE_TEST_HELPER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which must stay unchanged until posix_spawn returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  // The parent's write end is closed next; while it stayed open, read_line would never see end of
  // file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  return Child{pid, fds[0]};
}

}  // namespace sk_store::testing
