#include "platform/posix/RawPseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::posix::MasterMode;
using platform::posix::OpenRawPseudoTerminal;
using platform::posix::RawPseudoTerminal;

bool HasFlag(int fd, int flag) { return (::fcntl(fd, F_GETFL) & flag) != 0; }
bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// What the slave side receives of bytes written to the master, read at
// once: everything the master wrote is already in the slave's queue.
std::string ThroughThePair(const RawPseudoTerminal& pty, const std::string& bytes) {
  EXPECT_EQ(::write(pty.master.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::string got;
  pollfd readable{pty.slave.get(), POLLIN, 0};
  while (got.size() < bytes.size() && ::poll(&readable, 1, 5000) > 0) {
    char chunk[64];
    const ssize_t count = ::read(pty.slave.get(), chunk, sizeof chunk);
    if (count <= 0) break;
    got.append(chunk, static_cast<std::size_t>(count));
  }
  return got;
}

// The device players take the master either way; both sides stay out of
// every child, and the slave passes every byte as it is: no echo back, no
// line editing, no carriage return made of a line feed.
TEST(RawPseudoTerminal, MakesARawPairWithTheMasterAsAsked) {
  struct Row {
    const char* name;
    MasterMode mode;
    bool nonBlocking;
  };
  const Row rows[] = {
      {"blocking master", MasterMode::kBlocking, false},
      {"non-blocking master", MasterMode::kNonBlocking, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RawPseudoTerminal pty = OpenRawPseudoTerminal(row.mode);
    ASSERT_TRUE(pty.master.valid());
    ASSERT_TRUE(pty.slave.valid());
    EXPECT_EQ(pty.slavePath.rfind("/dev/pts/", 0), 0u) << pty.slavePath;
    EXPECT_EQ(HasFlag(pty.master.get(), O_NONBLOCK), row.nonBlocking);
    EXPECT_FALSE(HasFlag(pty.slave.get(), O_NONBLOCK));
    EXPECT_TRUE(CloseOnExec(pty.master.get()));
    EXPECT_TRUE(CloseOnExec(pty.slave.get()));

    const std::string bytes("a\r\x03\x7f\n\x11", 6);
    EXPECT_EQ(ThroughThePair(pty, bytes), bytes);
    pollfd echoed{pty.master.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&echoed, 1, 0), 0) << "the slave echoed its input";
  }
}

}  // namespace
