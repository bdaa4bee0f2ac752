// The same stores over loopback HTTPS, and the server's faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "net_testing/https_server.hpp"
#include "zarr/array.hpp"
#include "zarr_test_util.hpp"

namespace fs = std::filesystem;

namespace {

// Serves the test data's stores folder over HTTPS and checks that arrays read through the server
// equal the same arrays read from disk; a second test asks for paths where the server misbehaves
// and compares the error texts. Each test holds one Served for its whole length, because the
// server's address and the CA file variable exist only while it lives. read_all_https takes an
// array through store, metadata and box read, and hands back the first error it meets, so a test
// sees the text of the step that failed.
struct Served {
  fs::path work;
  std::unique_ptr<net_testing::HttpsServer> server;
  Served() {
    // The process id keeps test processes that run side by side apart; two Served objects alive in
    // one process would share this folder.
    work = fs::temp_directory_path() / ("zarr-https-" + std::to_string(::getpid()));
    fs::remove_all(work);
    server = std::make_unique<net_testing::HttpsServer>(zarr_test::data_dir() / "stores", work);
    ::setenv("NIMBRA_HTTPS_CA_FILE", server->ca_file().c_str(), 1);
  }
  ~Served() {
    // The server goes first, so that it no longer exists when the folder it was given is removed.
    server.reset();
    ::unsetenv("NIMBRA_HTTPS_CA_FILE");
    fs::remove_all(work);
  }
};

std::expected<zarr::Bytes, zarr::ZarrError> read_all_https(const std::string& base, const std::string& node) {
  auto store = zarr::http_store(base);
  if (!store) return std::unexpected(store.error());
  auto a = zarr::open_array(*store, node);
  if (!a) return std::unexpected(a.error());
  std::vector<zarr::Range> r;
  // One range per axis from 0 to the extent, so a shape of [4,6] gives {0,4} and {0,6}, the whole
  // array.
  for (auto e : a->meta.shape) r.push_back({0, e});
  return zarr::read_box(*a, r, a->meta.data_type.type);
}

}  // namespace

TEST(ZarrHttps, StoresReadAsFromTheFolder) {
  Served s;
  ASSERT_TRUE(s.server->running());
  for (const auto& [store, node] :
       std::vector<std::pair<std::string, std::string>>{{"v2.zarr", "/codec_blosc_lz4_shuffle"},
                                                        {"v2.zarr", "/sparse"},
                                                        {"v2.zarr", "/codec_bz2"},
                                                        {"v3.zarr", "/sharded_end"},
                                                        {"v3.zarr", "/sharded_start"},
                                                        {"v3.zarr", "/zstd_crc"}}) {
    SCOPED_TRACE(store + node);
    auto remote = read_all_https(s.server->origin() + "/files/" + store, node);
    ASSERT_TRUE(remote) << remote.error().message();
    auto local_array = zarr::open_array(zarr::local_store(zarr_test::store_dir(store)), node).value();
    std::vector<zarr::Range> r;
    for (auto e : local_array.meta.shape) r.push_back({0, e});
    EXPECT_EQ(*remote, zarr::read_box(local_array, r, local_array.meta.data_type.type).value());
  }
  // The base ends in a slash on purpose. Joined with the root node's key it must give a path with
  // two slashes, which the loop below looks for among the requests the server recorded.
  auto g = zarr::open_group(zarr::http_store(s.server->origin() + "/files/v2.zarr/").value(), "/");
  ASSERT_TRUE(g);
  bool doubled = false;
  for (const auto& line : s.server->requests()) doubled = doubled || line.starts_with("/files/v2.zarr//zarr.json");
  EXPECT_TRUE(doubled);
}

TEST(ZarrHttps, FaultsAndTheirTexts) {
  Served s;
  ASSERT_TRUE(s.server->running());
  const std::string o = s.server->origin();
  EXPECT_EQ(zarr::http_store("https://").error().message(), "base URL https:// is not valid");
  EXPECT_EQ(zarr::http_store("https://").error().kind, zarr::ZarrErrorKind::Store);
  // The user part of the URL must come out masked, so that a password never reaches an error
  // message.
  EXPECT_EQ(zarr::http_store("https://user:hunter2@").error().message(), "base URL https://***@ is not valid");
  EXPECT_EQ(zarr::open_group(zarr::http_store(o + "/files/none.zarr").value(), "/").error().message(),
            "group metadata is missing");
  // Unlike the absent store above, a 500 must surface as a failure and not pass for missing
  // metadata.
  EXPECT_EQ(zarr::open_group(zarr::http_store(o + "/status/500/v2.zarr").value(), "/").error().message(),
            "http unexpected status code: 500");
  // The expected text names a chunk, so the array's metadata has opened by then and the fault is
  // met only when the sharded chunk is read by byte range.
  auto ranged = read_all_https(o + "/range416/v3.zarr", "/sharded_end");
  ASSERT_FALSE(ranged);
  EXPECT_EQ(ranged.error().message(),
            "chunk sharded_end/c/0/0/0: the http server responded with status 416 for the byte range request");
  // A server that answers a byte range with other bytes of the value.
  auto moved = read_all_https(o + "/misrange/v3.zarr", "/sharded_end");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().message().starts_with(
      "chunk sharded_end/c/0/0/0: protocol: the partial answer's Content-Range \"bytes 0-"))
      << moved.error().message();
  auto over = read_all_https(o + "/oversize/v3.zarr", "/sharded_start");
  ASSERT_FALSE(over);  // the metadata document already carries 64 stray bytes
  auto cut = read_all_https(o + "/truncate/v2.zarr", "/codec_zstd");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with("io: ")) << cut.error().message();
}
