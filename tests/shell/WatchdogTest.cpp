#include "shell/Watchdog.h"

#include <gtest/gtest.h>

namespace {

struct IdleCase {
  const char* name;
  TDateTime idleMs;  // now minus the last activity; negative: the clock went back
  bool expired;
};

const IdleCase kIdleCases[] = {
    {"JustActive", 0, false},
    {"NinetySeconds", 90000, false},
    {"FractionCutOff", 90999, false},
    {"NinetyOneSeconds", 91000, true},
    {"ClockSetBackNinetyOne", -91000, true},
    {"ClockSetBackNinety", -90999, false},
};

class WatchdogExpiryTest : public testing::TestWithParam<IdleCase> {};

TEST_P(WatchdogExpiryTest, ComparesWholeSecondsAbsolute) {
  const TDateTime last = 1'700'000'000'000;
  EXPECT_EQ(WatchdogExpired(last, last + GetParam().idleMs), GetParam().expired);
}

INSTANTIATE_TEST_SUITE_P(Idle, WatchdogExpiryTest, testing::ValuesIn(kIdleCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
