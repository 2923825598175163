#include "platform/SerialWait.h"

#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "platform/SerialDevice.h"
#include "tests/support/EnvVar.h"
#include "tests/support/PtyDevice.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Outcome = platform::SerialWait::Outcome;

constexpr int kCom = 4;
// Far longer than any test waits: a pause that runs to its limit shows as a
// future that is not ready by the deadline.
constexpr unsigned kLongPauseMs = 120000;

std::chrono::nanoseconds ThreadCpuTime() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

class SerialWaitTest : public testing::Test {
 protected:
  SerialWaitTest() : fHandle(platform::SerialOpen(kCom)) {}
  ~SerialWaitTest() override {
    if (fHandle != platform::kInvalidSerialHandle) platform::SerialClose(fHandle);
  }

  std::future<Outcome> WaitInBackground(platform::SerialHandle device) {
    return std::async(std::launch::async, [this, device] { return fWait.Wait(device, kLongPauseMs); });
  }

  testsupport::TempDir fDir;
  testsupport::ScopedEnvVar fDevices{"COMBRIDGE_DEVICES", fDir.path()};
  testsupport::PtyDevice fPty{fDir.path(), kCom};
  platform::SerialHandle fHandle;
  platform::SerialWait fWait;
};

TEST_F(SerialWaitTest, InputArrivingDuringThePauseEndsIt) {
  ASSERT_NE(fHandle, platform::kInvalidSerialHandle);
  auto waiting = WaitInBackground(fHandle);
  ASSERT_TRUE(fPty.Write({0x5A}));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the pause ignored the input";
  EXPECT_EQ(waiting.get(), Outcome::kInput);
}

TEST_F(SerialWaitTest, WakeEndsThePauseAlsoWhenItCameFirst) {
  ASSERT_NE(fHandle, platform::kInvalidSerialHandle);
  for (const bool wakeFirst : {false, true}) {
    SCOPED_TRACE(wakeFirst ? "wake before the wait" : "wake during the wait");
    if (wakeFirst) fWait.Wake();
    auto waiting = WaitInBackground(fHandle);
    if (!wakeFirst) fWait.Wake();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the wake was lost";
    EXPECT_EQ(waiting.get(), Outcome::kWoken);
  }
  // A wake is used up by the wait it ended.
  EXPECT_EQ(fWait.Wait(fHandle, 20), Outcome::kTimeout);
}

TEST_F(SerialWaitTest, HungUpDeviceIsSleptOutNotSpun) {
  ASSERT_NE(fHandle, platform::kInvalidSerialHandle);
  fPty.Unplug();
  const auto wallStart = std::chrono::steady_clock::now();
  const auto cpuStart = ThreadCpuTime();
  int pauses = 0;
  while (std::chrono::steady_clock::now() - wallStart < 500ms) {
    ASSERT_EQ(fWait.Wait(fHandle, 10), Outcome::kTimeout);
    ++pauses;
  }
  const auto wall = std::chrono::steady_clock::now() - wallStart;
  const auto cpu = ThreadCpuTime() - cpuStart;
  // Each pause lasts its 10 ms; a wait that returned or looped at once on
  // the hang-up would pass through thousands, or burn the whole window.
  EXPECT_LE(pauses, wall / 10ms + 1);
  EXPECT_LT(cpu, wall / 4) << "the wait spun on the hung-up device";
  // The wake still works on a device that keeps reporting its hang-up.
  auto waiting = WaitInBackground(fHandle);
  fWait.Wake();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Outcome::kWoken);
}

}  // namespace
