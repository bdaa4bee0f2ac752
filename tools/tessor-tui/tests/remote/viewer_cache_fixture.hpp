// A local viewer cache with one ready publication, and the processed-frame
// reply object that describes it: two members (a field and a metadata
// file) whose digests come from sha256sum, the local receipt and the reader
// lease. Tests change the frame, the receipt or the files, then write.
#pragma once

#include <filesystem>
#include <string>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "producer_fixture.hpp"
#include "tessor_tui/remote/node_request.hpp"
#include "test_support/files.hpp"

namespace remote_fixture {

// Uses the command line tool, so expected digests do not depend on the hashing code under test.
// The output starts with the 64 digits. The path stands in single quotes and must not contain one
// itself.
inline std::string sha256sum(const std::filesystem::path& file) {
  auto r = test_support::run_command("sha256sum '" + file.string() + "'");
  return r.out.substr(0, 64);
}

// The constructor writes the lease and the two member files and builds both documents in memory.
// The receipt reaches the disk only through write_receipt(), so a test can alter it first.
struct ViewerCache {
  test_support::TempDir dir{"tessor-viewer-cache"};
  // The cache root: a fresh folder, or the one given to the constructor.
  std::filesystem::path root;
  // Made-up digests with distinct digits, so a mix-up of publication, source and grid shows. This
  // one also names the object folder and the lease file.
  std::string publication = std::string(64, 'a');
  std::string source = std::string(64, 'b');
  std::string grid = std::string(64, 'e');
  std::filesystem::path object_dir;
  std::filesystem::path lease;
  ProducerRecords records;
  json::Value frame;
  json::Value receipt;

  // The product list is unsorted and has "wind" twice, while the frame's selection_products is
  // {"t2", "wind"}: a correct check compares the sorted list without duplicates. Job, domain,
  // sequence and profile must stay equal to those in the frame.
  tessor_tui::remote::verb::SyncProcessedFrameV2 request() const {
    tessor_tui::remote::verb::SyncProcessedFrameV2 r;
    r.job_id = "job_1";
    r.domain = 1;
    r.cache_dir = root;
    r.sequence = 7;
    r.viewer.profile = "viewer-2d-v1";
    r.viewer.products = {"wind", "t2", "wind"};
    return r;
  }

  explicit ViewerCache(const std::filesystem::path& at = {}) {
    if (!at.empty()) std::filesystem::create_directories(at);
    // canonical() fails on a path that does not exist, hence the folder is created first. The
    // documents hold paths as text, so they must be spelled without symbolic links.
    root = std::filesystem::canonical(at.empty() ? dir.path() : at);
    object_dir = root / "objects" / publication;
    lease = root / "leases" / (publication + ".lock");
    std::filesystem::create_directories(object_dir / "store" / "d01");
    std::filesystem::create_directories(root / "leases");
    test_support::write_text(lease, "");
    test_support::write_text(object_dir / "store" / "d01" / "t2.bin", std::string(1000, 't'));
    test_support::write_text(object_dir / "store" / "meta.json", "{\"grid\":1}\n");

    // Goes into both the frame and the receipt, so the two agree until a test changes one. The
    // times fit together: 1714543200 is 2024-05-01T06:00:00Z, and 21600 seconds of lead put the
    // initialization at 1714521600, midnight of that day.
    const json::Value frame_identity = object({{"schema", "tessor.companion-store-frame.v1"},
                                               {"identity", object({{"source", "tessor"},
                                                                    {"model", "wrf-d01"},
                                                                    {"case_id", "run-a-id"},
                                                                    {"source_sha256", source},
                                                                    {"valid_unix", 1714543200},
                                                                    {"lead_seconds", 21600}})},
                                               {"grid_sha256", grid},
                                               {"cache_lease_path", lease.string()}});
    frame = object({{"schema", "tessor.remote-processed-frame.v2"},
                    {"job_id", "job_1"},
                    {"domain", 1},
                    {"waiting", false},
                    {"profile", "viewer-2d-v1"},
                    {"sequence", 7},
                    {"processing", object({{"schema", "tessor.native-store-queue.v2"}, {"job_id", "job_1"}})},
                    {"selection_products", json::Value(json::Value::Array{"t2", "wind"})},
                    {"valid_time", "2024-05-01T06:00:00Z"},
                    {"lead_seconds", 21600},
                    {"initialization_unix", 1714543200 - 21600},
                    {"publication_sha256", publication},
                    {"source_sha256", source},
                    {"cache_root", root.string()},
                    {"object_root", object_dir.string()},
                    {"cache_lease_path", lease.string()},
                    {"local_result_path", (object_dir / "native-result.json").string()},
                    {"frame", frame_identity}});
    // Must come before the receipt is built. The literal above has no run_id, run_manifest or
    // commit, and a key still missing when remote_source is copied would end up there as null.
    records.stamp(frame);
    set(frame, "commit", records.commit_document());
    json::Value::Array members;
    json::Value::Array files;
    for (const auto& [key, rel, kind] :
         {std::tuple{"t2", "store/d01/t2.bin", "field"}, std::tuple{"meta", "store/meta.json", "metadata"}}) {
      const auto path = object_dir / rel;
      // Size and digest are read from the files written above, 1000 bytes for the field and 11 for
      // the metadata, so changing a file later makes both documents disagree with the disk.
      const std::string digest = sha256sum(path);
      const auto bytes = static_cast<std::uint64_t>(std::filesystem::file_size(path));
      members.push_back(object({{"key", key},
                                {"sha256", digest},
                                {"grid_sha256", grid},
                                {"bytes", bytes},
                                {"relative_path", rel},
                                {"kind", kind}}));
      files.push_back(object(
          {{"key", key}, {"path", path.string()}, {"relative_path", rel}, {"bytes", bytes}, {"sha256", digest}}));
    }
    set(frame, "members", json::Value(std::move(members)));
    // A copy, not a link: a test that changes one of these keys in the frame must change it here
    // as well if the two are to match.
    json::Value source_of = object({});
    for (const char* k :
         {"job_id", "run_id", "domain", "sequence", "source_sha256", "run_manifest", "commit", "publication_sha256"}) {
      set(source_of, k, frame.at_or_null(k));
    }
    receipt = object({{"schema", "tessor.wrf-process-result.v2"},
                      {"domain", "d01"},
                      {"frame", frame_identity},
                      {"remote_source", source_of},
                      {"files", json::Value(std::move(files))}});
  }

  // Call it after the last change to the receipt. The file lands at the frame's local_result_path.
  void write_receipt() const {
    test_support::write_text(object_dir / "native-result.json", json::to_text(receipt, json::Layout::Pretty));
  }
};

}  // namespace remote_fixture
