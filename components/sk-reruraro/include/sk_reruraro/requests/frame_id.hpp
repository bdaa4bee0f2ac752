// The byte-exact compact JSON that names processed frames and cases, the
// processor fingerprint over the program's own source texts, and the
// digests taken over them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "sk_reruraro/requests/process_records.hpp"
#include "sk_reruraro/process/wrf_process.hpp"
#include "skarvel/field_selector.hpp"

namespace sk_reruraro {

inline constexpr std::string_view FULL_PROFILE_WORD = "tessor-native-wrf-full-v1";
inline constexpr std::string_view VIEWER_PROFILE_WORD = "tessor-native-wrf-viewer-2d-v1";

// Appends the identity as the next element of an open compact array:
// seven keys in record order, `member` always written (null for none).
void serialize_frame_identity(json::Writer& array, const FrameIdentity& identity);
// Appends the nine option keys in record order; lists as given.
void serialize_wrf_process_options(json::Writer& array, const WrfProcessOptions& options);
// One chart selector: `field`, `vertical`, and `product` only when it is
// not the plain field.
void serialize_field_selector(json::Writer& w, const skarvel::FieldSelector& selector);
// Appends a compact array of strings.
void write_json_string_list(json::Writer& w, std::span<const std::string> texts);

// The compact options object alone.
std::string wrf_process_options_json(const WrfProcessOptions& options);
// The compact identity object alone.
std::string frame_identity_json(const FrameIdentity& identity);

std::string full_frame_id_input(std::string_view profile_word, std::string_view revision, std::string_view fingerprint,
                                const FrameIdentity& identity, const WrfProcessOptions& options);
std::string viewer_frame_id_input(std::string_view profile_word, std::string_view revision,
                                  std::string_view fingerprint, const FrameIdentity& identity,
                                  const WrfProcessOptions& options, std::span<const std::string> products);
std::string case_digest_input(std::string_view case_id, std::string_view domain);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string digest(std::string_view bytes);

// The processor source texts carried by the build, in hashing order.
std::span<const std::string_view> processor_source_texts();
// SHA-256 over each text as its u64 little-endian length, then its bytes.
std::string processor_fingerprint();
std::string fingerprint_of(std::span<const std::string_view> texts);

// The build's 40-digit source revision.
std::string_view build_source_revision();

// The frame id of a full-science (v1) or viewer (v2, products given) frame.
std::string full_frame_id(const FrameIdentity& identity, const WrfProcessOptions& options);
std::string viewer_frame_id(const FrameIdentity& identity, const WrfProcessOptions& options,
                            std::span<const std::string> products);
std::string case_digest(std::string_view case_id, std::string_view domain);

}  // namespace sk_reruraro
