#pragma once

#include "activity/Activity.h"

inline constexpr unsigned kWatchdogPauseMs = 2000;
inline constexpr std::int64_t kInactivityLimitSeconds = 90;

// True once more than 90 whole seconds lie between the last activity and now.
inline bool WatchdogExpired(TDateTime lastActivity, TDateTime now) {
  return SecondsBetween(now, lastActivity) > kInactivityLimitSeconds;
}

// Checks every 2000 ms and returns once the process has been idle too long.
void RunWatchdog();
