#include "platform/ConsoleStream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Fd.h"

namespace platform {

using posix::Fd;

int OpenConsole(ConsoleHandle requested, ConsoleHandle& usable, bool& isCharacterDevice) {
  const ConsoleHandle handle = requested == kStandardOutput ? STDOUT_FILENO : requested;
  struct stat info {};
  if (fstat(Fd(handle), &info) != 0) return errno;
  // A descriptor open for reading only (a closed standard output is held by
  // /dev/null that way) fails every write with EBADF: say so now.
  const int flags = fcntl(Fd(handle), F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
  usable = handle;
  isCharacterDevice = S_ISCHR(info.st_mode);
  return 0;
}

int WriteToConsole(ConsoleHandle handle, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(Fd(handle), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write of a non-empty buffer would otherwise spin forever.
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

bool IsConsoleWindow(ConsoleHandle) { return false; }

int WriteToConsoleWindow(ConsoleHandle handle, const char* data, std::size_t size) {
  return WriteToConsole(handle, data, size);
}

void PrepareConsoleWindow() {}

void RestoreConsoleWindow() {}

std::string ToConsoleCodePage(std::string_view text) { return std::string(text); }

void IgnoreBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

ConsoleErrorKind ClassifyConsoleError(int code) {
  switch (code) {
    case EACCES:
      return ConsoleErrorKind::AccessDenied;
    case ENOSPC:
      return ConsoleErrorKind::DiskFull;
    default:
      return ConsoleErrorKind::Other;
  }
}

}  // namespace platform
