/*
 * Builds bucket and object URLs in two forms, with the bucket as a path segment under an override
 * origin or as a host label before the domain, and reads the overrides from the environment.
 */
#include "net/endpoints.hpp"

#include <cstdlib>

namespace net::endpoints {

std::string ObjectStore::bucket_url(std::string_view bucket) const {
  if (origin) return *origin + "/" + std::string(bucket);
  return "https://" + std::string(bucket) + "." + domain + "/";
}

std::string ObjectStore::object_url(std::string_view bucket, std::string_view key) const {
  if (origin) return *origin + "/" + std::string(bucket) + "/" + std::string(key);
  return "https://" + std::string(bucket) + "." + domain + "/" + std::string(key);
}

std::optional<std::string> override_value(std::string_view variable) {
  const char* v = std::getenv(std::string(variable).c_str());
  if (!v || !*v) return std::nullopt;
  std::string s = v;
  while (!s.empty() && s.back() == '/') s.pop_back();
  // A value of slashes alone, such as "//", strips down to nothing and counts as unset.
  if (s.empty()) return std::nullopt;
  return s;
}

ObjectStore object_store_from(std::optional<std::string_view> value) {
  ObjectStore s;
  if (value && !value->empty()) {
    std::string origin(*value);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    if (!origin.empty()) s.origin = origin;
  }
  return s;
}

const ObjectStore& object_store() {
  // The variable is read on the first call only, so a later change to the environment does not
  // reach this store.
  static const ObjectStore store = object_store_from(override_value(kS3EndpointVariable));
  return store;
}

std::string iem_archive() { return override_value(kIemArchiveVariable).value_or(std::string(kIemArchive)); }

}  // namespace net::endpoints
