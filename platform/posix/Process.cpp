#include "platform/Process.h"

#include <cstdlib>
#include <mutex>

namespace platform {

void AtProcessEnd(void (*handler)()) {
  std::at_quick_exit(handler);
  std::atexit(handler);
}

void EndProcess() {
  static std::once_flag ending;
  // quick_exit runs the handlers and skips the static destructors.
  std::call_once(ending, [] { std::quick_exit(0); });
  std::_Exit(0);  // not reached: quick_exit does not return
}

}  // namespace platform
