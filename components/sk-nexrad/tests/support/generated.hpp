// Volumes made at test time by the committed generator (make_level2.py):
// one generator run builds every volume of a manifest, with the layout it
// wrote (stream length, radial and block offsets, LDM block offsets).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "test_support/files.hpp"

namespace sk_nexrad_test {

struct VolumeLayout {
  std::uint64_t stream_bytes = 0;
  std::vector<std::uint64_t> radials;              // each record's offset in the stream
  std::vector<std::vector<std::uint64_t>> blocks;  // each record's block offsets, pointer order
  std::vector<std::array<std::uint64_t, 2>> ldm;   // each LDM block's data offset and length
};

inline const json::Record<VolumeLayout>& json_record(json::Tag<VolumeLayout>) {
  using L = VolumeLayout;
  static const json::Record<L> r{"VolumeLayout",
                                 {json::field("stream_bytes", &L::stream_bytes), json::field("radials", &L::radials),
                                  json::field("blocks", &L::blocks), json::field("ldm", &L::ldm)}};
  return r;
}

inline std::string generator_path() {
  return test_support::source_path("components/sk-nexrad/tests/data/make_level2.py").string();
}

class GeneratedVolumes {
 public:
  // manifest: a JSON object {name: overrides}.
  explicit GeneratedVolumes(const std::string& manifest) : dir_("sk-nexrad-gen") {
    const auto spec = dir_.write("manifest.json", manifest);
    const auto out = dir_ / "volumes";
    const auto r = test_support::run_command("/usr/bin/python3 " + generator_path() + " build " + spec.string() + " " +
                                             out.string() + " 2>&1");
    status_ = r.status;
    log_ = r.out;
  }
  [[nodiscard]] bool ok() const { return status_ == 0; }
  [[nodiscard]] const std::string& log() const { return log_; }
  [[nodiscard]] std::filesystem::path path(const std::string& name) const { return dir_ / ("volumes/" + name); }
  [[nodiscard]] std::vector<std::byte> bytes(const std::string& name) const {
    return test_support::read_bytes(path(name));
  }
  [[nodiscard]] VolumeLayout layout(const std::string& name) const {
    const std::string text = test_support::read_text(path(name + ".layout.json"));
    auto l = json::from_text<VolumeLayout>(text);
    return l ? *l : VolumeLayout{};
  }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
  int status_ = -1;
  std::string log_;
};

}  // namespace sk_nexrad_test
