// Bundle and result verification: reads only, never repairs.
#include "sk_reruraro/requests/process_verify.hpp"
#include "sk_reruraro/shared/list_ops.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "sk_store/grid_file.hpp"
#include "sk_store/hour_reader.hpp"
#include "sk_store/manifest.hpp"

namespace sk_reruraro {

namespace {

// Compares a native bundle on disk with the in-memory frame and result, and returns an error text
// at the first disagreement. verify_result runs verify_native first, then checks the four listed
// files by path, size and SHA-256, and last rereads the committed receipt. verify_viewer_result
// covers the viewer part: it rebuilds product availability and the member index and compares them
// with the cached ones, without hashing files itself. The files travel in one fixed order, hour,
// grid, run manifest, receipt, because members_for pairs them with their keys by index.
constexpr std::size_t kDigestBuffer = 1U << 20U;

struct MemberRow {
  std::string_view key;
  std::string_view kind;
};
// Row i describes files[i], so this order must stay the same as the expected array in
// verify_result. Swapping rows would give files the wrong key and kind, and stored member indexes
// would then compare unequal.
constexpr std::array<MemberRow, 4> kMemberRows = {{
    {"fields", "sks_2d"},
    {"grid", "skg"},
    {"run", "metadata"},
    {"frame", "metadata"},
}};

// Returns the unexpected wrapper itself, which converts to the error side of std::expected
// whatever the value type of the calling function.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// Works on the text alone: nothing is looked up on disk and ".." is not folded. "/data//store/"
// and "/data/./store" both give "/", "data", "store", while a leading "." is kept, so "./a" and
// "a" stay different.
std::vector<std::string> path_components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& text = part.native();
    // Repeated and trailing separators, and "." after the first component,
    // name no component of their own.
    if (text.empty() || (text == "." && !out.empty())) continue;
    out.push_back(text);
  }
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  TESSOR_ASSIGN_OR_RETURN(auto fd, open_regular_file(path));
  base::sha256::Hasher h;
  std::vector<std::byte> buf(kDigestBuffer);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal can interrupt the read before data arrives. That is not a failure, so the same
      // read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(base::fs::os_error_text(errno));
    }
    if (n == 0) break;
    // A read may return fewer bytes than the buffer holds, so just the first n are hashed; the
    // rest may be left over from the previous round.
    h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
  }
  return h.finish_hex();
}

std::expected<BundleFile, std::string> bundle_file_for(const std::filesystem::path& path) {
  BundleFile f;
  f.path = path;
  TESSOR_ASSIGN_OR_RETURN(auto d, sha256_file(path));
  f.sha256 = std::move(d);
  // The error_code overload reports a failed size query through ec instead of throwing, so it
  // leaves by the same std::expected route as the other errors.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
  f.bytes = size;
  return f;
}

std::expected<void, std::string> verify_native(const ProcessedFrame& frame, const std::filesystem::path& grid_path,
                                               const std::filesystem::path& manifest_path) {
  const auto dir = frame.store_root / frame.model_slug / frame.run_slug;
  // The paths are compared before any file is opened. All three must sit in the directory built
  // from the frame's own store root, model and run, under fixed names.
  if (frame.schema != FRAME_SCHEMA || frame.storage_slot != 0 || !same_path(frame.hour_path, dir / "f000.sks") ||
      !same_path(grid_path, dir / "grid.skg") || !same_path(manifest_path, dir / "run.json"))
    return fail("Native WRF bundle paths or schema disagree");
  auto grid = sk_store::GridFile::open(grid_path);
  if (!grid) return std::unexpected(grid.error().message());
  auto manifest = sk_store::SksRunManifest::load_for_run(manifest_path, frame.model_slug, frame.run_slug);
  if (!manifest) return std::unexpected(manifest.error().message());
  if (auto v = sk_store::validate_grid(*manifest, grid->hash, grid->nx, grid->ny); !v)
    return std::unexpected(v.error().message());
  auto hour = sk_store::HourReader::open(frame.hour_path);
  if (!hour) return std::unexpected(hour.error().message());
  const auto& meta = hour->meta();
  // Built from the frame's lead and valid time, then required of both the hour's metadata and the
  // manifest's single time entry.
  const auto exact = sk_store::SksExactTime::create(frame.identity.lead_seconds, frame.identity.valid_unix);
  const auto manifest_times = manifest->exact_times();
  std::vector<std::string> names;
  names.reserve(meta.variables.size());
  for (const auto& v : meta.variables) names.push_back(v.name);
  // The forecast hour and the manifest's time key must be 0 whatever the real lead is; the real
  // lead is carried by the exact time. A frame 5400 seconds after initialization still has hour 0
  // here. The variable names must match in order as well as in content.
  const bool ok = meta.model == frame.model_slug && meta.run == frame.run_slug && meta.forecast_hour == 0 &&
                  meta.exact_time() == exact && manifest_times.size() == 1 && manifest_times[0].first == 0 &&
                  manifest_times[0].second == exact && meta.grid_hash == grid->hash &&
                  frame.grid_sha256 == grid->hash && meta.nx == grid->nx && meta.ny == grid->ny &&
                  frame.shape[0] == grid->nx && frame.shape[1] == grid->ny && frame.variables == names;
  if (!ok) return fail("Native WRF hour, grid, time, or source receipt verification failed");
  // Hashing reads the whole hour file, so it comes after the metadata checks, which can reject a
  // frame at less cost.
  TESSOR_ASSIGN_OR_RETURN(auto sha, sha256_file(frame.hour_path));
  if (sha != frame.sks_sha256) return fail("Native WRF hour, grid, time, or source receipt verification failed");
  return {};
}

std::expected<void, std::string> verify_result(const ProcessResult& result) {
  TESSOR_TRY(verify_native(result.frame, result.grid_path, result.run_json_path));
  // The receipt has no path in the frame, so its expected place is derived as a sibling of the
  // hour file.
  auto receipt = result.frame.hour_path;
  receipt.replace_filename("companion-frame.json");
  if (!same_path(result.receipt_path, receipt) || result.files.size() != 4)
    return fail("Cached native WRF bundle file list disagrees");
  const std::array<const std::filesystem::path*, 4> expected = {&result.frame.hour_path, &result.grid_path,
                                                                &result.run_json_path, &result.receipt_path};
  for (std::size_t i = 0; i < 4; ++i) {
    const BundleFile& f = result.files[i];
    if (!same_path(f.path, *expected[i])) return fail("Cached native WRF bundle checksum changed");
    std::error_code ec;
    // The size is compared before hashing, so a truncated or grown file is refused without reading
    // it through.
    const auto size = std::filesystem::file_size(*expected[i], ec);
    if (ec) return std::unexpected(base::fs::os_error_text(ec.value()));
    if (size != f.bytes) return fail("Cached native WRF bundle checksum changed");
    TESSOR_ASSIGN_OR_RETURN(auto sha, sha256_file(*expected[i]));
    if (sha != f.sha256) return fail("Cached native WRF bundle checksum changed");
  }
  // The bytes of the receipt match the list by now, but the list came with the result. Parsing the
  // receipt ties the frame held in memory to the one that was committed.
  TESSOR_ASSIGN_OR_RETURN(auto committed, read_frame_receipt(result.receipt_path));
  if (committed.id != result.frame.id || !(committed.identity == result.frame.identity) ||
      committed.sks_sha256 != result.frame.sks_sha256)
    return fail("Committed WRF frame receipt changed");
  return {};
}

std::expected<StoreMember, std::string> store_member_for(const BundleFile& file, std::string_view key,
                                                         std::string_view kind, const std::filesystem::path& store_root,
                                                         std::string_view grid_sha256) {
  const auto root = path_components(store_root);
  const auto parts = path_components(file.path);
  // Comparing whole components keeps "/data/store2/x" from passing as a child of "/data/store",
  // which a plain string prefix would allow. The length test must come first, since std::equal
  // reads root.size() elements from parts.
  if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin()))
    return fail("prefix not found");
  std::string relative;
  // What remains after the root is joined with "/": root "/data/store" and file
  // "/data/store/m/r/grid.skg" give "m/r/grid.skg".
  for (std::size_t k = root.size(); k < parts.size(); ++k) {
    if (!base::utf8::is_valid(parts[k])) return fail("Non-UTF-8 store member path");
    if (!relative.empty()) relative.push_back('/');
    relative += parts[k];
  }
  StoreMember m;
  m.key = std::string(key);
  m.kind = std::string(kind);
  m.relative_path = std::move(relative);
  m.path = file.path;
  m.bytes = file.bytes;
  m.sha256 = file.sha256;
  m.grid_sha256 = std::string(grid_sha256);
  return m;
}

std::expected<std::vector<StoreMember>, std::string> members_for(const ProcessedFrame& frame,
                                                                 const std::vector<BundleFile>& files) {
  // The loop indexes kMemberRows with the position in files, so the count must be exactly four
  // before it starts.
  if (files.size() != 4) return fail("Viewer store needs exactly its four immutable native members");
  std::vector<StoreMember> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    TESSOR_ASSIGN_OR_RETURN(auto m, store_member_for(files[i], kMemberRows[i].key, kMemberRows[i].kind,
                                                     frame.store_root, frame.grid_sha256));
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<void, std::string> verify_viewer_result(const ProcessResult& result, const ViewerProfile* profile,
                                                      const ViewerFrameOpener& opener) {
  // A null profile stands for a full-science result, which must carry none of the viewer data; one
  // leftover field is enough to refuse it.
  if (profile == nullptr) {
    if (result.profile || result.initialization_unix || !result.products.empty() || !result.members.empty())
      return fail("Full-science cache unexpectedly carries a viewer profile");
    return {};
  }
  constexpr std::string_view kChanged = "Cached viewer profile, product availability, or member index changed";
  const auto& frame = result.frame;
  const auto exact = sk_store::SksExactTime::create(frame.identity.lead_seconds, frame.identity.valid_unix);
  auto hour = sk_store::HourReader::open(frame.hour_path);
  if (!hour) return std::unexpected(hour.error().message());
  if (result.profile != VIEWER_PROFILE_NAME) return fail(kChanged);
  if (result.initialization_unix != exact.origin_unix()) return fail(kChanged);
  if (has_non_plane_variable(hour->meta().variables)) return fail(kChanged);
  // Availability is computed again from the stored frame and compared whole, including source
  // fields and missing reasons, so a change in the renderer's catalogue also invalidates the
  // cached result.
  TESSOR_ASSIGN_OR_RETURN(auto products, profile->availability(frame.store_root, frame.model_slug, frame.run_slug,
                                                               frame.storage_slot, opener));
  if (products != result.products) return fail(kChanged);
  TESSOR_ASSIGN_OR_RETURN(auto members, members_for(frame, result.files));
  if (members != result.members) return fail(kChanged);
  return {};
}

}  // namespace sk_reruraro
