// Field tables, readers and the pretty writer of the process documents.
#include "sk_reruraro/requests/process_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/text/utf8.hpp"
#include "json/writer.hpp"
#include "sk_store/run_lock.hpp"

namespace sk_reruraro {

namespace {

// [nx, ny]: exactly two machine-word sizes.
std::expected<void, json::Error> read_shape(json::Reader& r, ProcessedFrame& out) {
  constexpr std::string_view kExpect = "an array of length 2";
  TESSOR_TRY(r.begin_array(kExpect));
  bool first = true;
  for (std::size_t i = 0; i < 2; ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto more, r.next_element(first));
    // An array that ends early is reported with the count read so far: [5] stops at i = 1 with
    // "invalid length 1".
    if (!more) {
      r.close_peeked();
      return std::unexpected(r.error("invalid length " + std::to_string(i) + ", expected an array of length 2"));
    }
    TESSOR_ASSIGN_OR_RETURN(auto v, r.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "usize"));
    out.shape[i] = v;
  }
  return json::detail::end_fixed_array(r, 2);
}

// The counterpart of read_shape: both must keep the same order, since the two sizes carry no names
// in the document.
void write_shape(json::Writer& w, const ProcessedFrame& f) {
  w.begin_array();
  w.u64(f.shape[0]);
  w.u64(f.shape[1]);
  w.end_array();
}

// A list member that is left out of the written document when empty.
template <class R, class T>
json::Field<R> omitted_when_empty(std::string name, std::vector<T> R::*member) {
  // Presence::Default lets the key be missing on reading, which a document written with an empty
  // list needs in order to be read back.
  json::Field<R> f = json::field(std::move(name), member, json::Presence::Default);
  // The member pointer is captured by value because the field lives on in a static record table
  // after this call returns.
  f.is_none = [member](const R& v) { return (v.*member).empty(); };
  f.none_rule = json::NoneRule::OmitIfNone;
  return f;
}

// A record member read by one of the named readers below.
template <class R, class M>
json::Field<R> read_by(json::Field<R> f, M R::*member, std::expected<M, json::Error> (*reader)(json::Reader&)) {
  // Replaces just the reading half of the field; name, presence and writing stay as json::field
  // set them up. Both captures are copies, as the closure outlives this call.
  f.read = [member, reader](json::Reader& r, R& out) -> std::expected<void, json::Error> {
    TESSOR_ASSIGN_OR_RETURN(out.*member, reader(r));
    return {};
  };
  return f;
}

// The one place where a JSON error becomes the plain text that the parse functions return, so
// requests, results and frames report errors alike.
std::string document_error(const json::Error& e) { return e.message(); }

// Requests and results share this path from bytes to record. A frame goes through its own named
// reader in parse_processed_frame instead.
template <class T>
std::expected<T, std::string> parse_whole(std::string_view bytes) {
  auto v = json::from_text<T>(bytes);
  if (!v) return std::unexpected(document_error(v.error()));
  return std::move(*v);
}

// Reads through the descriptor that open_regular_file has already checked, so the type check and
// the bytes belong to the same file even if the path is replaced in between.
std::expected<std::string, std::string> read_document_file(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto fd, open_regular_file(path));
  std::string out;
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal that interrupts the read before any byte arrives is no failure, so the same read
      // is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(base::fs::os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
    // The cap is tested on the bytes really read, not on a size asked for beforehand, so a file
    // that grows meanwhile is stopped too. A document of exactly the cap passes, and the text
    // exceeds the cap by at most one buffer of 65536 bytes before the refusal.
    if (out.size() > PROCESS_DOCUMENT_CAP)
      return std::unexpected(base::fs::display_path(path) + " is larger than " + std::to_string(PROCESS_DOCUMENT_CAP) +
                             " bytes");
  }
  return out;
}

// A POSIX path may hold any bytes except NUL, while JSON text has to be valid UTF-8, so paths are
// tested before they go into a document.
bool path_is_utf8(const std::filesystem::path& p) { return base::utf8::is_valid(p.native()); }

// Used by both pretty_json overloads, so a frame meets the same rule alone as inside a result.
bool frame_paths_utf8(const ProcessedFrame& f) { return path_is_utf8(f.store_root) && path_is_utf8(f.hour_path); }

constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

// Creates missing parent folders first, then passes the complete text to the atomic write in a
// single call. Failures of either step come back as text.
std::expected<void, std::string> publish(const std::filesystem::path& path, const std::string& text) {
  auto parent = path.parent_path();
  // A bare file name such as "out.json" has an empty parent, and then there is no folder to
  // create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  }
  auto w = sk_store::atomic_write_bytes(path, std::as_bytes(std::span(text.data(), text.size())));
  if (!w) return std::unexpected(w.error().message());
  return {};
}

}  // namespace

// Opens first and checks afterwards, on the descriptor rather than the path, so what was checked
// is what the caller reads. On success the caller owns a descriptor in blocking mode.
std::expected<base::fs::Fd, std::string> open_regular_file(const std::filesystem::path& path) {
  int fd;
  do {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
    // could refuse it. O_CLOEXEC keeps the descriptor out of programs started later.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(base::fs::os_error_text(errno));
  // Ownership is taken before the first check, so the early returns below need no close of their
  // own.
  base::fs::Fd owned(fd);
  struct stat st {};
  if (::fstat(owned.get(), &st) != 0) return std::unexpected(base::fs::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::fs::display_path(path) + " is not a regular file");
  // The non-blocking mode was needed just for the open. Reading the flags first and clearing a
  // single bit keeps the other status flags as they were.
  const int flags = ::fcntl(owned.get(), F_GETFL);
  if (flags < 0 || ::fcntl(owned.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(base::fs::os_error_text(errno));
  return owned;
}

// The table is built on the first call and shared by reference afterwards. Unknown keys are
// refused, so a misspelt optional key such as "heavy_ecap" gives an error instead of silently
// leaving heavy_ecape at false. lead_seconds, profile, heavy_ecape and products may be missing;
// validate_request later decides which combinations are allowed.
const json::Record<ProcessRequest>& json_record(json::Tag<ProcessRequest>) {
  using F = ProcessRequest;
  static const json::Record<F> r{"ProcessRequest",
                                 {
                                     json::field("schema", &F::schema),
                                     json::field("path", &F::path),
                                     json::field("source_sha256", &F::source_sha256),
                                     json::field("case_id", &F::case_id),
                                     json::field("domain", &F::domain),
                                     json::field("valid_utc", &F::valid_utc),
                                     json::field("store_root", &F::store_root),
                                     json::field("lead_seconds", &F::lead_seconds, json::Presence::Default),
                                     json::field("heavy_ecape", &F::heavy_ecape, false),
                                     json::field("profile", &F::profile, json::Presence::Default),
                                     json::field("products", &F::products, std::vector<std::string>{}),
                                 },
                                 // A request is one object, never the array of its values.
                                 json::RecordOptions{.deny_unknown = true, .positional = false}};
  return r;
}

// Names what a frame was made from. process fills these values, and serve_cached compares them
// with those stored in a cached result, so a change here also affects bundles already on disk.
const json::Record<FrameIdentity>& json_record(json::Tag<FrameIdentity>) {
  using F = FrameIdentity;
  static const json::Record<F> r{"FrameIdentity",
                                 {
                                     json::field("case_id", &F::case_id),
                                     json::field("source", &F::source),
                                     json::field("model", &F::model),
                                     json::field("member", &F::member),
                                     json::field("valid_unix", &F::valid_unix),
                                     json::field("lead_seconds", &F::lead_seconds),
                                     json::field("source_sha256", &F::source_sha256),
                                 }};
  return r;
}

// Serves two documents: the receipt that stands alone beside the store, and the frame inside a
// ProcessResult. A changed field therefore changes both. The shape has its own reader and writer
// because it is stored as a bare pair of sizes.
const json::Record<ProcessedFrame>& json_record(json::Tag<ProcessedFrame>) {
  using F = ProcessedFrame;
  static const json::Record<F> r{
      "ProcessedFrame",
      {
          json::field("schema", &F::schema),
          json::field("id", &F::id),
          read_by(json::field("identity", &F::identity), &F::identity, deserialize_frame_identity),
          json::field("store_root", &F::store_root),
          json::field("model_slug", &F::model_slug),
          json::field("run_slug", &F::run_slug),
          json::field("storage_slot", &F::storage_slot),
          json::field("hour_path", &F::hour_path),
          json::field("grid_sha256", &F::grid_sha256),
          json::field_with<F>("shape", json::Presence::Required, read_shape, write_shape),
          json::field("variables", &F::variables),
          json::field("levels_hpa", &F::levels_hpa),
          json::field("sks_sha256", &F::sks_sha256),
          json::field("sks_bytes", &F::sks_bytes),
          json::field("processing_ms", &F::processing_ms),
      }};
  return r;
}

// One entry for a file of the bundle. process makes these for the hour file, the grid, the
// manifest and the receipt, in that order.
const json::Record<BundleFile>& json_record(json::Tag<BundleFile>) {
  using F = BundleFile;
  static const json::Record<F> r{"BundleFile",
                                 {
                                     json::field("path", &F::path),
                                     json::field("sha256", &F::sha256),
                                     json::field("bytes", &F::bytes),
                                 }};
  return r;
}

// process fills these entries for viewer requests alone, from the frame and the finished file
// list.
const json::Record<StoreMember>& json_record(json::Tag<StoreMember>) {
  using F = StoreMember;
  static const json::Record<F> r{"StoreMember",
                                 {
                                     json::field("key", &F::key),
                                     json::field("relative_path", &F::relative_path),
                                     json::field("path", &F::path),
                                     json::field("kind", &F::kind),
                                     json::field("bytes", &F::bytes),
                                     json::field("sha256", &F::sha256),
                                     json::field("grid_sha256", &F::grid_sha256),
                                 }};
  return r;
}

// Tells for one product whether it is available, along with its source fields and the reasons for
// what is missing.
const json::Record<ProductAvailability>& json_record(json::Tag<ProductAvailability>) {
  using F = ProductAvailability;
  static const json::Record<F> r{"ProductAvailability",
                                 {
                                     json::field("slug", &F::slug),
                                     json::field("available", &F::available),
                                     json::field("source_fields", &F::source_fields),
                                     json::field("missing_reasons", &F::missing_reasons),
                                 }};
  return r;
}

// profile, initialization_unix, products and members are set just for viewer requests. They are
// dropped from the written text when unset or empty, and accepted as missing on reading, so a
// full-store result carries none of these keys and still parses.
const json::Record<ProcessResult>& json_record(json::Tag<ProcessResult>) {
  using F = ProcessResult;
  static const json::Record<F> r{
      "ProcessResult",
      {
          json::field("schema", &F::schema),
          read_by(json::field("frame", &F::frame), &F::frame, deserialize_processed_frame),
          json::field("domain", &F::domain),
          json::field("grid_path", &F::grid_path),
          json::field("run_json_path", &F::run_json_path),
          json::field("receipt_path", &F::receipt_path),
          json::field("cache_hit", &F::cache_hit),
          json::field("notes", &F::notes),
          read_by(json::field("files", &F::files), &F::files, deserialize_bundle_files),
          json::field("profile", &F::profile, json::Presence::Default).omit_if_none(),
          json::field("initialization_unix", &F::initialization_unix, json::Presence::Default).omit_if_none(),
          read_by(omitted_when_empty("products", &F::products), &F::products, deserialize_product_availabilities),
          read_by(omitted_when_empty("members", &F::members), &F::members, deserialize_store_members),
      },
      // A result document is one object; only the records inside it may
      // take their array form.
      json::RecordOptions{.positional = false}};
  return r;
}

std::expected<ProcessRequest, std::string> parse_process_request(std::string_view bytes) {
  return parse_whole<ProcessRequest>(bytes);
}
std::expected<ProcessResult, std::string> parse_process_result(std::string_view bytes) {
  return parse_whole<ProcessResult>(bytes);
}
// Uses the same named reader as the frame field of ProcessResult, so a receipt and an embedded
// frame are decoded by one piece of code.
std::expected<ProcessedFrame, std::string> parse_processed_frame(std::string_view bytes) {
  auto v = json::read_document(bytes, deserialize_processed_frame);
  if (!v) return std::unexpected(document_error(v.error()));
  return std::move(*v);
}

// This and the next four functions share the plain signature that read_by expects of a reader,
// which lets the record tables refer to them by name.
std::expected<ProcessedFrame, json::Error> deserialize_processed_frame(json::Reader& r) {
  return json::read<ProcessedFrame>(r);
}
std::expected<FrameIdentity, json::Error> deserialize_frame_identity(json::Reader& r) {
  return json::read<FrameIdentity>(r);
}
std::expected<std::vector<BundleFile>, json::Error> deserialize_bundle_files(json::Reader& r) {
  return json::read<std::vector<BundleFile>>(r);
}
std::expected<std::vector<StoreMember>, json::Error> deserialize_store_members(json::Reader& r) {
  return json::read<std::vector<StoreMember>>(r);
}
std::expected<std::vector<ProductAvailability>, json::Error> deserialize_product_availabilities(json::Reader& r) {
  return json::read<std::vector<ProductAvailability>>(r);
}

// The caller gets one kind of error for every stage: a file that can't be opened, is not a regular
// file or is too large, and text that does not parse, all arrive as a string.
std::expected<ProcessRequest, std::string> read_process_request(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto text, read_document_file(path));
  return parse_process_request(text);
}
std::expected<ProcessResult, std::string> read_process_result(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto text, read_document_file(path));
  return parse_process_result(text);
}
// Reads back the document that process writes as companion-frame.json, under the same size cap as
// requests and results.
std::expected<ProcessedFrame, std::string> read_frame_receipt(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto text, read_document_file(path));
  return parse_processed_frame(text);
}

// Each path in the result is tested before anything is serialised, so a bad one gives an error and
// no partial text. A new path member of the result or its lists has to be added to this test.
std::expected<std::string, std::string> pretty_json(const ProcessResult& result) {
  bool ok = frame_paths_utf8(result.frame) && path_is_utf8(result.grid_path) && path_is_utf8(result.run_json_path) &&
            path_is_utf8(result.receipt_path);
  // Empty lists leave ok unchanged, as in a full-store result without members.
  for (const auto& f : result.files) ok = ok && path_is_utf8(f.path);
  for (const auto& m : result.members) ok = ok && path_is_utf8(m.path);
  if (!ok) return std::unexpected(std::string(kPathNotUtf8));
  return json::write_text(result, json::Layout::Pretty, json::FloatForm::JsonRyu);
}

std::expected<std::string, std::string> pretty_json(const ProcessedFrame& frame) {
  if (!frame_paths_utf8(frame)) return std::unexpected(std::string(kPathNotUtf8));
  return json::write_text(frame, json::Layout::Pretty, json::FloatForm::JsonRyu);
}

// The text is complete before publish runs, so a path that fails the UTF-8 test leaves no new
// folder and no touched file behind.
std::expected<void, std::string> write_json(const std::filesystem::path& path, const ProcessResult& result) {
  TESSOR_ASSIGN_OR_RETURN(auto text, pretty_json(result));
  return publish(path, text);
}

// Keeps the order of the result overload: convert first, then create folders and write.
std::expected<void, std::string> write_json(const std::filesystem::path& path, const ProcessedFrame& frame) {
  TESSOR_ASSIGN_OR_RETURN(auto text, pretty_json(frame));
  return publish(path, text);
}

}  // namespace sk_reruraro
