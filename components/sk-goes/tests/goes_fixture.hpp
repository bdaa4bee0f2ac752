// Shared by the sk_goes tests: the netCDF4-written granules of sk-sat's
// fixtures, packs built from them, and pack bytes with new metadata.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/container.hpp"
#include "sk_goes/main/build.hpp"
#include "sk_goes/main/options.hpp"
#include "test_support/files.hpp"

namespace goes_test {

inline const std::string kScan = "_G19_s20262161801171_e20262161803544_c20262161804337.nc";

// A granule fixture: product "CODC", "CPSC", "ACTPC", "ACHAC" or "CTPC",
// optionally from one of the variant folders.
inline std::string granule(const std::string& product, const std::string& folder = "") {
  const std::string name = "OR_ABI-L2-" + product + "-M6" + kScan;
  return test_support::source_path("components/sk-sat/tests/data/" + (folder.empty() ? name : folder + "/" + name))
      .string();
}

inline sk_goes::GoesToolOptions trio(const std::filesystem::path& out) {
  sk_goes::GoesToolOptions o;
  o.cod = granule("CODC");
  o.cps = granule("CPSC");
  o.actp = granule("ACTPC");
  o.out = out.string();
  return o;
}

inline sk_goes::GoesToolOptions tops(const std::filesystem::path& out) {
  sk_goes::GoesToolOptions o;
  o.acha = granule("ACHAC");
  o.ctp = granule("CTPC");
  o.out = out.string();
  return o;
}

inline std::string text_of(const std::vector<std::byte>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The pack's metadata text.
inline std::string metadata_of(const std::vector<std::byte>& file) {
  auto v = pack::parse_pack(file, pack::kGoesMagic);
  return v ? std::string(reinterpret_cast<const char*>(v->metadata.data()), v->metadata.size()) : std::string();
}

// The same pack with other metadata (and, when given, another payload).
inline std::vector<std::byte> with_metadata(const std::vector<std::byte>& file, const std::string& meta,
                                            const std::vector<std::byte>* payload = nullptr) {
  auto v = pack::parse_pack(file, pack::kGoesMagic);
  std::vector<std::byte> p = payload ? *payload : std::vector<std::byte>(v->payload.begin(), v->payload.end());
  return *pack::encode_pack(pack::kGoesMagic, std::as_bytes(std::span(meta.data(), meta.size())), p);
}

// Replaces the first occurrence of `from` (which must be there).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) return "<" + from + " not found>";
  return text.replace(at, from.size(), to);
}

}  // namespace goes_test
