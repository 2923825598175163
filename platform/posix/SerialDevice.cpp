#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/posix/HeldPort.h"
#include "platform/posix/PseudoTerminal.h"
#include "platform/posix/SerialErrors.h"
#include "platform/posix/Termios2.h"
#include "platform/posix/UniqueFd.h"

namespace platform {

namespace {

using posix::SerialStage;
using posix::SetSerialError;

constexpr int kHighestComNumber = 255;

int ToFd(SerialHandle handle) {
  if (handle == kInvalidSerialHandle || handle > static_cast<SerialHandle>(INT_MAX)) return -1;
  return static_cast<int>(handle);
}

// The file name of the device a path leads to ("/dev/COM3" -> "ttyUSB0"):
// the name lock files are made for.
std::string DeviceName(const std::string& path) {
  char resolved[PATH_MAX];
  const std::string full = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  const std::size_t slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

// The kernel makes ttyS0 to ttyS31 whether or not a UART answers behind
// them; such a node reports the unknown port type.
bool IsSerialNodeWithoutUart(int fd, const std::string& deviceName) {
  if (deviceName.rfind("ttyS", 0) != 0) return false;
  serial_struct info{};
  return ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
}

// Sets the exclusive flag (TIOCEXCL), which makes the kernel refuse every
// further open by a process without CAP_SYS_ADMIN, on every device but a
// pseudo-terminal slave. The flag belongs to the tty, not to a descriptor,
// and lives as long as the kernel's tty object. For a real serial device
// that object is freed at the last close and the next open builds a fresh
// one with the flag clear; the kernel closes every descriptor of a process
// that ends, kill -9 included, so the flag goes with this process unless
// another process still has the device open (and then the device is in use
// anyway). A pseudo-terminal slave's tty object lives on for as long as its
// master is open: a flag left there by a process that ended without closing
// the port would refuse every later opener but root. There the flock and the
// scan of other processes' descriptors, which both die with the process,
// are what keeps a second opener out.
int ClaimExclusiveUse(int fd, dev_t device) {
  if (posix::IsPseudoTerminalSlave(device)) return 0;
  return ::ioctl(fd, TIOCEXCL) == 0 ? 0 : errno;
}

// Undoes what SerialOpen claimed. The exclusive flag is cleared on every
// kind of device: on a real one a process that still has it open would
// otherwise keep others out after this close, and on a pseudo-terminal it
// takes away a flag that another program left behind.
void ReleaseClaim(int fd) {
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
}

}  // namespace

std::string ComDevicePath(int comNumber, const char* devicesDir) {
  if (comNumber < 1 || comNumber > kHighestComNumber) return {};
  if (devicesDir != nullptr && devicesDir[0] != '\0') {
    std::string path(devicesDir);
    if (path.back() != '/') path += '/';
    return path + "COM" + std::to_string(comNumber);
  }
  if (comNumber <= 32) return "/dev/ttyS" + std::to_string(comNumber - 1);
  if (comNumber <= 64) return "/dev/ttyUSB" + std::to_string(comNumber - 33);
  if (comNumber <= 96) return "/dev/ttyACM" + std::to_string(comNumber - 65);
  return {};
}

std::string ComDevicePath(int comNumber) {
  return ComDevicePath(comNumber, std::getenv("COMBRIDGE_DEVICES"));
}

SerialHandle SerialOpen(int comNumber) {
  const std::string path = ComDevicePath(comNumber);
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return kInvalidSerialHandle;
  }

  // A link that points nowhere fails here as a missing port.
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) {
    SetSerialError(errno, SerialStage::kOpening);
    return kInvalidSerialHandle;
  }
  if (!S_ISCHR(node.st_mode)) {
    SetLastError(kErrorInvalidFunction);
    return kInvalidSerialHandle;
  }
  const std::string deviceName = DeviceName(path);
  if (posix::IsPortHeld(node, deviceName)) {
    SetLastError(kErrorAccessDenied);
    return kInvalidSerialHandle;
  }

  posix::UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    SetSerialError(errno, SerialStage::kOpening);
    return kInvalidSerialHandle;
  }

  DeviceControlBlock current;
  if (const int error = posix::ReadLineSettings(fd.get(), current); error != 0) {
    SetSerialError(error, SerialStage::kOpening);  // ENOTTY: not a terminal
    return kInvalidSerialHandle;
  }
  if (IsSerialNodeWithoutUart(fd.get(), deviceName)) {
    SetLastError(kErrorFileNotFound);
    return kInvalidSerialHandle;
  }

  // Root passes TIOCEXCL, so the flock is what keeps two openers apart; one
  // that got past the checks above at the same moment loses here.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    SetSerialError(errno, SerialStage::kOpening);
    return kInvalidSerialHandle;
  }
  if (const int error = ClaimExclusiveUse(fd.get(), node.st_rdev); error != 0) {
    ::flock(fd.get(), LOCK_UN);
    SetSerialError(error, SerialStage::kOpening);
    return kInvalidSerialHandle;
  }

  // Linux raises DTR and RTS on the first open; the pulse cannot be avoided,
  // only cut short. A device without modem lines answers ENOTTY.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd.get(), TIOCMBIC, &lines);

  // Non-blocking was only for the open itself (no wait for carrier); writes
  // are to block until the whole buffer is taken.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ReleaseClaim(fd.get());
    SetSerialError(error, SerialStage::kOpening);
    return kInvalidSerialHandle;
  }
  return static_cast<SerialHandle>(fd.release());
}

bool SerialGetState(SerialHandle handle, DeviceControlBlock& dcb) {
  const int fd = ToFd(handle);
  const int error = fd < 0 ? EBADF : posix::ReadLineSettings(fd, dcb);
  if (error == 0) return true;
  SetSerialError(error, SerialStage::kOpen);
  return false;
}

bool SerialSetState(SerialHandle handle, const DeviceControlBlock& dcb) {
  const int fd = ToFd(handle);
  const int error = fd < 0 ? EBADF : posix::ApplyLineSettings(fd, dcb);
  if (error == 0) return true;
  SetSerialError(error, SerialStage::kOpen);
  return false;
}

bool SerialSetupQueues(SerialHandle /*handle*/, std::uint32_t /*inputSize*/, std::uint32_t /*outputSize*/) {
  return true;  // Linux sizes a tty's queues itself
}

bool SerialInQueue(SerialHandle handle, std::uint32_t& waiting) {
  waiting = 0;
  const int fd = ToFd(handle);
  int count = 0;
  if (fd < 0 || ::ioctl(fd, TIOCINQ, &count) != 0) {
    SetSerialError(fd < 0 ? EBADF : errno, SerialStage::kOpen);
    return false;
  }
  waiting = count > 0 ? static_cast<std::uint32_t>(count) : 0;
  return true;
}

bool SerialRead(SerialHandle handle, void* buffer, std::uint32_t count, std::uint32_t& read) {
  read = 0;
  const int fd = ToFd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (count == 0) return true;

  // Only bytes that are already waiting: the descriptor blocks, and a read
  // with nothing to take would wait for the line.
  pollfd ready{fd, POLLIN, 0};
  int events = 0;
  do {
    events = ::poll(&ready, 1, 0);
  } while (events < 0 && errno == EINTR);
  if (events < 0) {
    SetSerialError(errno, SerialStage::kOpen);
    return false;
  }
  if (events == 0) return true;
  if ((ready.revents & POLLNVAL) != 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }

  for (;;) {
    const ssize_t got = ::read(fd, buffer, count);
    if (got > 0) {
      read = static_cast<std::uint32_t>(got);
      return true;
    }
    // In raw mode with VMIN 1 a read answers 0 only for a line that has hung
    // up: the device is gone.
    if (got == 0) {
      SetLastError(kErrorDeviceNotConnected);
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    SetSerialError(errno, SerialStage::kOpen);
    return false;
  }
}

bool SerialWrite(SerialHandle handle, const void* buffer, std::uint32_t count,
                 std::uint32_t& written) {
  written = 0;
  const int fd = ToFd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (written < count) {
    const ssize_t put = ::write(fd, bytes + written, count - written);
    if (put > 0) {
      written += static_cast<std::uint32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) {
        SetSerialError(errno, SerialStage::kOpen);
        return false;
      }
      continue;
    }
    SetSerialError(put == 0 ? EIO : errno, SerialStage::kOpen);
    return false;
  }
  return true;
}

bool SerialClose(SerialHandle handle) {
  const int fd = ToFd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  ReleaseClaim(fd);
  // Any answer of close() but EBADF has released the descriptor, so only
  // EBADF may leave the handle for a later try: retrying anything else could
  // close a number that another thread has been given meanwhile.
  if (::close(fd) != 0 && errno == EBADF) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace platform
