#pragma once

#include <cstdint>

namespace platform {

// Local wall-clock date and time in milliseconds: the system clock plus the
// local UTC offset, so that two readings compare as local date-times do
// (a change of the clock or of the local time shows in the difference).
using LocalMillis = std::int64_t;

LocalMillis NowLocal();

// A plain sleep of the calling thread.
void SleepMs(unsigned milliseconds);

}  // namespace platform
