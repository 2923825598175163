#pragma once

#include "activity/Activity.h"

inline constexpr unsigned kWatchdogPauseMs = 2000;
inline constexpr std::int64_t kInactivityLimitSeconds = 90;

// True once more than 90 whole seconds lie between the last activity and now.
inline bool WatchdogExpired(TDateTime lastActivity, TDateTime now) {
  return SecondsBetween(now, lastActivity) > kInactivityLimitSeconds;
}

// The whole seconds left before the watchdog ends the process (0 once it is
// due).
inline std::int64_t WatchdogSecondsLeft(TDateTime lastActivity, TDateTime now) {
  const std::int64_t left = kInactivityLimitSeconds - SecondsBetween(now, lastActivity);
  return left > 0 ? left : 0;
}

// Checks every 2000 ms and returns once the process has been idle too long.
void RunWatchdog();
