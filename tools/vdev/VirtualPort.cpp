#include "tools/vdev/VirtualPort.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vdev {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

VirtualPort::VirtualPort() {
  fMaster.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fMaster.valid()) ThrowErrno("posix_openpt");
  if (::grantpt(fMaster.get()) != 0) ThrowErrno("grantpt");
  if (::unlockpt(fMaster.get()) != 0) ThrowErrno("unlockpt");
  char name[128] = {};
  if (::ptsname_r(fMaster.get(), name, sizeof name) != 0) ThrowErrno("ptsname_r");
  fSlavePath = name;
  // Raw, so that bytes pass unchanged; the server sets its own line speed
  // but relies on nothing echoing. Opening and closing the slave once also
  // puts the master into its "nobody listens" state (POLLHUP).
  platform::posix::UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) ThrowErrno("open " + fSlavePath);
  termios settings{};
  if (::tcgetattr(slave.get(), &settings) != 0) ThrowErrno("tcgetattr");
  ::cfmakeraw(&settings);
  if (::tcsetattr(slave.get(), TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");
}

PortLink::PortLink(const std::string& dir, int com, const std::string& target)
    : fPath(dir + "/COM" + std::to_string(com)), fTarget(target) {
  if (::symlink(target.c_str(), fPath.c_str()) != 0) ThrowErrno(fPath);
}

PortLink::~PortLink() {
  // Someone may have replaced the link meanwhile; theirs stays.
  char pointsTo[256] = {};
  const ssize_t size = ::readlink(fPath.c_str(), pointsTo, sizeof pointsTo - 1);
  if (size > 0 && fTarget == std::string(pointsTo, static_cast<std::size_t>(size))) ::unlink(fPath.c_str());
}

}  // namespace vdev
