/*
 * Exercises a channel with several senders and one receiver, and how each end learns that the
 * other is gone.
 */
#include "base/threads/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(Channel, DeliversInOrderAcrossThreadsThenDisconnects) {
  auto [tx, rx] = base::channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread owns a copy of the sender, and a value carries its origin: 3042 is item 42 of
    // thread 3. Order is promised per sender only, so the threads may interleave.
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
    });
  }
  // The receive loop ends only when no sender is left, so keeping this one would block it forever.
  tx.reset();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    const int t = *v / 1000, i = *v % 1000;
    EXPECT_GT(i, last[static_cast<std::size_t>(t)]);
    last[static_cast<std::size_t>(t)] = i;
    ++count;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(count, 400);
  EXPECT_EQ(rx.recv().error(), base::RecvError::Disconnected);
}

TEST(Channel, TryAndTimeoutReceives) {
  auto [tx, rx] = base::channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::Empty);
  // A sender still exists, so the wait ends in Timeout, not Disconnected.
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(5)).error(), base::RecvError::Timeout);
  tx.send("a");
  EXPECT_EQ(rx.try_recv().value(), "a");
  tx.send("b");
  tx.reset();
  // Queued values survive the senders' departure.
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(1)).value(), "b");
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::Disconnected);
  EXPECT_STREQ(base::recv_error_text(base::RecvError::Disconnected), "receiving on a closed channel");
}

TEST(Channel, SendAfterReceiverGoneFails) {
  auto [tx, rx] = base::channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}
