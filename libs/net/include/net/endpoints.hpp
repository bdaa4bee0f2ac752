// Where the observation tools' outside services are, with the environment
// overrides that point them at loopback stand-ins in tests:
//
//   NIMBRA_OBS_S3_ENDPOINT   the object store: when set, requests go
//                            path-style to {ep}/{bucket}?list-type=2... and
//                            {ep}/{bucket}/{key} instead of virtual-hosted
//                            https://{bucket}.s3.amazonaws.com/...
//   NIMBRA_OBS_IEM_ARCHIVE   the default of the Stage IV --archive root
//   NIMBRA_OBS_OPERA_COVERAGE, NIMBRA_OBS_OPERA_OBJECTS, SKARVEL_NOMADS_HOST:
//                            names reserved for the tools that own them
//   NIMBRA_HTTPS_CA_FILE     the CA bundle (read by net::Agent)
//
// Each override is read once per process. An override is used as given,
// without trailing "/"; the agent still fetches plain http only on loopback
// hosts, so an override naming another http host fails at the first request
// with "bad uri: ...".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net::endpoints {

inline constexpr std::string_view kS3EndpointVariable = "NIMBRA_OBS_S3_ENDPOINT";
inline constexpr std::string_view kIemArchiveVariable = "NIMBRA_OBS_IEM_ARCHIVE";
inline constexpr std::string_view kOperaCoverageVariable = "NIMBRA_OBS_OPERA_COVERAGE";
inline constexpr std::string_view kOperaObjectsVariable = "NIMBRA_OBS_OPERA_OBJECTS";
inline constexpr std::string_view kNomadsHostVariable = "SKARVEL_NOMADS_HOST";
inline constexpr std::string_view kCaFileVariable = "NIMBRA_HTTPS_CA_FILE";

// The public object store's endpoint domain.
inline constexpr std::string_view kS3Domain = "s3.amazonaws.com";
// The IEM archive data root.
inline constexpr std::string_view kIemArchive = "https://mesonet.agron.iastate.edu/archive/data";

// How buckets of the object store are addressed.
struct ObjectStore {
  // The override origin (path-style), or none for the public store.
  std::optional<std::string> origin;
  std::string domain = std::string(kS3Domain);

  // "https://{bucket}.{domain}/" or "{origin}/{bucket}": the address a
  // listing query ("?list-type=2...") is appended to.
  [[nodiscard]] std::string bucket_url(std::string_view bucket) const;
  // "https://{bucket}.{domain}/{key}" or "{origin}/{bucket}/{key}", the key
  // exactly as listed (no percent-encoding).
  [[nodiscard]] std::string object_url(std::string_view bucket, std::string_view key) const;
};

// The object store of this process (NIMBRA_OBS_S3_ENDPOINT, read once).
const ObjectStore& object_store();
// The store an override value describes (empty or none: the public store).
ObjectStore object_store_from(std::optional<std::string_view> override_value);

// An override variable's value without trailing "/", or none when it is
// unset or empty. Not cached: the tools read it once where they need it.
std::optional<std::string> override_value(std::string_view variable);

// The IEM archive root: NIMBRA_OBS_IEM_ARCHIVE, else kIemArchive.
std::string iem_archive();

}  // namespace net::endpoints
