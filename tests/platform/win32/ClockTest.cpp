#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// The local clock moves with real time: a sleep of 200 ms shows as about
// that much, never as nothing and never as seconds.
TEST(Win32ClockTest, LocalTimeAdvancesWithASleep) {
  const platform::LocalMillis before = platform::NowLocal();
  const auto started = std::chrono::steady_clock::now();
  platform::SleepMs(200);
  const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const platform::LocalMillis after = platform::NowLocal();
  EXPECT_GE(slept.count(), 190);
  EXPECT_GE(after - before, 180);
  EXPECT_LT(after - before, 2000);
}

}  // namespace
