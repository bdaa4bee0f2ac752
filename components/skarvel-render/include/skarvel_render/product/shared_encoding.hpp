// Threads a batch lends to the encoding of the maps drawn on a thread: once
// a batch has no items left to begin, its idle threads help encode the maps
// still being drawn, so the last maps do not finish on one thread each.
#pragma once

#include <cstddef>
#include <functional>

namespace skarvel::render {

// Runs task(i) for i = 0 .. n - 1, any number at once, and returns when all
// have run.
using EncodingFanOut = std::function<void(std::size_t n, const std::function<void(std::size_t)>& task)>;

// Binds helpers to the current thread for the scope's life: the maps encoded
// on it cut their encoding into parts() tasks run through fan_out (parts()
// is asked at each encoding; 1 or less encodes on the thread alone). Scopes
// nest: the end restores the outer binding.
class SharedEncoding {
 public:
  SharedEncoding(std::function<std::size_t()> parts, EncodingFanOut fan_out);
  ~SharedEncoding();
  SharedEncoding(const SharedEncoding&) = delete;
  SharedEncoding& operator=(const SharedEncoding&) = delete;

  // The binding of the current thread, if any.
  static const SharedEncoding* current();

  std::size_t parts() const { return parts_ ? parts_() : 1; }
  const EncodingFanOut& fan_out() const { return fan_out_; }

 private:
  std::function<std::size_t()> parts_;
  EncodingFanOut fan_out_;
  const SharedEncoding* outer_ = nullptr;
};

}  // namespace skarvel::render
