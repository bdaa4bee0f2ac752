/*
 * Small shared helpers for hashing, paths and the final step of a tool run.
 */
#include "sk_obs/common.hpp"

#include <cstdio>

#include "base/exit.hpp"
#include "base/fs.hpp"
#include "base/hash/sha256.hpp"

namespace sk_obs {

std::string digest_sha256_hex(std::span<const std::byte> bytes) { return base::sha256::hex(bytes); }

std::string absolute_path(const std::filesystem::path& p) { return base::fs::absolute_path(p); }

// The result goes out and is flushed before the status is settled. If either fails, the exit code
// is 1 whatever status says, and err is not printed.
int finish_run(std::string_view tool, int status, const std::string& out, const std::string& err) {
  const auto write_all = [](std::FILE* f, std::string_view text) {
    return text.empty() || (std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0);
  };
  if (!write_all(stdout, out)) {
    (void)write_all(stderr, std::string(tool) + ": cannot write the result to standard output\n");
    return 1;
  }
  return base::exit_with(status, err);
}

}  // namespace sk_obs
