// The runtime stand-in's CDS credential command for the panel's tests: a
// scratch working folder, the scenario and the environment that makes the
// stand-in importable.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json/canonical.hpp"
#include "json/value.hpp"
#include "test_support/files.hpp"

namespace tessor_tui::cds_credentials::testing {

class CdsStandIn {
 public:
  CdsStandIn() {
    const std::string stubs = test_support::source_path("tools/tessor-tui/tests/stubs").string();
    ::setenv("PYTHONPATH", stubs.c_str(), 1);
    ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    ::setenv("TESSOR_NIMBRA_SCENARIO", (dir_ / "scenario.json").c_str(), 1);
    script("{}");
  }
  ~CdsStandIn() { ::unsetenv("TESSOR_NIMBRA_SCENARIO"); }

  // The "cds_credentials" section; "record" is added.
  void script(const std::string& section) {
    auto parsed = json::parse_value(section);
    // Text that does not parse, or is not an object, counts as an empty section.
    json::Value::Object s = parsed && parsed->as_object() ? *parsed->as_object() : json::Value::Object{};
    s["record"] = record_path().string();
    json::Value::Object doc;
    doc["cds_credentials"] = json::Value(std::move(s));
    std::string text = json_text(json::Value(std::move(doc)));
    dir_.write("scenario.json", text);
  }

  // The calls the stand-in recorded, in order.
  std::vector<json::Value> calls() const {
    std::vector<json::Value> out;
    // No file yet means that no call has been recorded.
    if (!std::filesystem::exists(record_path())) return out;
    const std::string text = test_support::read_text(record_path());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // The last line may lack its line feed.
      if (end == std::string::npos) end = text.size();
      // Lines that do not parse, such as empty ones, are skipped.
      if (auto v = json::parse_value(std::string_view(text).substr(start, end - start))) out.push_back(*v);
      start = end + 1;
    }
    return out;
  }

  [[nodiscard]] std::filesystem::path folder() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path record_path() const { return dir_ / "calls.jsonl"; }
  static std::filesystem::path python() { return "/usr/bin/python3"; }

 private:
  static std::string json_text(const json::Value& v) { return json::canonical_json_text(v); }
  test_support::TempDir dir_{"tessor-cds"};
};

}  // namespace tessor_tui::cds_credentials::testing
