#pragma once

#include <atomic>
#include <memory>

#include "platform/posix/UniqueFd.h"

namespace platform::posix {

// What ends the writes on one open serial device for good: a flag, and an
// eventfd that a writer waiting for room polls beside the device. The
// eventfd is never drained, so a stop that comes before the wait is seen by
// it just as one that comes during it.
class WriteStop {
 public:
  // Answers nullptr, with errno set, when no eventfd can be made.
  static std::unique_ptr<WriteStop> Make();

  int Fd() const { return fEvent.get(); }
  bool Stopped() const { return fStopped.load(); }
  void Stop();

 private:
  explicit WriteStop(UniqueFd event) : fEvent(std::move(event)) {}

  UniqueFd fEvent;  // set once by Make, then only read
  std::atomic<bool> fStopped{false};
};

// The stops of the open devices by descriptor: SerialOpen adds one,
// SerialClose removes it before the descriptor is closed. Every access holds
// the table's lock; a writer keeps its stop alive through the pointer it got.
void AddWriteStop(int device, std::unique_ptr<WriteStop> stop);
std::shared_ptr<WriteStop> FindWriteStop(int device);
void RemoveWriteStop(int device);

}  // namespace platform::posix
