/*
 * Proves that an observation pack on disk is whole and describes itself correctly. prove_obs_pack
 * maps the file and hands its bytes to prove_obs_pack_bytes, which parses the container and its
 * JSON metadata, compares the payload digest, and then has the caller's read_index and
 * prove_arrays check the array index against the payload size. The first failure ends the proof
 * with its own message. Success gives a record that serialize_pack_verify_record turns into JSON.
 */
#include "sk_obs/pack_verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/text/debug_quote.hpp"
#include "base/result.hpp"
#include "base/fs.hpp"
#include "base/hash/sha256.hpp"
#include "pack/container.hpp"
#include "sk_obs/common.hpp"

namespace sk_obs {
namespace {

ObsError refused(std::string text) { return obs_error(ObsErrorKind::Input, std::move(text)); }

}  // namespace

// Returns the object without a line feed; verify_obs_pack adds it.
std::string serialize_pack_verify_record(const PackVerifyRecord& r) {
  json::Writer w = record_writer();
  w.begin_object();
  w.key("schema");
  w.string(r.schema);
  w.key("status");
  w.string(r.status);
  w.key("path");
  w.string(r.path);
  w.key("pack_schema");
  w.string(r.pack_schema);
  w.key("bytes");
  w.u64(r.bytes);
  w.key("payload_bytes");
  w.u64(r.payload_bytes);
  w.key("content_sha256");
  w.string(r.content_sha256);
  w.key("arrays");
  w.u64(r.arrays);
  w.end_object();
  return w.take();
}

// Turns the plain error string of the pack library into an Input error, so callers see one error
// type.
std::expected<void, ObsError> check_array_entries(const pack::ArrayIndex& index, std::uint64_t payload_len) {
  auto r = pack::check_array_entries(index, payload_len);
  if (!r) return std::unexpected(refused(std::move(r.error())));
  return {};
}

// The qualified name keeps argument-dependent lookup from bringing in the pack library's function
// of the same name.
std::expected<void, ObsError> check_pack_arrays(const pack::ArrayIndex& index, std::uint64_t payload_len) {
  return sk_obs::check_array_entries(index, payload_len);
}

// Works on bytes already in memory. The digest is taken over the payload alone and compared before
// the index is read, so a damaged payload is reported as such and not as an array error.
std::expected<PackVerifyRecord, ObsError> prove_obs_pack_bytes(const std::string& path, std::span<const std::byte> file,
                                                               std::string_view record_schema,
                                                               const PackIndexReader& read_index,
                                                               const pack::PackWords& words,
                                                               ArrayIndexProof prove_arrays) {
  auto view = pack::parse_pack(file, pack::kObsMagic);
  if (!view) return std::unexpected(refused(pack::header_error_text(view.error(), words)));
  auto meta =
      json::parse_value(std::string_view(reinterpret_cast<const char*>(view->metadata.data()), view->metadata.size()));
  if (!meta) return std::unexpected(refused(meta.error().message()));
  // An absent key and a value that is not a string are refused alike.
  const json::Value* schema = meta->find("schema");
  if (!schema || !schema->as_string()) return std::unexpected(refused("observation pack metadata carries no schema"));
  const std::string computed = base::sha256::hex(view->payload);
  const json::Value* stored = meta->find("content_sha256");
  if (!stored || !stored->as_string())
    return std::unexpected(refused("observation pack metadata carries no content_sha256"));
  // Compared as text, so the stored digest must match in letter case too.
  if (*stored->as_string() != computed) {
    return std::unexpected(refused("observation pack payload digest mismatch: metadata says " +
                                   base::debug_escape(*stored->as_string()) + ", bytes hash to " + computed));
  }
  auto index = read_index(*schema->as_string(), *meta);
  if (!index) return std::unexpected(std::move(index.error()));
  if (auto c = prove_arrays(*index, view->payload.size()); !c) return std::unexpected(std::move(c.error()));
  return PackVerifyRecord{std::string(record_schema), "PASS",   path,         *schema->as_string(), file.size(),
                          view->payload.size(),       computed, index->size()};
}

std::expected<PackVerifyRecord, ObsError> prove_obs_pack(const std::string& path, std::string_view record_schema,
                                                         const PackIndexReader& read_index,
                                                         const pack::PackWords& words, ArrayIndexProof prove_arrays) {
  const auto cannot_read = [&](int code) {
    return std::unexpected(refused("cannot read " + path + ": " + base::fs::os_error_text(code)));
  };
  struct stat st {};
  // Done before the open so that a directory gets the system's own "is a directory" reason.
  if (::stat(path.c_str(), &st) != 0) return cannot_read(errno);
  if (S_ISDIR(st.st_mode)) return cannot_read(EISDIR);
  auto mapped = base::fs::MappedFile::open(path);
  if (!mapped) return cannot_read(mapped.error().code);
  // The parsed views point into the mapping, which lives until this returns; the record holds its
  // own strings and can outlive it.
  return prove_obs_pack_bytes(path, mapped->bytes(), record_schema, read_index, words, prove_arrays);
}

}  // namespace sk_obs
