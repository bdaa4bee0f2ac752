#include "preprocess_cpu/last_error.hpp"

#include <base/c_seam.hpp>

namespace nimbra_preprocess {
namespace {

// Created on first use, never destroyed (the library may be unloaded or the
// process may exit while another thread still reads it).
base::c_seam::SharedLastError& shared_last_error() {
  static auto* text = new base::c_seam::SharedLastError();
  return *text;
}

}  // namespace

void set_bridge_last_error(std::string text) { shared_last_error().set(std::move(text)); }

std::size_t copy_bridge_last_error(unsigned char* buf, std::size_t cap) noexcept {
  if (buf == nullptr || cap == 0) return 0;
  try {
    return shared_last_error().copy_out(reinterpret_cast<char*>(buf), cap);
  } catch (...) {
    return 0;
  }
}

}  // namespace nimbra_preprocess
