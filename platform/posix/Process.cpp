#include "platform/Process.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <thread>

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

void EndProcessOnInterrupt() {
  // Blocked here, before the other threads exist, so that every thread
  // inherits the mask and the signals wait for the one thread that takes
  // them: the end then runs on an ordinary thread, where the console drain
  // may lock and write, instead of inside a signal handler.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  std::thread([interrupts] {
    int taken = 0;
    while (sigwait(&interrupts, &taken) != 0) {
    }
    EndProcess();
  }).detach();
}

}  // namespace platform
