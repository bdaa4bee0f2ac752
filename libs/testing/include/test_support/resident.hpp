// What a piece of code adds to the resident memory of the test process at
// its peak, mapped memory included (test_support::measure_held sees only
// operator new): the kernel's high-water mark of the process (VmHWM) is
// reset before the code runs and read after it.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace test_support {

// The "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
inline std::optional<std::uint64_t> proc_status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::istringstream fields(line.substr(key.size()));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return std::nullopt;
}

struct ResidentPeak {
  std::uint64_t start = 0;  // resident bytes when the code started
  std::uint64_t peak = 0;   // the most resident bytes while it ran
  [[nodiscard]] std::uint64_t above_start() const { return peak > start ? peak - start : 0; }
};

// None when the high-water mark cannot be reset (no /proc).
inline std::optional<ResidentPeak> measure_resident(const std::function<void()>& fn) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    if (!(reset << "5" << std::flush)) return std::nullopt;
  }
  const auto start = proc_status_bytes("VmRSS:");
  if (!start) return std::nullopt;
  fn();
  const auto peak = proc_status_bytes("VmHWM:");
  if (!peak) return std::nullopt;
  return ResidentPeak{*start, *peak};
}

}  // namespace test_support
