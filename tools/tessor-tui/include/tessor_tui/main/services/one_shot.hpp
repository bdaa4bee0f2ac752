// One-shot workers: a thread of its own does one slow operation and hands
// one result back; the main loop looks once per turn without blocking. The
// thread is never joined; a result whose receiver has gone (the screen was
// closed, or a newer operation took its place) is dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/threads/oneshot.hpp"
#include "base/threads/worker.hpp"

namespace tessor_tui::main {

// Starts `body` (which receives the sending end) on a new worker thread and
// returns the receiving end; store it in the screen's state, replacing any
// older one. When no thread can be started the sending end is dropped
// unsent, so the next poll reports the operation as unfinished.
template <class T, class Body>
base::OneShot<T> start_one_shot(std::string thread_name, Body body) {
  auto [tx, rx] = base::oneshot<T>();
  // The thread body must be copyable: the sending end travels in a shared box.
  auto sender = std::make_shared<base::OneShotSender<T>>(std::move(tx));
  // No thread: the sending end is dropped with the last box, unsent.
  if (auto worker = base::spawn_worker(std::move(thread_name),
                                       [sender, body = std::move(body)]() mutable { body(std::move(*sender)); }))
    worker->detach();
  return std::move(rx);
}

enum class OneShotPoll : std::uint8_t {
  // No operation running.
  Idle,
  // Running; look again next turn.
  Waiting,
  // The result is in `out`; the receiver has been dropped.
  Done,
  // The worker ended without a result; the receiver has been dropped.
  Unfinished,
};

// One non-blocking look at a running operation.
template <class T>
OneShotPoll poll_one_shot(std::optional<base::OneShot<T>>& receiver, std::optional<T>& out) {
  if (!receiver) return OneShotPoll::Idle;
  auto got = receiver->try_recv();
  if (!got && got.error() == base::RecvError::Empty) return OneShotPoll::Waiting;
  receiver.reset();
  if (!got) return OneShotPoll::Unfinished;
  out.emplace(std::move(*got));
  return OneShotPoll::Done;
}

// The product catalogue worker: runs the query with the Python executable
// and working folder captured at start and sends its result; a send to a
// closed dialog is ignored.
template <class Result>
void product_catalog_worker_body(
    base::OneShotSender<Result> sender, const std::filesystem::path& python, const std::filesystem::path& folder,
    const std::function<Result(const std::filesystem::path&, const std::filesystem::path&)>& query_product_catalog) {
  (void)sender.send(query_product_catalog(python, folder));
}

}  // namespace tessor_tui::main
