#pragma once

#include <gtest/gtest.h>

// A test that only waits out a real-time limit of the program (the
// watchdogs, keepalive) runs in the normal build: under a sanitizer it
// checks no code path the other tests miss, and would take minutes of CI.
#define SKIP_WHEN_SANITIZED_REAL_TIME()                            \
  if (COMBRIDGE_SANITIZED)                                         \
  GTEST_SKIP() << "waits out a real-time limit; the normal build " \
                  "runs it"

namespace testsupport {

// How many rounds a load test makes: fewer under a sanitizer, where each
// takes several times longer and the same code paths are covered by the
// first of them.
constexpr int LoadRounds(int normal, int sanitized) { return COMBRIDGE_SANITIZED ? sanitized : normal; }

}  // namespace testsupport
