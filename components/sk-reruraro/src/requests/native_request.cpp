#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "sk_reruraro/requests/native_render.hpp"

namespace sk_reruraro::native {

const json::Record<Request>& json_record(json::Tag<Request>) {
  using F = Request;
  static const json::Record<F> r{"Request",
                                 {
                                     json::field("schema", &F::schema),
                                     json::field("process_result", &F::process_result),
                                     json::field("expected_frame_id", &F::expected_frame_id),
                                     json::field("expected_source_sha256", &F::expected_source_sha256),
                                     json::field("out_dir", &F::out_dir),
                                     json::field("products", &F::products),
                                     json::field("spacing_m", &F::spacing_m, json::Presence::Default),
                                     json::field("width", &F::width, std::uint32_t{1200}),
                                     json::field("height", &F::height, std::uint32_t{900}),
                                 },
                                 json::RecordOptions{.deny_unknown = true}};
  return r;
}

std::expected<Request, json::Error> parse_native_render_request(std::string_view bytes) {
  return json::from_text<Request>(bytes);
}

std::string BoundedReadError::message() const {
  return kind == BoundedReadErrorKind::OverBound ? std::string("document exceeds its size bound") : text;
}

std::expected<std::string, BoundedReadError> read_bounded_document(const std::filesystem::path& path,
                                                                   std::uint64_t bound) {
  // The metadata of a folder reads and its size is within any bound, so a
  // folder fails as reading it does.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode))
    return std::unexpected(BoundedReadError{BoundedReadErrorKind::Io, base::fs::os_error_text(EISDIR)});
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(BoundedReadError{BoundedReadErrorKind::Io, std::move(fd.error())});
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0)
    return std::unexpected(BoundedReadError{BoundedReadErrorKind::Io, base::fs::os_error_text(errno)});
  if (static_cast<std::uint64_t>(st.st_size) > bound)
    return std::unexpected(BoundedReadError{BoundedReadErrorKind::OverBound, {}});
  std::string out;
  out.resize(static_cast<std::size_t>(bound) + 1);
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(fd->get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BoundedReadError{BoundedReadErrorKind::Io, base::fs::os_error_text(errno)});
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > bound) return std::unexpected(BoundedReadError{BoundedReadErrorKind::OverBound, {}});
  out.resize(have);
  return out;
}

}  // namespace sk_reruraro::native
