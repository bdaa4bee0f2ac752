// A one-shot slot: one sender hands over at most one value to one receiver.
// A sender dropped without sending closes the slot without a value, which
// the receiver sees as RecvError::Disconnected ("closed without a value").
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/threads/channel.hpp"

namespace base {

// "the sender closed without a value" for Disconnected; the channel texts
// for the others.
const char* oneshot_error_text(RecvError e) noexcept;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped without sending
  bool taken = false;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class OneShot;

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    close();
    state_ = std::move(o.state_);
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Hands the value over; false (the value is dropped) when the receiver is
  // gone or a value was already sent.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive && !state_->sender_done) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_done = true;
    }
    state_->ready.notify_all();
    state_.reset();
    return delivered;
  }

  // True while a receiver waits for the value.
  [[nodiscard]] bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShot<U>> oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_done = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving end. After the value has been taken, every further receive
// reports Disconnected.
template <class T>
class OneShot {
 public:
  OneShot() = default;
  OneShot(OneShot&&) noexcept = default;
  OneShot& operator=(OneShot&& o) noexcept {
    close();
    state_ = std::move(o.state_);
    return *this;
  }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() { close(); }

  // Blocks until the value arrives or the sender is gone.
  std::expected<T, RecvError> recv() {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->sender_done; });
    return take();
  }

  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    if (!state_->sender_done) return std::unexpected(RecvError::Empty);
    return take();
  }

  template <class Rep, class Period>
  std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  template <class Clock, class Duration>
  std::expected<T, RecvError> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_until(lock, deadline, [&] { return state_->sender_done; })) {
      return std::unexpected(RecvError::Timeout);
    }
    return take();
  }

  // Refuses the value; a later send returns false.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->value.reset();
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShot<U>> oneshot();
  explicit OneShot(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
  // Called with the mutex held.
  std::expected<T, RecvError> take() {
    if (!state_->value || state_->taken) return std::unexpected(RecvError::Disconnected);
    state_->taken = true;
    T v = std::move(*state_->value);
    state_->value.reset();
    return v;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShot<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  OneShotSender<T> tx(state);
  OneShot<T> rx(std::move(state));
  return {std::move(tx), std::move(rx)};
}

}  // namespace base
