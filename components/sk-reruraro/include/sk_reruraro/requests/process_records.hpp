// The documents of a process request: the request itself, the process
// result with its frame receipt, bundle files, store members and product
// availability, and how they are read (strictly or leniently) and written
// (pretty JSON, replaced atomically).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "json/record.hpp"

namespace sk_reruraro {

inline constexpr std::string_view REQUEST_SCHEMA = "tessor.wrf-process-request.v1";
inline constexpr std::string_view VIEWER_REQUEST_SCHEMA = "tessor.wrf-process-request.v2";
inline constexpr std::string_view RESULT_SCHEMA = "tessor.wrf-process-result.v1";
inline constexpr std::string_view VIEWER_RESULT_SCHEMA = "tessor.wrf-process-result.v2";
inline constexpr std::string_view FRAME_SCHEMA = "tessor.companion-store-frame.v1";
inline constexpr std::string_view VIEWER_PROFILE_NAME = "viewer-2d-v1";

// Requests, cached results and receipts are read whole within this bound.
inline constexpr std::uint64_t PROCESS_DOCUMENT_CAP = 16U * 1024U * 1024U;

struct ProcessRequest {
  std::string schema;
  std::filesystem::path path;
  std::string source_sha256;
  std::string case_id;
  std::string domain;
  std::string valid_utc;
  std::filesystem::path store_root;
  std::optional<std::uint64_t> lead_seconds;
  bool heavy_ecape = false;
  std::optional<std::string> profile;
  std::vector<std::string> products;
};

struct FrameIdentity {
  std::string case_id;
  std::string source;
  std::string model;
  std::optional<std::uint16_t> member;
  std::int64_t valid_unix = 0;
  std::uint64_t lead_seconds = 0;
  std::string source_sha256;
  friend bool operator==(const FrameIdentity&, const FrameIdentity&) = default;
};

struct ProcessedFrame {
  std::string schema;
  std::string id;
  FrameIdentity identity;
  std::filesystem::path store_root;
  std::string model_slug;
  std::string run_slug;
  std::uint16_t storage_slot = 0;
  std::filesystem::path hour_path;
  std::string grid_sha256;
  std::array<std::uint64_t, 2> shape{};
  std::vector<std::string> variables;
  std::vector<std::uint16_t> levels_hpa;
  std::string sks_sha256;
  std::uint64_t sks_bytes = 0;
  double processing_ms = 0.0;
};

struct BundleFile {
  std::filesystem::path path;
  std::string sha256;
  std::uint64_t bytes = 0;
  friend bool operator==(const BundleFile&, const BundleFile&) = default;
};

struct StoreMember {
  std::string key;
  std::string relative_path;
  std::filesystem::path path;
  std::string kind;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string grid_sha256;
  friend bool operator==(const StoreMember&, const StoreMember&) = default;
};

struct ProductAvailability {
  std::string slug;
  bool available = false;
  std::vector<std::string> source_fields;
  std::vector<std::string> missing_reasons;
  friend bool operator==(const ProductAvailability&, const ProductAvailability&) = default;
};

struct ProcessResult {
  std::string schema;
  ProcessedFrame frame;
  std::string domain;
  std::filesystem::path grid_path;
  std::filesystem::path run_json_path;
  std::filesystem::path receipt_path;
  bool cache_hit = false;
  std::vector<std::string> notes;
  std::vector<BundleFile> files;
  std::optional<std::string> profile;
  std::optional<std::int64_t> initialization_unix;
  std::vector<ProductAvailability> products;
  std::vector<StoreMember> members;
};

const json::Record<ProcessRequest>& json_record(json::Tag<ProcessRequest>);
const json::Record<FrameIdentity>& json_record(json::Tag<FrameIdentity>);
const json::Record<ProcessedFrame>& json_record(json::Tag<ProcessedFrame>);
const json::Record<BundleFile>& json_record(json::Tag<BundleFile>);
const json::Record<StoreMember>& json_record(json::Tag<StoreMember>);
const json::Record<ProductAvailability>& json_record(json::Tag<ProductAvailability>);
const json::Record<ProcessResult>& json_record(json::Tag<ProcessResult>);

// ---- readers over bytes (whole documents; texts "{} at line L column C")
std::expected<ProcessRequest, std::string> parse_process_request(std::string_view bytes);
std::expected<ProcessResult, std::string> parse_process_result(std::string_view bytes);
std::expected<ProcessedFrame, std::string> parse_processed_frame(std::string_view bytes);

// ---- readers positioned inside a document of one's own
std::expected<ProcessedFrame, json::Error> deserialize_processed_frame(json::Reader& r);
std::expected<FrameIdentity, json::Error> deserialize_frame_identity(json::Reader& r);
std::expected<std::vector<BundleFile>, json::Error> deserialize_bundle_files(json::Reader& r);
std::expected<std::vector<StoreMember>, json::Error> deserialize_store_members(json::Reader& r);
std::expected<std::vector<ProductAvailability>, json::Error> deserialize_product_availabilities(json::Reader& r);

// Opens a regular file for reading without blocking on a FIFO or device;
// anything else is refused with "{path} is not a regular file". System
// errors are their operating-system description.
std::expected<base::fs::Fd, std::string> open_regular_file(const std::filesystem::path& path);

// ---- files (regular files only, at most PROCESS_DOCUMENT_CAP bytes)
std::expected<ProcessRequest, std::string> read_process_request(const std::filesystem::path& path);
std::expected<ProcessResult, std::string> read_process_result(const std::filesystem::path& path);
std::expected<ProcessedFrame, std::string> read_frame_receipt(const std::filesystem::path& path);

// The pretty text of a record (no final line feed), or
// "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> pretty_json(const ProcessResult& result);
std::expected<std::string, std::string> pretty_json(const ProcessedFrame& frame);
// Writes the pretty text through a flushed temporary sibling and a rename,
// creating the parent folders and flushing the folder afterwards.
std::expected<void, std::string> write_json(const std::filesystem::path& path, const ProcessResult& result);
std::expected<void, std::string> write_json(const std::filesystem::path& path, const ProcessedFrame& frame);

}  // namespace sk_reruraro
