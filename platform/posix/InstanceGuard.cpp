#include "platform/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

// The per-user session directory when there is one; otherwise /tmp, with the
// user id in the name so that users do not see each other's guard.
std::string GuardPath(const std::string& name) {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir != nullptr && *runtimeDir != '\0') return std::string(runtimeDir) + "/" + name;
  return "/tmp/" + name + "-" + std::to_string(getuid());
}

}  // namespace

InstanceGuardResult AcquireInstanceGuard(const std::string& name) {
  const std::string path = GuardPath(name);
  // O_NOFOLLOW: in /tmp another user could plant a link under our name.
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return InstanceGuardResult::Failed;

  int locked = -1;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? InstanceGuardResult::AlreadyRunning : InstanceGuardResult::Failed;
  }
  // The descriptor is left open on purpose: the lock lives exactly as long as
  // the process, and the kernel releases it however the process ends.
  return InstanceGuardResult::OnlyInstance;
}

}  // namespace platform
