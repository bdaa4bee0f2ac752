/*
 * Runs a Python server script as a child process and owns it for the life of the object. The
 * constructor makes a certificate unless the server is plain, spawns the script with a pipe as its
 * standard output, and reads the port from the first line. A step that fails there returns early
 * with no port set, so users must ask running() first. The request list is read from the log file
 * whose path the script is given.
 */
#include "net_testing/https_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;
// Provided by every test program (the source tree it was built from).
extern "C" const char tessor_source_dir[];

namespace net_testing {

namespace {

// Waits for the program to end and gives its exit code, or -1 if it could not start or was ended
// by a signal. posix_spawn does not search PATH, so the first argument must be a full path.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

HttpsServer::HttpsServer(std::filesystem::path root, std::filesystem::path work, bool plain)
    : work_(std::move(work)), plain_(plain) {
  std::filesystem::create_directories(work_);
  cert_ = work_ / "cert.pem";
  log_ = work_ / "requests.log";
  const auto key = work_ / "key.pem";
  if (!plain_ && run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(),
                      "-out", cert_.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                      "subjectAltName=DNS:localhost,IP:127.0.0.1"}) != 0) {
    return;
  }
  int out[2];
  if (pipe(out) != 0) return;
  const std::string script = std::string(tessor_source_dir) + "/libs/net/testing/https_server.py";
  std::vector<std::string> args{"/usr/bin/python3", script, root.string(), cert_.string(), key.string(), log_.string()};
  if (plain_) args.push_back("--plain");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child needs only the write end, which is now its descriptor 1.
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own write end, or the read below would never see the end of the pipe
  // when the child dies early.
  close(out[1]);
  if (rc != 0) {
    // Keeps the destructor from signalling a process that was never started.
    pid_ = -1;
    close(out[0]);
    return;
  }
  // The first line is "PORT n"; a server that dies early closes the pipe.
  std::string line;
  char c = 0;
  while (line.size() < 64 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // For "PORT 8443" the number starts at offset 5. With any other line port_ stays 0.
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
}

HttpsServer::~HttpsServer() {
  // The test matters: kill with -1 would signal every process the user may signal. Waiting
  // afterwards reaps the child, so its folders can be removed once this returns.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string HttpsServer::origin() const {
  return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

// Reads the log afresh on each call; if it cannot be opened, the list is empty.
std::vector<std::string> HttpsServer::requests() const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace net_testing
