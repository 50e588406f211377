/*
 * Checks a channel whose sender can be copied to several threads: try_recv tells a channel that is
 * merely empty from one whose senders are gone, recv waits for a value, and send reports whether
 * the receiver still exists.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/channel.h"

namespace qv {
namespace {

TEST(Channel, ManySendersThenDisconnect) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(std::get<RecvError>(rx.try_recv()), RecvError::Empty);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(tx.send(t * 1000 + i));
    });
  for (auto& th : threads) th.join();
  // The threads' copies went with them; this last sender must go too, or the drained channel would
  // report Empty.
  tx.reset();
  int count = 0;
  for (;;) {
    auto r = rx.try_recv();
    if (std::holds_alternative<RecvError>(r)) {
      EXPECT_EQ(std::get<RecvError>(r), RecvError::Disconnected);
      break;
    }
    ++count;
  }
  EXPECT_EQ(count, 400);
}

TEST(Channel, SendFailsWhenReceiverGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  { Receiver<std::string> gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

TEST(Channel, BlockingReceive) {
  auto [tx, rx] = make_channel<int>();
  std::thread worker([tx = std::move(tx)] { tx.send(7); });
  EXPECT_EQ(rx.recv(), 7);
  worker.join();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace qv
