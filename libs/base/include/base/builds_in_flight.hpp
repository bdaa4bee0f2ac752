// The builds under way of the values a shared cache keeps: a thread asking
// for a value that another thread is building waits for that build instead
// of repeating it, and gets its failure when it fails.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace base {

// Not synchronised: every call is made under the owner's lock, and the
// build itself runs outside it, so that values of other keys are not held
// up. `About` is what a build is of, as the owner tells builds apart (it may
// refer to the builder's own data: that stays valid while the build is
// listed).
template <typename About, typename Value>
class BuildsInFlight {
 public:
  struct Build {
    About about;
    std::promise<Value> promise;
    std::shared_future<Value> done;
  };
  // A caller's part: wait for `theirs`, or build and then finish or fail `mine`.
  struct Turn {
    std::optional<std::shared_future<Value>> theirs;
    std::shared_ptr<Build> mine;
  };

  // The listed build that `same(about)` takes for the caller's, to wait for;
  // else the caller's own, of what `make()` gives, listed now (`make` is only
  // called then, so it may take what `same` reads).
  template <typename Same, typename Make>
  Turn join_or_start(Same&& same, Make&& make) {
    for (const auto& b : builds_)
      if (same(b->about)) return {b->done, nullptr};
    auto mine = std::make_shared<Build>();
    mine->about = make();
    mine->done = mine->promise.get_future().share();
    builds_.push_back(mine);
    return {std::nullopt, std::move(mine)};
  }
  // The caller's own build: `make()` runs outside `mutex`; then, under it,
  // `keep(value)` lets the owner keep the value, and the value goes to those
  // waiting. When either throws, the failure goes to them and on to the
  // caller.
  template <typename Mutex, typename Make, typename Keep>
  Value build(const std::shared_ptr<Build>& mine, Mutex& mutex, Make&& make, Keep&& keep) {
    try {
      Value value = make();
      std::lock_guard lock(mutex);
      keep(value);
      finish(mine, value);
      return value;
    } catch (...) {
      std::lock_guard lock(mutex);
      fail(mine, std::current_exception());
      throw;
    }
  }
  // Unlists the build and hands its value, or its failure, to those waiting.
  void finish(const std::shared_ptr<Build>& mine, Value value) {
    unlist(mine);
    mine->promise.set_value(std::move(value));
  }
  void fail(const std::shared_ptr<Build>& mine, std::exception_ptr failure) {
    unlist(mine);
    mine->promise.set_exception(std::move(failure));
  }
  [[nodiscard]] std::size_t size() const { return builds_.size(); }

 private:
  void unlist(const std::shared_ptr<Build>& mine) { std::erase(builds_, mine); }
  std::vector<std::shared_ptr<Build>> builds_;
};

}  // namespace base
