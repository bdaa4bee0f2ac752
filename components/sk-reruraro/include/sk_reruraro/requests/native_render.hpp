// The native store render form: the request document and its reader, the
// bounded reads of the request and the receipt, the digests of the rendered
// files, the result document and the render itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brindle_weather/batch_render.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "sk_reruraro/requests/process_records.hpp"

namespace sk_reruraro::native {

inline constexpr std::string_view REQUEST_SCHEMA = "tessor.native-store-render-request.v1";
inline constexpr std::string_view RESULT_SCHEMA = "tessor.native-store-render-result.v1";
inline constexpr std::uint64_t REQUEST_MAX_BYTES = 131072;
inline constexpr std::uint64_t RECEIPT_MAX_BYTES = 524288;
inline constexpr std::uint32_t MIN_SIDE = 256;
inline constexpr std::uint32_t MAX_SIDE = 4096;
inline constexpr std::size_t MAX_PRODUCTS = 96;

// The native store render request, fields in their positional order.
struct Request {
  std::string schema;
  std::filesystem::path process_result;
  std::string expected_frame_id;
  std::string expected_source_sha256;
  std::filesystem::path out_dir;
  std::vector<std::string> products;
  std::optional<double> spacing_m;
  std::uint32_t width = 1200;
  std::uint32_t height = 900;
};
const json::Record<Request>& json_record(json::Tag<Request>);

// Reads the request from the whole file content; every key must be known.
std::expected<Request, json::Error> parse_native_render_request(std::string_view bytes);

// A bounded read: the I/O error's text, or the bound exceeded.
enum class BoundedReadErrorKind : std::uint8_t { Io, OverBound };
struct BoundedReadError {
  BoundedReadErrorKind kind = BoundedReadErrorKind::Io;
  std::string text;  // Io: the system error text

  // Io: the text; OverBound: "document exceeds its size bound" (callers
  // reporting the bound name their document themselves).
  [[nodiscard]] std::string message() const;
};
// Reads a regular file of at most `bound` bytes: its reported length is
// checked first, then at most bound + 1 bytes are read, so a file that grows
// in between is refused as well. FIFOs and devices are refused unopened.
std::expected<std::string, BoundedReadError> read_bounded_document(const std::filesystem::path& path,
                                                                   std::uint64_t bound);

// One panel of the result: a rendered file with its digest and length.
struct PanelRecord {
  std::string slug;
  std::filesystem::path path;
  std::string sha256;
  std::uint64_t bytes = 0;
};
// Digests each file in order through one 1 MiB buffer; the length is taken
// from the same open descriptor after hashing and must equal the count of
// bytes hashed. The first failure drops every record.
std::expected<std::vector<PanelRecord>, std::string> digest_rendered_panels(
    std::vector<std::pair<std::string, std::filesystem::path>> files);

// The result document text (keys in byte order, two-space indentation, no
// final line feed), or a refusal when a path is not valid UTF-8.
std::expected<std::string, std::string> native_render_result_json(const ProcessResult& receipt, std::uint32_t width,
                                                                  std::uint32_t height,
                                                                  const std::vector<PanelRecord>& panels,
                                                                  std::uint64_t elapsed_ms);
// Writes the result document as a new file: a temporary sibling, flushed,
// then published without replacing anything, then the folder flushed.
std::expected<void, std::string> write_native_render_result(const std::filesystem::path& path,
                                                            const ProcessResult& receipt, std::uint32_t width,
                                                            std::uint32_t height,
                                                            const std::vector<PanelRecord>& panels,
                                                            std::uint64_t elapsed_ms);

// What the render's event sink collects.
struct NativePlotCollections {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  std::vector<brindle_weather::RenderedProduct> products;
  std::vector<std::string> failures;
};
// Handles one pool event: a rendered product prints "NATIVE_PLOTS k/n slug"
// on standard error and is collected; a skipped or failed one adds its text.
void native_plot_sink(NativePlotCollections& collections, brindle_weather::BatchRenderEvent event);

// The request against its receipt, before any file is read: a viewer
// receipt of the committed frame the request names, sides within
// MIN_SIDE..MAX_SIDE, a finite positive spacing, and distinct products the
// receipt has available (at most MAX_PRODUCTS); the failure text otherwise.
std::expected<void, std::string> check_request_against_receipt(const Request& request, const ProcessResult& receipt);

// Renders the request's products of one committed compact viewer frame and
// writes RESULT.json; the error is the one line of failure text.
std::expected<void, std::string> render_store_request(Request request, const std::filesystem::path& result_path);

}  // namespace sk_reruraro::native
