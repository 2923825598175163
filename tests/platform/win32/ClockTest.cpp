#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/win32/Windows.h"

namespace {

std::int64_t Millis(const FILETIME& time) {
  ULARGE_INTEGER ticks{};
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return static_cast<std::int64_t>(ticks.QuadPart / 10000);
}

// UTC in milliseconds since 1601, the count NowLocal keeps.
std::int64_t UtcMillis() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return Millis(now);
}

// How far the local time is ahead of UTC now, as the system's zone says.
std::int64_t ZoneOffsetMillis() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD in = ::GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;  // minutes to add to local time for UTC
  if (in == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  if (in == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  return -static_cast<std::int64_t>(bias) * 60000;
}

// The local clock is UTC moved by the zone's offset, and it moves with real
// time: a sleep of 200 ms shows as about that much, never as nothing and
// never as seconds.
TEST(Win32ClockTest, LocalTimeIsUtcPlusTheZoneOffsetAndAdvancesWithASleep) {
  const std::int64_t offset = ZoneOffsetMillis();
  // In a zone at UTC a clock that forgot the offset would pass: ctest runs
  // this program with a TZ of 5 h 30 min east (tests/Windows.cmake).
  ASSERT_NE(offset, 0) << "the zone is UTC; run with TZ=IST-5:30";
  const std::int64_t utcBefore = UtcMillis();
  const platform::LocalMillis before = platform::NowLocal();
  const std::int64_t utcAfter = UtcMillis();
  EXPECT_GE(before - offset, utcBefore) << "offset " << offset << " ms";
  EXPECT_LE(before - offset, utcAfter) << "offset " << offset << " ms";

  const auto started = std::chrono::steady_clock::now();
  platform::SleepMs(200);
  const auto slept =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const platform::LocalMillis after = platform::NowLocal();
  EXPECT_GE(slept.count(), 190);
  EXPECT_GE(after - before, 180);
  EXPECT_LT(after - before, 2000);
}

}  // namespace

namespace {

void CALLBACK Count(ULONG_PTR calls) { ++*reinterpret_cast<int*>(calls); }

// A plain sleep is no alertable wait: an asynchronous call queued to the
// sleeping thread does not run inside it (and so cannot cut it short). It
// runs at the thread's next alertable wait.
TEST(Win32ClockTest, SleepRunsNoQueuedAsynchronousCall) {
  int calls = 0;
  ASSERT_NE(::QueueUserAPC(Count, ::GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&calls)), 0u);
  platform::SleepMs(1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(::SleepEx(0, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(calls, 1);
}

}  // namespace
