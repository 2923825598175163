#pragma once

#include <cstdint>
#include <memory>

#include "platform/SerialDevice.h"

namespace platform {

// The pause between two passes of a bridge: it ends early when input waits
// on the serial device or when another thread calls Wake, so a device's
// reply is carried at once instead of after the rest of the pause.
//
// Wait belongs to one thread; Wake may be called from any thread at any
// time, also before or between waits (the next Wait then returns at once).
class SerialWait {
 public:
  enum class Outcome { kTimeout, kInput, kWoken };

  // Without a wake channel (no descriptor to be had) Wake does nothing and
  // a pause ends only on input or at its limit.
  SerialWait();
  ~SerialWait();
  SerialWait(const SerialWait&) = delete;
  SerialWait& operator=(const SerialWait&) = delete;

  // Waits at most `milliseconds` for input on `device` (kInvalidSerialHandle:
  // for nothing but a Wake). A device that has hung up or reports an error
  // stays ready for ever: it does not end the pause, which then lasts its
  // full length unless a Wake comes.
  Outcome Wait(SerialHandle device, unsigned milliseconds);
  void Wake();

 private:
  // The system's wake channel and whatever a wait keeps between calls.
  struct State;
  std::unique_ptr<State> fState;
};

}  // namespace platform
