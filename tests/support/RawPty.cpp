#include "tests/support/RawPty.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/posix/RawPseudoTerminal.h"

namespace testsupport {

namespace {

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

RawPty::RawPty() {
  platform::posix::RawPseudoTerminal made =
      platform::posix::OpenRawPseudoTerminal(platform::posix::MasterMode::kBlocking);
  fMaster = std::move(made.master);
  fSlave = std::move(made.slave);
  fSlavePath = std::move(made.slavePath);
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
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
