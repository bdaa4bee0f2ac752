// Report rows, message labels and keyed lookups, one element at a time.
#include "mapped_engine/frames/report_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "json/writer.hpp"

namespace mapped_engine {

namespace {

// Builds small JSON rows for input files and resolves planned inputs to their results. The lookups
// expect their key to be present: a path without a digest or an input that was not materialized
// ends the program here, as it means an earlier step was left out.
[[noreturn]] void lookup_broken(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

const std::string& digest_of(const std::string& path, const InputDigests& digests) {
  const auto it = digests.find(path);
  if (it == digests.end()) lookup_broken("every input has its digest");
  return it->second;
}

}  // namespace

json::Value input_evidence_row(const std::string& path, const InputDigests& digests) {
  return json::Value::Object{{"bytes", input_file_size(path)}, {"path", path}, {"sha256", digest_of(path, digests)}};
}

json::Value input_digest_row(const std::string& path, const InputDigests& digests) {
  return json::Value::Object{{"path", path}, {"sha256", digest_of(path, digests)}};
}

std::string valid_time_text(const ValidTimeKey& key) { return format_utc_timestamp(key.valid_time); }

// The pointer refers to the element inside results, so it lasts only until that index is erased.
// Run the input's own entry before asking for it.
std::pair<std::string, const FrameField*> planned_field_ref(const PlannedInput& input,
                                                            const std::map<std::size_t, FrameField>& results) {
  const auto it = results.find(input.index);
  if (it == results.end()) lookup_broken("planned inputs are materialized first");
  return {input.name, &it->second};
}

}  // namespace mapped_engine
