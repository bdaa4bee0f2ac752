// An HTTPS store: every key is fetched from the base URL through one shared
// blocking agent (30 s per request). 404 reads as absent.
#include <string>

#include "base/result.hpp"
#include "net/agent.hpp"
#include "zarr/store.hpp"

namespace zarr {
namespace {

// A range answer may carry at most this much more than was asked for before
// the agent stops reading it.
constexpr std::uint64_t kRangeSlack = 64u << 10;

class HttpStore final : public Store {
 public:
  HttpStore(std::string base, std::shared_ptr<const net::Agent> agent)
      : base_(std::move(base)), agent_(std::move(agent)) {}

  std::expected<MaybeBytes, ZarrError> get(std::string_view key, std::uint64_t cap) const override {
    TESSOR_ASSIGN_OR_RETURN(auto url, url_of(key));
    auto r = agent_->get(url, {.range = std::nullopt, .body_limit = cap, .fail_on_status = false});
    if (!r) return std::unexpected(read_error(r.error().text));
    if (r->status == 404) return MaybeBytes{};
    if (r->status != 200)
      return std::unexpected(read_error("http unexpected status code: " + std::to_string(r->status)));
    return MaybeBytes{std::move(r->body)};
  }

  std::expected<MaybeBytes, ZarrError> get_range(std::string_view key, std::uint64_t offset,
                                                 std::uint64_t length) const override {
    return ranged(key, net::ByteRange{offset, length, false});
  }

  std::expected<MaybeBytes, ZarrError> get_suffix(std::string_view key, std::uint64_t length) const override {
    return ranged(key, net::ByteRange{0, length, true});
  }

 private:
  std::expected<std::string, ZarrError> url_of(std::string_view key) const {
    while (!key.empty() && key.front() == '/') key.remove_prefix(1);
    auto url = net::normalise_https_url(base_ + "/" + std::string(key));
    if (!url) return std::unexpected(read_error("key " + std::string(key) + " does not form a valid URL"));
    return *url;
  }

  std::expected<MaybeBytes, ZarrError> ranged(std::string_view key, net::ByteRange range) const {
    if (range.length == 0) return MaybeBytes{Bytes{}};
    TESSOR_ASSIGN_OR_RETURN(auto url, url_of(key));
    auto r = agent_->get(url, {.range = range, .body_limit = range.length + kRangeSlack, .fail_on_status = false});
    if (!r) return std::unexpected(read_error(r.error().text));
    if (r->status == 404) return MaybeBytes{};
    if (r->status != 206 && r->status != 200) {
      return std::unexpected(read_error("the http server responded with status " + std::to_string(r->status) +
                                        " for the byte range request"));
    }
    if (r->status == 200) {
      // A server that ignores Range sends the whole value: cut the range out.
      const std::uint64_t size = r->body.size();
      if (range.length > size || (!range.suffix && range.first > size - range.length)) {
        return std::unexpected(read_error("the value of " + std::string(key) + " is shorter than the byte range"));
      }
      const std::uint64_t first = range.suffix ? size - range.length : range.first;
      return MaybeBytes{Bytes(r->body.begin() + static_cast<std::ptrdiff_t>(first),
                              r->body.begin() + static_cast<std::ptrdiff_t>(first + range.length))};
    }
    if (r->body.size() != range.length) {
      return std::unexpected(read_error("the http server sent " + std::to_string(r->body.size()) +
                                        " bytes for a byte range of " + std::to_string(range.length)));
    }
    return MaybeBytes{std::move(r->body)};
  }

  std::string base_;
  std::shared_ptr<const net::Agent> agent_;
};

}  // namespace

std::expected<StorePtr, ZarrError> http_store(const std::string& base_url) {
  auto base = net::normalise_https_url(base_url);
  // The text may be shown or logged: user information (a password or a
  // token before "@") is not repeated in it.
  if (!base) return std::unexpected(store_error("base URL " + net::redact_url(base_url) + " is not valid"));
  net::AgentConfig config;
  config.total_timeout_ms = 30000;
  config.decode_gzip = false;
  return StorePtr(std::make_shared<HttpStore>(*base, std::make_shared<const net::Agent>(config)));
}

}  // namespace zarr
