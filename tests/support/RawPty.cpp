#include "tests/support/RawPty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

namespace {

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

RawPty::RawPty() {
  // posix_openpt and the slave open take O_CLOEXEC directly: a child started
  // by another thread in between never sees either side.
  fMaster.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fMaster.valid()) ThrowErrno("posix_openpt");
  if (grantpt(fMaster.get()) != 0) ThrowErrno("grantpt");
  if (unlockpt(fMaster.get()) != 0) ThrowErrno("unlockpt");
  char name[128] = {};
  if (ptsname_r(fMaster.get(), name, sizeof name) != 0) ThrowErrno("ptsname_r");
  fSlavePath = name;
  fSlave.reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fSlave.valid()) ThrowErrno("open pty slave");
  termios settings{};
  if (tcgetattr(fSlave.get(), &settings) != 0) ThrowErrno("tcgetattr");
  cfmakeraw(&settings);
  if (tcsetattr(fSlave.get(), TCSANOW, &settings) != 0) ThrowErrno("tcsetattr");
}

void RawPty::WriteMaster(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fMaster.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write pty master");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool RawPty::ReadMasterAtLeast(std::string& into, std::size_t size, std::chrono::milliseconds timeout) {
  return ReadUntil(fMaster.get(), into, timeout, [size](const std::string& s) { return s.size() >= size; });
}

bool RawPty::ReadMasterUntil(std::string& into, std::string_view text, std::chrono::milliseconds timeout) {
  return ReadUntil(fMaster.get(), into, timeout,
                   [text](const std::string& s) { return s.find(text) != std::string::npos; });
}

bool ReadChunk(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd entry{fd, POLLIN, 0};
  const int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char chunk[4096];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  into.append(chunk, static_cast<std::size_t>(got));
  return true;
}

}  // namespace testsupport
