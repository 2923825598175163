#include "platform/SerialWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/posix/Fd.h"

namespace platform {

namespace {

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// An eventfd: Wake adds to its counter, a wait that sees it readable drains it.
struct SerialWait::State {
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (wake >= 0) ::close(wake);
  }
};

SerialWait::SerialWait() : fState(std::make_unique<State>()) {}

SerialWait::~SerialWait() = default;

SerialWait::Outcome SerialWait::Wait(SerialHandle device, unsigned milliseconds) {
  const std::int64_t deadline = MonotonicMs() + milliseconds;
  // poll skips negative descriptors, so a missing wake channel or device
  // leaves a plain sleep.
  const int wake = fState->wake;
  pollfd watched[2] = {{wake, POLLIN, 0}, {posix::Fd(device), POLLIN, 0}};
  for (;;) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return Outcome::kTimeout;
    const int ready = ::poll(watched, 2, static_cast<int>(left));
    if (ready == 0) return Outcome::kTimeout;
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Nothing to wait on that works: sleep out the pause rather than spin.
      SleepMs(static_cast<unsigned>(left));
      return Outcome::kTimeout;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) {
      }
      return Outcome::kWoken;
    }
    // Anything else on either descriptor would be reported again at once
    // for ever after (a device that has hung up, an error): stop watching
    // it, so the pause is slept out instead of spun.
    if (watched[0].revents != 0) watched[0].fd = -1;
    const short deviceEvents = watched[1].revents;
    const bool brokenDevice = (deviceEvents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (!brokenDevice && (deviceEvents & POLLIN) != 0) return Outcome::kInput;
    if (deviceEvents != 0) watched[1].fd = -1;
  }
}

void SerialWait::Wake() {
  const int wake = fState->wake;
  if (wake < 0) return;
  const std::uint64_t one = 1;
  while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
