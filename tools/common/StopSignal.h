#pragma once

#include <chrono>

// SIGINT and SIGTERM turned into something a poll loop can wait on: the
// handler writes one byte into a close-on-exec pipe. One per process.
namespace tools {

class StopSignal {
 public:
  // Installs the handlers; throws std::system_error when the pipe cannot be
  // made.
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  // Puts the default handlers back and closes the pipe.
  ~StopSignal();

  // The read end: readable once a signal has come.
  int Fd() const;
  bool Raised() const;
  // Sleeps until the time has passed or a signal comes; true when a signal
  // came.
  bool SleepFor(std::chrono::milliseconds time) const;
};

}  // namespace tools
