#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ComNumber.h"
#include "platform/DeviceMap.h"
#include "platform/posix/Fd.h"
#include "platform/posix/HeldPort.h"
#include "platform/posix/PortClaim.h"
#include "platform/posix/SerialErrors.h"
#include "platform/posix/Termios2.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WriteStop.h"

namespace platform {

namespace {

using posix::Fd;
using posix::SerialStage;
using posix::SetSerialError;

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

// What a wait for room ended with.
enum class RoomWait { kRoom, kTimeout, kFailed };

// Waits until the device takes data again (at most limitMs; -1: no limit),
// or its writes are stopped (kFailed with kErrorOperationAborted). A device
// that has hung up reports it here, and the write that follows tells the
// error.
RoomWait WaitForRoom(int fd, const posix::WriteStop* stop, int limitMs) {
  pollfd watched[2] = {{fd, POLLOUT, 0}, {stop != nullptr ? stop->Fd() : -1, POLLIN, 0}};
  const int ready = ::poll(watched, 2, limitMs);
  if (ready < 0 && errno != EINTR) {
    SetSerialError(errno, SerialStage::kOpen);
    return RoomWait::kFailed;
  }
  if (watched[1].revents != 0) {
    SetLastError(kErrorOperationAborted);
    return RoomWait::kFailed;
  }
  return ready == 0 ? RoomWait::kTimeout : RoomWait::kRoom;
}

// The writes of SerialWrite and SerialWriteWithin: every wait for room at
// most limitMs (-1: none); a wait that runs out answers true with what was
// written so far.
bool WriteWaiting(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written,
                  int limitMs) {
  written = 0;
  const int fd = Fd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const std::shared_ptr<posix::WriteStop> stop = posix::FindWriteStop(fd);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (written < count) {
    if (stop && stop->Stopped()) {
      SetLastError(kErrorOperationAborted);
      return false;
    }
    const ssize_t put = ::write(fd, bytes + written, count - written);
    if (put > 0) {
      written += static_cast<std::uint32_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      const RoomWait room = WaitForRoom(fd, stop.get(), limitMs);
      if (room == RoomWait::kFailed) return false;
      if (room == RoomWait::kTimeout) return true;
      continue;
    }
    SetSerialError(put == 0 ? EIO : errno, SerialStage::kOpen);
    return false;
  }
  return true;
}

// The pause between two looks at the output queue while draining.
constexpr int kDrainLookMs = 2;

// Where COM n leads, as the checks before the open found it.
struct PortNode {
  std::string path;
  struct stat node {};
  std::string deviceName;  // the name lock files are made for
};

// Whether COM n leads to a character device that nobody holds, decided
// without opening it. Sets the last error and answers false when not.
bool FindFreePort(int comNumber, PortNode& port) {
  port.path = ComDevicePath(comNumber);
  if (port.path.empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // A link that points nowhere fails here as a missing port.
  if (::stat(port.path.c_str(), &port.node) != 0) {
    SetSerialError(errno, SerialStage::kOpening);
    return false;
  }
  if (!S_ISCHR(port.node.st_mode)) {
    SetLastError(kErrorInvalidFunction);
    return false;
  }
  port.deviceName = DeviceName(port.path);
  if (posix::IsPortHeld(port.node, port.deviceName)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

// Opens the port's node, never as the controlling terminal, and keeps it
// only when it is a serial line that is there. Sets the last error and
// answers an empty descriptor when not.
posix::UniqueFd OpenSerialLine(const PortNode& port) {
  posix::UniqueFd fd;
  do {
    fd.reset(::open(port.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    SetSerialError(errno, SerialStage::kOpening);
    return fd;
  }
  DeviceControlBlock current;
  if (const int error = posix::ReadLineSettings(fd.get(), current); error != 0) {
    SetSerialError(error, SerialStage::kOpening);  // ENOTTY: not a terminal
    return posix::UniqueFd();
  }
  if (IsSerialNodeWithoutUart(fd.get(), port.deviceName)) {
    SetLastError(kErrorFileNotFound);
    return posix::UniqueFd();
  }
  return fd;
}

// Gives a claimed device its write stop. The descriptor stays non-blocking:
// a write waits for room in a poll that SerialStopWrites can end, where a
// blocking write() to a device that takes nothing more (flow control
// holding it) could never be ended. Undoes the claim, sets the last error
// and answers false when no stop can be made.
bool AttachWriteStop(int fd) {
  std::unique_ptr<posix::WriteStop> stop = posix::WriteStop::Make();
  if (!stop) {
    const int error = errno;
    posix::ReleaseClaim(fd);
    SetSerialError(error, SerialStage::kOpening);
    return false;
  }
  posix::AddWriteStop(fd, std::move(stop));
  return true;
}

// Puts `source`'s open file behind the number `fd` in one step (the file
// that `fd` held is let go), so that the number is never free in between.
// 0, or the errno.
int PutBehind(int source, int fd) {
  int done = -1;
  do {
    done = ::dup3(source, fd, O_CLOEXEC);
  } while (done < 0 && errno == EINTR);
  return done < 0 ? errno : 0;
}

// What stands behind a released handle: the reading end of a pipe whose
// writing end is closed. A read sees its end, a write and every terminal
// call fail, and poll reports a hang-up, as on a device that is gone.
int PutEmptyPipeBehind(int fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  ::close(ends[1]);
  const int error = PutBehind(ends[0], fd);
  ::close(ends[0]);
  return error;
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

// A device the configuration gives this number wins; then the configured
// directory, which already holds COMBRIDGE_DEVICES when that is set; without
// a configuration the variable is read as it stands.
std::string ComDevicePath(int comNumber) {
  if (comNumber < 1 || comNumber > kHighestComNumber) return {};
  if (const std::string* device = ConfiguredDevice(comNumber)) return *device;
  const char* configuredDir = ConfiguredDevicesDir();
  return ComDevicePath(comNumber, configuredDir != nullptr ? configuredDir : std::getenv("COMBRIDGE_DEVICES"));
}

SerialHandle SerialOpen(int comNumber) {
  PortNode port;
  if (!FindFreePort(comNumber, port)) return kInvalidSerialHandle;
  posix::UniqueFd fd = OpenSerialLine(port);
  if (!fd.valid()) return kInvalidSerialHandle;
  if (const int error = posix::ClaimPort(fd.get(), port.node.st_rdev); error != 0) {
    SetSerialError(error, SerialStage::kOpening);
    return kInvalidSerialHandle;
  }
  if (!AttachWriteStop(fd.get())) return kInvalidSerialHandle;
  return static_cast<SerialHandle>(fd.release());
}

bool SerialGetState(SerialHandle handle, DeviceControlBlock& dcb) {
  const int fd = Fd(handle);
  const int error = fd < 0 ? EBADF : posix::ReadLineSettings(fd, dcb);
  if (error == 0) return true;
  SetSerialError(error, SerialStage::kOpen);
  return false;
}

bool SerialSetState(SerialHandle handle, const DeviceControlBlock& dcb) {
  const int fd = Fd(handle);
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
  const int fd = Fd(handle);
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
  const int fd = Fd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (count == 0) return true;

  // Only bytes that are already waiting; the poll also tells a descriptor
  // that is not open.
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

bool SerialWrite(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written) {
  return WriteWaiting(handle, buffer, count, written, -1);
}

bool SerialWriteWithin(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written,
                       unsigned limitMs) {
  // The limit fits an int: callers give tens of milliseconds.
  return WriteWaiting(handle, buffer, count, written, static_cast<int>(limitMs));
}

// The kernel does not wake a waiter when the output queue empties, and
// tcdrain cannot be ended by the write stop, so the queue is looked at
// every few milliseconds beside the stop.
bool SerialDrain(SerialHandle handle, unsigned limitMs) {
  const int fd = Fd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const std::shared_ptr<posix::WriteStop> stop = posix::FindWriteStop(fd);
  for (unsigned waited = 0;; waited += kDrainLookMs) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) {
      SetSerialError(errno, SerialStage::kOpen);
      return false;
    }
    if (queued <= 0) return true;
    if (waited >= limitMs) break;
    pollfd watched{stop ? stop->Fd() : -1, POLLIN, 0};
    if (::poll(&watched, 1, kDrainLookMs) > 0) break;
  }
  SetLastError(kErrorOperationAborted);
  return false;
}

bool SerialStopWrites(SerialHandle handle) {
  const int fd = Fd(handle);
  const std::shared_ptr<posix::WriteStop> stop = fd < 0 ? nullptr : posix::FindWriteStop(fd);
  if (!stop) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  stop->Stop();
  return true;
}

bool SerialModemStatus(SerialHandle handle, std::uint32_t& status) {
  status = 0;
  const int fd = Fd(handle);
  int lines = 0;
  if (fd < 0 || ::ioctl(fd, TIOCMGET, &lines) != 0) {
    const int error = fd < 0 ? EBADF : errno;
    // A pseudo-terminal has no modem lines (ENOTTY); a three-wire adapter's
    // driver may say EINVAL. Either is a device without them.
    SetSerialError(error == EINVAL ? ENOTTY : error, SerialStage::kOpen);
    return false;
  }
  if ((lines & TIOCM_CTS) != 0) status |= kModemCts;
  if ((lines & TIOCM_DSR) != 0) status |= kModemDsr;
  if ((lines & TIOCM_RNG) != 0) status |= kModemRing;
  if ((lines & TIOCM_CAR) != 0) status |= kModemCarrier;
  return true;
}

bool SerialModemEvents(SerialHandle handle, ModemEventCounts& counts) {
  const int fd = Fd(handle);
  serial_icounter_struct counters{};
  if (fd < 0 || ::ioctl(fd, TIOCGICOUNT, &counters) != 0) {
    const int error = fd < 0 ? EBADF : errno;
    // A pseudo-terminal says ENOTTY, some drivers EINVAL: no counters.
    SetSerialError(error == EINVAL ? ENOTTY : error, SerialStage::kOpen);
    return false;
  }
  // The kernel's counters are ints that only grow; they wrap as unsigned.
  counts.cts = static_cast<std::uint32_t>(counters.cts);
  counts.dsr = static_cast<std::uint32_t>(counters.dsr);
  counts.ring = static_cast<std::uint32_t>(counters.rng);
  counts.carrier = static_cast<std::uint32_t>(counters.dcd);
  return true;
}

bool SerialSetControlLine(SerialHandle handle, ControlLine line, bool on) {
  const int fd = Fd(handle);
  const int bit = line == ControlLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
  if (fd < 0 || ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
    const int error = fd < 0 ? EBADF : errno;
    // As for the modem status: a device without modem lines says ENOTTY or EINVAL.
    SetSerialError(error == EINVAL ? ENOTTY : error, SerialStage::kOpen);
    return false;
  }
  return true;
}

bool SerialSetBreak(SerialHandle handle, bool on) {
  const int fd = Fd(handle);
  if (fd < 0 || ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) != 0) {
    SetSerialError(fd < 0 ? EBADF : errno, SerialStage::kOpen);
    return false;
  }
  return true;
}

bool SerialPurge(SerialHandle handle, bool input, bool output) {
  const int fd = Fd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (!input && !output) return true;
  const int queues = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  if (::tcflush(fd, queues) != 0) {
    SetSerialError(errno, SerialStage::kOpen);
    return false;
  }
  return true;
}

bool SerialRelease(SerialHandle handle) {
  const int fd = Fd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (const std::shared_ptr<posix::WriteStop> stop = posix::FindWriteStop(fd)) stop->Stop();
  posix::ReleaseClaim(fd);
  if (const int error = PutEmptyPipeBehind(fd); error != 0) {
    SetSerialError(error, SerialStage::kOpen);
    return false;
  }
  return true;
}

bool SerialReopen(SerialHandle handle, int comNumber) {
  const int fd = Fd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  PortNode port;
  if (!FindFreePort(comNumber, port)) return false;
  posix::UniqueFd fresh = OpenSerialLine(port);
  if (!fresh.valid()) return false;
  if (const int error = posix::ClaimPort(fresh.get(), port.node.st_rdev); error != 0) {
    SetSerialError(error, SerialStage::kOpening);
    return false;
  }
  std::unique_ptr<posix::WriteStop> stop = posix::WriteStop::Make();
  // The flock belongs to the open file, which the number keeps once the
  // fresh descriptor closes.
  const int error = stop ? PutBehind(fresh.get(), fd) : errno;
  if (error != 0) {
    posix::ReleaseClaim(fresh.get());
    SetSerialError(error, SerialStage::kOpening);
    return false;
  }
  posix::AddWriteStop(fd, std::move(stop));
  return true;
}

bool SerialClose(SerialHandle handle) {
  const int fd = Fd(handle);
  if (fd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  posix::ReleaseClaim(fd);
  posix::RemoveWriteStop(fd);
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
