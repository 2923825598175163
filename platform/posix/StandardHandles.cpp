#include "platform/StandardHandles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void ReserveStandardHandles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!IsClosed(fd)) continue;
    // open() gives the lowest free number, and every one below fd is taken
    // by now, so this lands on fd. It stays open, without close-on-exec, as
    // a standard descriptor does. Without a null device there is nothing to
    // hold the place with.
    if (::open("/dev/null", O_RDONLY | O_NOCTTY) < 0) return;
  }
}

}  // namespace platform
