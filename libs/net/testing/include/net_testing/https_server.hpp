// A loopback HTTPS server for tests: a python3 http.server under ssl on
// 127.0.0.1:0 with a self-signed certificate made by `openssl req`. It serves
// the files below a root folder and scripted faults (see https_server.py).
// The server stops when the object is destroyed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace net_testing {

class HttpsServer {
 public:
  // Starts the server over `root`; `work` holds the certificate and the log.
  HttpsServer(std::filesystem::path root, std::filesystem::path work);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  [[nodiscard]] bool running() const noexcept { return pid_ > 0 && port_ > 0; }
  [[nodiscard]] int port() const noexcept { return port_; }
  // "https://127.0.0.1:PORT"
  [[nodiscard]] std::string origin() const;
  // The certificate to trust (pass as NIMBRA_HTTPS_CA_FILE or a CA file).
  [[nodiscard]] const std::filesystem::path& ca_file() const noexcept { return cert_; }
  // The request lines seen so far: "PATH RANGE" ("-" without a range).
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  std::filesystem::path work_, cert_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace net_testing
