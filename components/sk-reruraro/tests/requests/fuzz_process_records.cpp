// Arbitrary bytes through the process document readers, the request
// checks, the viewer profile and the writers: never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sk_reruraro/requests/frame_id.hpp"
#include "sk_reruraro/requests/process_records.hpp"
#include "sk_reruraro/requests/process_request.hpp"
#include "sk_reruraro/requests/viewer_profile.hpp"

// The three readers get the same bytes independently, so a refusal by one does not keep the next
// from running. Writers and checks see only records that a reader accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto request = sk_reruraro::parse_process_request(bytes)) {
    (void)sk_reruraro::validate_request(*request);
    // Bounds the work for one input: a list of 256 products still builds a profile, one of 257
    // skips it.
    if (request->products.size() <= 256) (void)sk_reruraro::ViewerProfile::create(request->products);
    (void)sk_reruraro::case_digest_input(request->case_id, request->domain);
  }
  if (auto result = sk_reruraro::parse_process_result(bytes)) {
    (void)sk_reruraro::pretty_json(*result);
    (void)sk_reruraro::frame_identity_json(result->frame.identity);
  }
  if (auto frame = sk_reruraro::parse_processed_frame(bytes)) (void)sk_reruraro::pretty_json(*frame);
  return 0;
}
