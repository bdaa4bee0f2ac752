// Fuzz target: the native store render request. The input is the request
// document, optionally followed by a NUL byte and the process receipt it
// names; both are read strictly and, when they read, the request is checked
// against the receipt. No file is read or written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sk_reruraro/requests/native_render.hpp"
#include "sk_reruraro/requests/process_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto nul = bytes.find('\0');
  auto request = sk_reruraro::native::parse_native_render_request(bytes.substr(0, nul));
  if (!request) {
    (void)request.error().message();
    return 0;
  }
  if (nul == std::string_view::npos) return 0;
  auto receipt = sk_reruraro::parse_process_result(bytes.substr(nul + 1));
  if (!receipt) return 0;
  (void)sk_reruraro::native::check_request_against_receipt(*request, *receipt);
  return 0;
}
