// A loopback HTTPS server for tests: a python3 http.server under ssl on
// 127.0.0.1:0 with a self-signed certificate made by `openssl req`
// (subjectAltName DNS:localhost and IP:127.0.0.1), or plain HTTP. It serves
// the files below a root folder, scripted faults, and the folders below the
// root as S3 buckets with fault switches (see https_server.py and
// s3_standin.py). The server stops when the object is destroyed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace net_testing {

class HttpsServer {
 public:
  // Starts the server over `root`; `work` holds the certificate and the log.
  // With `plain` it speaks plain HTTP.
  HttpsServer(std::filesystem::path root, std::filesystem::path work, bool plain = false);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  [[nodiscard]] bool running() const noexcept { return pid_ > 0 && port_ > 0; }
  [[nodiscard]] int port() const noexcept { return port_; }
  // "https://127.0.0.1:PORT" ("http://..." when plain)
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] bool plain() const noexcept { return plain_; }
  // The certificate to trust (pass as NIMBRA_HTTPS_CA_FILE or a CA file).
  [[nodiscard]] const std::filesystem::path& ca_file() const noexcept { return cert_; }
  // The request lines seen so far: "PATH RANGE" ("-" without a range).
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  std::filesystem::path work_, cert_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool plain_ = false;
};

}  // namespace net_testing
