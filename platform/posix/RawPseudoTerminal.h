#pragma once

// Header only: the programs that play serial devices (the tests and
// combridge-vdev) make pseudo-terminals with it, and combridge-vdev links
// nothing of the server. The server itself never makes one.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/posix/UniqueFd.h"

namespace platform::posix {

// A pseudo-terminal pair whose slave is raw: no echo, no line editing, no
// output processing, so every byte written to one side arrives unchanged
// on the other.
struct RawPseudoTerminal {
  UniqueFd master;
  UniqueFd slave;
  std::string slavePath;
};

enum class MasterMode { kBlocking, kNonBlocking };

// Makes a raw pair. Both sides are close-on-exec from their open on, so a
// child that another thread starts meanwhile sees neither. The caller that
// only keeps the master closes the slave again, which also puts the master
// into its "nobody has the slave open" state (POLLHUP). Throws
// std::system_error naming the step that failed.
inline RawPseudoTerminal OpenRawPseudoTerminal(MasterMode mode) {
  const auto fail = [](const std::string& step) { throw std::system_error(errno, std::generic_category(), step); };
  RawPseudoTerminal made;
  const int nonBlocking = mode == MasterMode::kNonBlocking ? O_NONBLOCK : 0;
  made.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | nonBlocking));
  if (!made.master.valid()) fail("posix_openpt");
  if (::grantpt(made.master.get()) != 0) fail("grantpt");
  if (::unlockpt(made.master.get()) != 0) fail("unlockpt");
  char name[128] = {};
  if (::ptsname_r(made.master.get(), name, sizeof name) != 0) fail("ptsname_r");
  made.slavePath = name;
  made.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!made.slave.valid()) fail("open " + made.slavePath);
  termios settings{};
  if (::tcgetattr(made.slave.get(), &settings) != 0) fail("tcgetattr");
  ::cfmakeraw(&settings);
  if (::tcsetattr(made.slave.get(), TCSANOW, &settings) != 0) fail("tcsetattr");
  return made;
}

}  // namespace platform::posix
