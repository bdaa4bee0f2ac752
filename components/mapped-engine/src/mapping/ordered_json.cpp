// Lookups and conversions over the engine's ordered JSON values, and the
// bounded file read every document goes through.
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "mapped_engine/mapping/mapping.hpp"

namespace mapped_engine {

// Only the message text of the parser's error is kept; the caller adds which document it belongs
// to.
std::expected<OrderedJson, std::string> parse_json_document(std::string_view bytes) {
  auto v = json::parse_ordered(bytes);
  if (!v) return std::unexpected(v.error().message());
  return std::move(*v);
}

const OrderedJson* json_object_get(const OrderedJson& value, std::string_view key) { return value.find(key); }

// Treats an explicit JSON null like an absent key, where json_object_get returns a pointer to the
// null value.
const OrderedJson* json_object_get_present(const OrderedJson& value, std::string_view key) {
  const OrderedJson* v = value.find(key);
  return v && !v->is_null() ? v : nullptr;
}

// Works on a copy, so the input is unchanged. An existing key keeps its position and a new one
// goes to the end. If value is not an object, the result is an object with just this key.
OrderedJson ordered_json_with_key(const OrderedJson& value, std::string_view key, OrderedJson new_value) {
  OrderedJson::Object members;
  if (const auto* o = value.as_object()) members = *o;
  for (auto& m : members) {
    if (m.first == key) {
      m.second = std::move(new_value);
      // Returning at the first match also keeps new_value from being moved from a second time.
      return OrderedJson(std::move(members));
    }
  }
  members.emplace_back(std::string(key), std::move(new_value));
  return OrderedJson(std::move(members));
}

// One element that is not a string rejects the whole array; an empty array gives an empty list,
// not nullopt.
std::optional<std::vector<std::string>> text_list_elements(const OrderedJson::Array& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const auto& e : array) {
    const auto* s = e.as_string();
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

std::optional<std::vector<std::string>> json_string_list(const OrderedJson& value) {
  if (const auto* s = value.as_string()) return std::vector<std::string>{*s};
  const auto* a = value.as_array();
  return a ? text_list_elements(*a) : std::nullopt;
}

// Floats count when they have no fraction: 3.0 gives 3, while 3.5, NaN and infinity give nullopt.
// Whole floats beyond the 64-bit range are clamped, so 1e19 gives INT64_MAX.
std::optional<std::int64_t> json_whole_number(const OrderedJson& value) {
  if (const auto* i = value.as_integer()) return *i;
  if (const auto* f = value.as_float()) {
    if (!std::isfinite(*f) || std::trunc(*f) != *f) return std::nullopt;
    // The limit is 2^63, one more than INT64_MAX, and casting a double that large is undefined, so
    // the clamp must come before the cast. The lower test is strict because -2^63 is itself a
    // valid int64.
    if (*f >= 9223372036854775808.0) return INT64_MAX;
    if (*f < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(*f);
  }
  return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded by the conversion to double.
std::optional<double> json_number(const OrderedJson& value) {
  if (const auto* i = value.as_integer()) return static_cast<double>(*i);
  if (const auto* f = value.as_float()) return *f;
  return std::nullopt;
}

namespace {

template <class Buffer>
std::expected<Buffer, std::string> read_whole_file(const std::string& path, std::uint64_t bound) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::fs::os_error_text(errno));
  // No return path below closes the descriptor itself; that is left to this guard.
  base::fs::Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(base::fs::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(base::fs::os_error_text(EISDIR));
  Buffer out;
  // The size is only a hint for the first allocation. The loop reads until end of file, so pipes
  // and files that grow are read in full up to the bound.
  std::uint64_t hint = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::size_t used = 0;
  // The extra byte leaves room for the read that finds end of file, and lets an oversized file
  // show itself. With bound 10, a 4-byte file gets a 5-byte buffer; a 20-byte file gets 11 bytes,
  // fills them, and is refused because 11 > 10.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bound, hint) + 1));
  for (;;) {
    if (used == out.size()) {
      if (used > bound) break;
      // The cap is bound + 1, and this point is reached only with used <= bound, so the buffer
      // does grow. A read of length zero would return 0 and be taken for end of file.
      out.resize(std::min<std::size_t>(out.size() * 2 + 65536, static_cast<std::size_t>(bound) + 1));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      // A read interrupted by a signal has transferred nothing and is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(base::fs::os_error_text(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > bound) return std::unexpected("the file is larger than the " + std::to_string(bound) + "-byte bound");
  // Cuts off the unused tail, so the result holds exactly the bytes read.
  out.resize(used);
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_file_text(const std::string& path, std::uint64_t bound) {
  return read_whole_file<std::string>(path, bound);
}

std::expected<std::vector<std::byte>, std::string> read_file_bytes(const std::string& path, std::uint64_t bound) {
  return read_whole_file<std::vector<std::byte>>(path, bound);
}

}  // namespace mapped_engine
