#include "tests/support/HoldingProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/posix/UniqueFd.h"

namespace testsupport {

HoldingProcess::HoldingProcess(const std::string& path, bool withFlock) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  platform::posix::UniqueFd readEnd(ends[0]);
  platform::posix::UniqueFd writeEnd(ends[1]);

  fPid = ::fork();
  if (fPid < 0) throw std::runtime_error("fork failed");
  if (fPid == 0) {
    // Only async-signal-safe calls from here on: the parent may run threads.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool held = fd >= 0 && (!withFlock || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    const char report = held ? 'R' : 'E';
    if (::write(writeEnd.get(), &report, 1) != 1 || !held) ::_exit(1);
    for (;;) ::pause();
  }

  writeEnd.reset();
  pollfd ready{readEnd.get(), POLLIN, 0};
  char report = 0;
  if (::poll(&ready, 1, 10000) != 1 || ::read(readEnd.get(), &report, 1) != 1 || report != 'R') {
    Stop();
    throw std::runtime_error("the holding process could not open " + path);
  }
}

HoldingProcess::~HoldingProcess() { Stop(); }

void HoldingProcess::Stop() {
  if (fPid <= 0) return;
  ::kill(fPid, SIGKILL);
  while (::waitpid(fPid, nullptr, 0) < 0 && errno == EINTR) {
  }
  fPid = -1;
}

}  // namespace testsupport
