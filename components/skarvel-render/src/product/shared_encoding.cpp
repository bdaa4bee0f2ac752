/*
 * Keeps a per-thread pointer to the innermost live SharedEncoding; each object saves the previous
 * pointer and restores it on destruction, so nested ones must end in reverse order on their own
 * thread.
 */
#include "skarvel_render/product/shared_encoding.hpp"

#include <utility>

namespace skarvel::render {

namespace {

thread_local const SharedEncoding* t_shared = nullptr;

}  // namespace

SharedEncoding::SharedEncoding(std::function<std::size_t()> parts, EncodingFanOut fan_out)
    : parts_(std::move(parts)), fan_out_(std::move(fan_out)), outer_(t_shared) {
  t_shared = this;
}

SharedEncoding::~SharedEncoding() { t_shared = outer_; }

const SharedEncoding* SharedEncoding::current() { return t_shared; }

}  // namespace skarvel::render
