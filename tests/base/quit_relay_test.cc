#include "base/quit_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tov {
namespace {

// A quit asked for during start-up reaches the application object exactly
// once, whether it comes before, after or at the same time as the object.
TEST(QuitRelay, RequestIsNeverLost) {
  enum class Order { kRequestFirst, kAttachFirst, kRace };
  for (Order order : {Order::kRequestFirst, Order::kAttachFirst, Order::kRace}) {
    const int rounds = order == Order::kRace ? 2000 : 1;
    for (int i = 0; i < rounds; i++) {
      QuitRelay relay;
      std::atomic<int> quits{0};
      auto attach = [&] { relay.Attach([&] { quits++; }); };
      if (order == Order::kRequestFirst) {
        relay.Request();
        attach();
      } else if (order == Order::kAttachFirst) {
        attach();
        relay.Request();
      } else {
        std::atomic<bool> go{false};
        std::thread signal([&] {
          while (!go) {
          }
          relay.Request();
        });
        go = true;
        attach();
        signal.join();
      }
      ASSERT_EQ(quits.load(), 1) << "order " << static_cast<int>(order) << ", round " << i;
    }
  }
}

}  // namespace
}  // namespace tov
