#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Clock.h"

// A date-time: the local wall-clock date and time in milliseconds.
using TDateTime = platform::LocalMillis;

inline TDateTime Now() { return platform::NowLocal(); }

// Whole seconds between two date-times: the absolute difference with the
// fraction cut off (90.999 s counts as 90).
inline std::int64_t SecondsBetween(TDateTime a, TDateTime b) { return (a > b ? a - b : b - a) / 1000; }

// The moment of the last activity of the process (a control message turn or
// serial data), and its lock, held for one store or one copy only. Lock
// order: docs/DEVELOPING.md, "Threads and locks".
extern std::mutex ActivityLock;
extern TDateTime LastActivity;

// One store and one copy under ActivityLock.
void SetLastActivity(TDateTime when);
TDateTime GetLastActivity();
