#include "activity/Activity.h"

std::mutex ActivityLock;
TDateTime LastActivity = 0;

void SetLastActivity(TDateTime when) {
  std::lock_guard<std::mutex> guard(ActivityLock);
  LastActivity = when;
}

TDateTime GetLastActivity() {
  std::lock_guard<std::mutex> guard(ActivityLock);
  return LastActivity;
}
