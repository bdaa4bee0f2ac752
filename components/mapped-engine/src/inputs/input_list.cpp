// The input list and the input digests.
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "mapped_engine/common/digests.hpp"
#include "base/text/utf8.hpp"
#include "mapped_engine/inputs/request.hpp"
#include "mapped_engine/mapping/mapping.hpp"
#include "mapped_engine/common/pool.hpp"

namespace mapped_engine {

namespace {

// Reads the list of input paths and computes the digest of each file it names. read_input_list
// yields paths that are non-blank, distinct and regular files at the time of the check, in list
// order. digest_inputs_by_path then hashes them through the pool and collects the results in a map
// keyed by the path exactly as listed, which later lookups must use unchanged.
bool is_blank_line(std::string_view line) {
  for (const char32_t cp : base::utf8::decode(line)) {
    if (!base::utf8::is_unicode_space(cp)) return false;
  }
  return true;
}

// stat follows symbolic links, so a link to a regular file passes, while a directory, a pipe or a
// dangling link does not.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// An error is reported as size 0, so a caller cannot tell an unreadable file from an empty one.
std::uint64_t input_file_size(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

Outcome<std::vector<std::string>> read_input_list(const std::string& path) {
  auto text = read_file_text(path, kDocumentByteBound);
  // Invalid UTF-8 is turned into the error state of text, so it shares the refusal below with a
  // failed read.
  if (text && !base::utf8::is_valid(*text)) {
    const auto e = base::utf8::first_error(*text);
    text = std::unexpected(e.value_or("stream did not contain valid UTF-8"));
  }
  if (!text)
    return std::unexpected(refuse(RefusalClass::MissingInput, "cannot read input list " + path + ": " + text.error()));
  std::vector<std::string> kept;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // A carriage return is dropped only as part of a CRLF ending, so "a\r\nb" gives "a" and "b",
    // while one at the end of an unterminated last line stays. Other white space around a path is
    // kept as part of the name.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank_line(line)) kept.emplace_back(line);
  }
  if (kept.empty())
    return std::unexpected(refuse(RefusalClass::MissingInput, "input list " + path + " names no files"));
  // The set only detects repeats; kept preserves the order. Spelling is compared, so "a" and "./a"
  // count as different paths.
  std::set<std::string> seen;
  for (const auto& line : kept) {
    if (!seen.insert(line).second)
      return std::unexpected(refuse(RefusalClass::Usage, "mapped source input list contains duplicates: " + line));
  }
  // A second pass, so that a duplicate is reported ahead of a missing file wherever the two stand
  // in the list.
  for (const auto& line : kept) {
    if (!is_regular_file(line))
      return std::unexpected(refuse(RefusalClass::MissingInput, "no such input file: " + line));
  }
  return kept;
}

// The path travels with its digest, so results can be put in a map without relying on their order.
Outcome<std::pair<std::string, std::string>> digest_input_file(const std::string& path) {
  auto hex = file_sha256_hex(path);
  if (!hex) return std::unexpected(refuse(RefusalClass::MissingInput, "cannot hash " + path + ": " + hex.error()));
  return std::pair{path, std::move(*hex)};
}

std::vector<Outcome<std::pair<std::string, std::string>>> digest_input_files(const std::vector<std::string>& paths) {
  using R = Outcome<std::pair<std::string, std::string>>;
  return engine_pool_map<R>(paths.size(), [&](std::size_t i) { return digest_input_file(paths[i]); });
}

// One failed file fails the whole call; with several failures, the first in the result list is
// reported.
Outcome<InputDigests> digest_inputs_by_path(const std::vector<std::string>& paths) {
  auto results = digest_input_files(paths);
  InputDigests out;
  for (auto& r : results) {
    if (!r) return std::unexpected(std::move(r.error()));
    out.insert_or_assign(std::move(r->first), std::move(r->second));
  }
  return out;
}

}  // namespace mapped_engine
