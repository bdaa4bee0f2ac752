// The S3 stand-in over a temporary folder, shared by the listing and fault tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "net/agent.hpp"
#include "net/endpoints.hpp"
#include "net_testing/https_server.hpp"

namespace net_test {

// A stand-in over a bucket "bkt" with five objects under p/ and a few others.
struct Standin {
  std::filesystem::path dir;
  std::unique_ptr<net_testing::HttpsServer> server;
  explicit Standin(const std::string& tag, bool plain = false) {
    dir = std::filesystem::temp_directory_path() / ("tessor-s3-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    for (int i = 1; i <= 5; ++i)
      put("bkt/p/day/obj" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x'));
    put("bkt/q/other", "q");
    server = std::make_unique<net_testing::HttpsServer>(dir / "root", dir / "work", plain);
  }
  ~Standin() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;
  void put(const std::string& rel, const std::string& bytes) const {
    const auto p = dir / "root" / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  [[nodiscard]] net::AgentConfig config() const {
    net::AgentConfig c;
    if (!server->plain()) c.ca_file = server->ca_file().string();
    return c;
  }
  [[nodiscard]] net::endpoints::ObjectStore store(const std::string& faults = "") const {
    return net::endpoints::object_store_from(server->origin() + (faults.empty() ? "" : "/fault/" + faults));
  }
};

}  // namespace net_test
