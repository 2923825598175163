#include "platform/LastError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

TEST(LastError, BelongsToTheCallingThread) {
  platform::SetLastError(platform::kErrorAccessDenied);
  std::uint32_t seenBefore = 99;
  std::uint32_t seenAfter = 99;
  std::thread other([&] {
    seenBefore = platform::GetLastError();
    platform::SetLastError(platform::kErrorGenFailure);
    seenAfter = platform::GetLastError();
  });
  other.join();
  EXPECT_EQ(seenBefore, platform::kErrorSuccess);
  EXPECT_EQ(seenAfter, platform::kErrorGenFailure);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
}

}  // namespace
