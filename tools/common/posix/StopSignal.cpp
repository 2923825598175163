#include "tools/common/StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tools {

namespace {

// The handler can only reach plain globals.
int gPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already says "stop"; nothing to do about a failed write.
  [[maybe_unused]] const auto written = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

StopSignal::StopSignal() {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  SetHandler(OnStopSignal);
}

StopSignal::~StopSignal() {
  SetHandler(SIG_DFL);
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

int StopSignal::Fd() const { return gPipe[0]; }

bool StopSignal::Raised() const { return SleepFor(std::chrono::milliseconds(0)); }

bool StopSignal::SleepFor(std::chrono::milliseconds time) const {
  pollfd signalled{gPipe[0], POLLIN, 0};
  int ready = ::poll(&signalled, 1, static_cast<int>(time.count()));
  // The handler has written its byte before poll returns EINTR; look again.
  if (ready < 0 && errno == EINTR) ready = ::poll(&signalled, 1, 0);
  return ready > 0;
}

}  // namespace tools
