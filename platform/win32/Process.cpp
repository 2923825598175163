#include "platform/Process.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/win32/Windows.h"

namespace platform {

namespace {

// MinGW's C library has no at_quick_exit, so the handlers are kept here. A
// fixed table, constant-initialised: no destructor, no allocation.
constexpr std::size_t kMaxHandlers = 8;
std::array<std::atomic<void (*)()>, kMaxHandlers> gHandlers{};
std::atomic<std::size_t> gHandlerCount{0};

void RunHandlers() {
  const std::size_t count = gHandlerCount.load();
  for (std::size_t i = count; i > 0; --i) {
    if (void (*handler)() = gHandlers[i - 1].load()) handler();
  }
}

// Runs on a thread the system starts for the event. Returning would let the
// system end the process with STATUS_CONTROL_C_EXIT and unwritten console
// lines; EndProcess ends it here instead. A log-off is left to the system:
// only services see it, for any user's log-off.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EndProcess();
    default:
      return FALSE;
  }
}

}  // namespace

void AtProcessEnd(void (*handler)()) {
  const std::size_t slot = gHandlerCount.fetch_add(1);
  if (slot >= kMaxHandlers) std::abort();  // a programming error: the table is made for a few
  gHandlers[slot].store(handler);
  // A return from main runs them through the C library instead.
  std::atexit(handler);
}

void EndProcess() {
  static std::once_flag ending;
  std::call_once(ending, [] {
    RunHandlers();
    // TerminateProcess, not ExitProcess: the latter would notify the
    // libraries and run static destructors while other threads still work.
    ::TerminateProcess(::GetCurrentProcess(), 0);
  });
  ::ExitProcess(0);  // not reached: the process ends above
}

void EndProcessOnInterrupt() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace platform
