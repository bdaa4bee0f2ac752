/*
 * Checks a channel that carries at most one value from a sender to a receiver, also across
 * threads. A receiver that gets nothing learns why: Empty while the sender lives, Timeout when a
 * wait runs out, Disconnected once the value is taken or the sender is gone.
 */
#include "base/threads/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

TEST(OneShot, HandsOverOneValueAcrossThreads) {
  auto [tx, rx] = base::oneshot<std::unique_ptr<std::string>>();
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::Empty);
  EXPECT_EQ(rx.recv_timeout(1ms).error(), base::RecvError::Timeout);
  std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(std::make_unique<std::string>("done"))); });
  auto v = rx.recv();
  t.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(**v, "done");
  // Taken once: afterwards the slot reads as closed.
  EXPECT_EQ(rx.try_recv().error(), base::RecvError::Disconnected);
}

TEST(OneShot, ADroppedSenderClosesWithoutAValue) {
  base::OneShot<int> rx;
  {
    auto [tx, r] = base::oneshot<int>();
    rx = std::move(r);
    std::thread t([tx = std::move(tx)] {});  // dropped on the other thread
    t.join();
  }
  // The sender is already gone after the join, so the 5 s only bound a failing run.
  const auto got = rx.recv_timeout(5s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), base::RecvError::Disconnected);
  EXPECT_STREQ(base::oneshot_error_text(got.error()), "the sender closed without a value");
  EXPECT_STREQ(base::oneshot_error_text(base::RecvError::Timeout), "timed out waiting on channel");
}

TEST(OneShot, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = base::oneshot<int>();
  EXPECT_TRUE(tx.receiver_alive());
  rx.close();
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(7));
  // A default-constructed receiver has no sender, so recv() must report that instead of blocking.
  base::OneShot<int> empty;
  EXPECT_EQ(empty.recv().error(), base::RecvError::Disconnected);
}
