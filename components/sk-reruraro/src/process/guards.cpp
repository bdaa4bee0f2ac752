// Worker vocabulary: live run names, panic texts, thread priority and the
// recognition of WRF source files by name.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/time.hpp"
#include "base/text/utf8.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "shared/text_util.hpp"

namespace sk_reruraro {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The last normal component of a path: trailing separators and "."
// components are skipped; a path ending in "..", or a root, has none.
std::optional<std::string> final_component(const std::filesystem::path& path) {
  std::optional<std::string> last;
  // relative_path() drops the root, so "/" yields no parts and ends as nullopt. A trailing
  // separator yields an empty last part, which is why "runs/wrfout_d01/" still gives "wrfout_d01".
  // Nothing is resolved: "a/../b" gives "b".
  for (const auto& part : path.relative_path()) {
    const std::string s = part.native();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

// The name is built from the initialization time, the first 16 digest digits and the options'
// profile suffix, so equal inputs give the same run name and the driver writes later frames of a
// case into the same run.
std::expected<std::string, std::string> run_name(const LiveWrfTarget& target, const WrfProcessOptions& options) {
  const std::string& digest = target.case_sha256;
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), is_hex_digit))
    return std::unexpected("live simulation case identity must be a full SHA-256");
  const auto origin = target.exact_time.origin_unix();
  if (!origin) return std::unexpected("live simulation exact time cannot represent its initialization");
  const auto stamp = base::time::format(base::time::Instant{*origin, 0}, "%Y%m%d%H%M%S");
  if (!stamp) return std::unexpected("live simulation initialization is out of range");
  return "simulation_" + *stamp + "_" + digest.substr(0, 16) + "_" + processing_profile_suffix(options) + "_science_v1";
}

std::string panic_text(std::string_view what, std::exception_ptr error) {
  std::string message = "unknown panic";
  // Rethrowing is the way to learn the type behind an exception_ptr. A null pointer, a null C
  // string or a foreign type keeps the default text.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (const std::string& s) {
    message = s;
  } catch (const char* s) {
    if (s != nullptr) message = s;
  } catch (...) {
  }
  std::string out = "panicked computing ";
  out += what;
  out += ": ";
  out += message;
  return out;
}

void lower_import_thread_priority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  // -1 is also a legitimate nice value, so only a cleared errno tells it from a failed call. The
  // nice value then rises by 5, capped at 19: 0 becomes 5, 17 becomes 19.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(current + 5, 19));
}

bool is_supported_wrf_file(const std::filesystem::path& path) {
  std::string name;
  // A name that is missing or not valid UTF-8 stays empty and is refused below, having no dot.
  if (auto c = final_component(path); c && base::utf8::is_valid(*c)) name = detail::ascii_lower(*c);
  if (name.starts_with("wrfout")) return true;
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".nc" is refused while "a.b.nc" passes
  // as "nc".
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  return ext == "wrf" || ext == "nc" || ext == "nc4" || ext == "cdf";
}

std::string display_name(const std::filesystem::path& path) {
  if (auto c = final_component(path); c && base::utf8::is_valid(*c)) return *c;
  return base::utf8::lossy(path.native());
}

}  // namespace sk_reruraro
