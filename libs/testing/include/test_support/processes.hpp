// Processes as /proc shows them, for tests of child processes: the stat
// fields of one process and the live members of a process group. Reads go
// through base::fs, so a program that includes this links tessor_base.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"

namespace test_support {

// Fields of /proc/PID/stat after the command name.
struct ProcStat {
  char state = '?';
  long ppid = 0;
  long pgrp = 0;
  long session = 0;
  long tty = 0;
};

// The text of /proc/PID/stat; empty when the process is gone. A process
// that exits while its file is open makes the read fail with ESRCH, which a
// stream would throw: base's bounded read gives it as a value.
inline std::string proc_stat_text(long pid) {
  return base::fs::read_bounded_text("/proc/" + std::to_string(pid) + "/stat", 1 << 16).value_or(std::string());
}

// None when the process is gone.
inline std::optional<ProcStat> proc_stat(long pid) {
  const std::string text = proc_stat_text(pid);
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  ProcStat s;
  rest >> s.state >> s.ppid >> s.pgrp >> s.session >> s.tty;
  return s;
}

// Exists and is not a zombie waiting for whoever inherited it.
inline bool process_running(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  const auto s = proc_stat(pid);
  return s && s->state != 'Z';
}

// Live (not zombie) members of a process group.
inline std::vector<long> group_members(long pgid) {
  std::vector<long> out;
  std::error_code ec;
  // Stepped with an error code: processes come and go while it reads.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto s = proc_stat(std::stol(name));
    if (s && s->pgrp == pgid && s->state != 'Z') out.push_back(std::stol(name));
  }
  return out;
}

// Waits up to `limit` for the group to have no live member.
inline bool group_gone_within(long pgid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (group_members(pgid).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return group_members(pgid).empty();
}

// Waits up to `limit` for a file to exist.
inline bool file_appears_within(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
