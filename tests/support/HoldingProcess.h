#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// Another process that has a file open: a child that opens path read-write
// (without making it its controlling terminal), takes an exclusive flock on
// it when asked, and keeps it until the object goes (SIGKILL by its pid, then
// reaped). The constructor returns once the child holds the file and throws
// std::runtime_error when it could not.
class HoldingProcess {
 public:
  HoldingProcess(const std::string& path, bool withFlock);
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;
  ~HoldingProcess();

  pid_t pid() const { return fPid; }

  // Ends the child now and waits for it.
  void Stop();

 private:
  pid_t fPid = -1;
};

}  // namespace testsupport
