#include "shell/Watchdog.h"

#include "platform/Clock.h"

void RunWatchdog() {
  for (;;) {
    platform::SleepMs(kWatchdogPauseMs);
    const TDateTime last = GetLastActivity();
    if (WatchdogExpired(last, Now())) return;
  }
}
