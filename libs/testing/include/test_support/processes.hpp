// Processes as /proc shows them, for tests of child processes: the stat
// fields of one process and the live members of a process group.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Fields of /proc/PID/stat after the command name.
struct ProcStat {
  char state = '?';
  long ppid = 0;
  long pgrp = 0;
  long session = 0;
  long tty = 0;
};

// None when the process is gone.
inline std::optional<ProcStat> proc_stat(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  ProcStat s;
  rest >> s.state >> s.ppid >> s.pgrp >> s.session >> s.tty;
  return s;
}

// Live (not zombie) members of a process group.
inline std::vector<long> group_members(long pgid) {
  std::vector<long> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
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
