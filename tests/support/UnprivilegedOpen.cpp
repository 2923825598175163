#include "tests/support/UnprivilegedOpen.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tests/support/ProgramUnderTest.h"

namespace testsupport {

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// Exit codes of the child above any errno it may report.
constexpr int kCouldNotDropPrivileges = 250;

}  // namespace

bool CanActAsAnotherUser() { return ::geteuid() == 0; }

int OpenAsUnprivilegedUser(const std::string& path) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent may run threads.
    // A set user id other than 0 drops every capability, CAP_SYS_ADMIN (which
    // passes an exclusive tty) included.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(kCouldNotDropPrivileges);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::_exit(fd >= 0 ? 0 : (errno < kCouldNotDropPrivileges ? errno : EIO));
  }
  const auto status = WaitForChild(child, std::chrono::seconds(10));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) == kCouldNotDropPrivileges) return -1;
  return WEXITSTATUS(*status);
}

}  // namespace testsupport
