// A loopback HTTPS server over a temporary folder, shared by the agent tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "net/agent.hpp"
#include "net_testing/https_server.hpp"

namespace net_test {

// The process id in the folder name keeps test programs running at once apart. Within one process,
// fixtures alive together need different tags, since the constructor first wipes its folder.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<net_testing::HttpsServer> server;
  explicit Fixture(const std::string& tag = "net-agent") {
    dir = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "root");
    // The temporary stream closes at the end of the statement, so all 16 bytes are written before
    // the server starts.
    std::ofstream(dir / "root" / "hello.txt", std::ios::binary) << "0123456789abcdef";
    server = std::make_unique<net_testing::HttpsServer>(dir / "root", dir / "work");
  }
  ~Fixture() {
    // The server must stop before its root and log folders are deleted.
    server.reset();
    std::filesystem::remove_all(dir);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  [[nodiscard]] net::AgentConfig config() const {
    net::AgentConfig c;
    c.ca_file = server->ca_file().string();
    return c;
  }
  [[nodiscard]] std::string url(const std::string& path) const { return server->origin() + path; }
};

// The explicit length keeps zero bytes in the body.
inline std::string text(const net::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

}  // namespace net_test
