#pragma once

namespace testsupport {

// How many ports one claim covers.
inline constexpr int kPortRangeSize = 256;

// The first of count + 1 consecutive ports that no other test process will
// pick, and that this process has not handed out since it took them (they
// may still be bound by someone outside the tests: the caller checks).
//
// Test processes run side by side (ctest -j, the Python tests, a run in
// another checkout), and a port one of them found free may be bound by
// another a moment later. So each process claims whole ranges of ports
// below the ephemeral range, each under a lock file that every test process
// honours, and hands out ports only from ranges it holds: a new range while
// one is free, else the ones it holds, in turn. A lock goes with the process
// that took it. Throws std::runtime_error when count + 1 exceeds a range, or
// when this process holds no range and none is free.
int TakePorts(int count);

}  // namespace testsupport
