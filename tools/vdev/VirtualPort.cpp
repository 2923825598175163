#include "tools/vdev/VirtualPort.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/posix/RawPseudoTerminal.h"

namespace vdev {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// Raw, so that bytes pass unchanged; the server sets its own line speed but
// relies on nothing echoing. The slave is closed again as the pair goes.
VirtualPort::VirtualPort() { PlugIn(); }

void VirtualPort::PlugIn() {
  platform::posix::RawPseudoTerminal made =
      platform::posix::OpenRawPseudoTerminal(platform::posix::MasterMode::kNonBlocking);
  fMaster = std::move(made.master);
  fSlavePath = std::move(made.slavePath);
}

PortLink::PortLink(const std::string& dir, int com, const std::string& target)
    : fPath(dir + "/COM" + std::to_string(com)), fTarget(target) {
  if (::symlink(target.c_str(), fPath.c_str()) != 0) ThrowErrno(fPath);
}

PortLink::~PortLink() { Remove(); }

void PortLink::Remove() {
  // Someone may have replaced the link meanwhile; theirs stays.
  char pointsTo[256] = {};
  const ssize_t size = ::readlink(fPath.c_str(), pointsTo, sizeof pointsTo - 1);
  if (size > 0 && fTarget == std::string(pointsTo, static_cast<std::size_t>(size))) ::unlink(fPath.c_str());
}

void PortLink::Relink(const std::string& target) {
  Remove();
  if (::symlink(target.c_str(), fPath.c_str()) != 0) ThrowErrno(fPath);
  fTarget = target;
}

}  // namespace vdev
