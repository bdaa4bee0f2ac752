/*
 * Runs one-shot workers on real threads and polls for their results. A receiver goes from waiting
 * to done or unfinished, is emptied at that point, and reads as idle from then on. The last part
 * drops the receiver first and checks that the worker's late send reports failure.
 */
#include "tessor_tui/main/services/one_shot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tessor_tui::main {
namespace {

// Polls until the state is no longer Waiting, for at most 2000 turns of 5 ms, about ten seconds. A
// stuck worker then fails the caller's expectation instead of hanging the test.
template <class T>
OneShotPoll poll_until_settled(std::optional<base::OneShot<T>>& rx, std::optional<T>& out) {
  for (int turn = 0; turn < 2000; ++turn) {
    const OneShotPoll p = poll_one_shot(rx, out);
    if (p != OneShotPoll::Waiting) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return OneShotPoll::Waiting;
}

TEST(OneShotWorker, ResultUnfinishedAndAbandoned) {
  using Query = std::function<std::string(const std::filesystem::path&, const std::filesystem::path&)>;
  const Query query = [](const std::filesystem::path& py, const std::filesystem::path& dir) {
    return py.string() + "@" + dir.string();
  };
  std::optional<base::OneShot<std::string>> rx =
      start_one_shot<std::string>("catalog", [query](base::OneShotSender<std::string> tx) {
        product_catalog_worker_body<std::string>(std::move(tx), "/usr/bin/python3", "/work", query);
      });
  std::optional<std::string> out;
  EXPECT_EQ(poll_until_settled(rx, out), OneShotPoll::Done);
  EXPECT_EQ(out, "/usr/bin/python3@/work");
  EXPECT_FALSE(rx);
  EXPECT_EQ(poll_one_shot(rx, out), OneShotPoll::Idle);

  // A body that ends without sending: the next look reports it unfinished.
  rx = start_one_shot<std::string>("failing", [](base::OneShotSender<std::string>) {});
  // Clears the first result, so the empty check below can fail only if this worker delivered
  // something.
  out.reset();
  EXPECT_EQ(poll_until_settled(rx, out), OneShotPoll::Unfinished);
  EXPECT_FALSE(out);
  EXPECT_FALSE(rx);

  // The screen closes while the worker runs: its send fails quietly.
  // (The worker owns its share of the flags: it may outlive the test.)
  auto sent = std::make_shared<std::atomic<int>>(-1);
  auto go = std::make_shared<std::atomic<bool>>(false);
  rx = start_one_shot<std::string>("abandoned", [sent, go](base::OneShotSender<std::string> tx) {
    while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *sent = tx.send("late") ? 1 : 0;
  });
  // The receiver must go before the flag is raised; the other way round, the send could still
  // succeed.
  rx.reset();
  *go = true;
  for (int i = 0; i < 2000 && *sent < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(*sent, 0);
}

}  // namespace
}  // namespace tessor_tui::main
