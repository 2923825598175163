#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace testsupport {

// What /proc tells about a running process: its open descriptors, its
// threads, its resident memory.
struct ProcessStats {
  std::size_t descriptors = 0;  // entries of /proc/<pid>/fd
  std::size_t threads = 0;      // Threads: of /proc/<pid>/status
  std::size_t rssKiB = 0;       // VmRSS: of /proc/<pid>/status

  std::string Describe() const;
};

// nullopt when the process is gone.
std::optional<ProcessStats> ReadProcessStats(pid_t pid);

// Descriptors and threads once they have stopped moving: the same figures
// read `stableFor` apart (in steps of 50 ms). nullopt when they still move
// at the deadline, or the process is gone.
std::optional<ProcessStats> SettledStats(pid_t pid, std::chrono::milliseconds stableFor,
                                         std::chrono::milliseconds timeout);

// Waits until the process has no more descriptors and threads than `base`
// (they may come back to it only after connection threads have been
// joined); answers the last figures read, nullopt when the process is gone.
std::optional<ProcessStats> WaitForCountsBackTo(pid_t pid, const ProcessStats& base,
                                                std::chrono::milliseconds timeout);

}  // namespace testsupport
