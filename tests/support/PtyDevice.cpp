#include "tests/support/PtyDevice.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix/RawPseudoTerminal.h"
#include "tests/support/WineMode.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// While nobody has the slave open the master polls POLLHUP at once and reads
// EIO; a short pause keeps such waits from spinning.
void PauseWhileHungUp() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

}  // namespace

PtyDevice::PtyDevice(const std::string& devicesDir, int comNumber) {
  fLinkPath = devicesDir + "/" + DeviceLinkName(comNumber);
  // A link that an aborted run left behind in a shared folder (Wine's
  // devices) would block this one.
  if (UnderWine()) ::unlink(fLinkPath.c_str());
  MakePair();
}

void PtyDevice::MakePair() {
  {
    platform::posix::RawPseudoTerminal made =
        platform::posix::OpenRawPseudoTerminal(platform::posix::MasterMode::kNonBlocking);
    fMaster = std::move(made.master);
    fSlavePath = std::move(made.slavePath);
  }  // the slave closes here
  if (::symlink(fSlavePath.c_str(), fLinkPath.c_str()) != 0) ThrowErrno("symlink");
}

void PtyDevice::Unplug() {
  fMaster.reset();
  ::unlink(fLinkPath.c_str());
}

void PtyDevice::PlugBackIn() {
  Unplug();
  MakePair();
}

PtyDevice::~PtyDevice() { Unplug(); }

bool PtyDevice::Write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fMaster.get(), bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return false;
    if (Clock::now() >= until) return false;
    pollfd writable{fMaster.get(), POLLOUT, 0};
    ::poll(&writable, 1, MillisecondsLeft(until));
  }
  return true;
}

std::vector<std::uint8_t> PtyDevice::ReadExactly(std::size_t n, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::vector<std::uint8_t> got;
  while (got.size() < n && fMaster.valid()) {
    pollfd readable{fMaster.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, MillisecondsLeft(until));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      std::uint8_t chunk[4096];
      const std::size_t want = std::min(sizeof chunk, n - got.size());
      const ssize_t count = ::read(fMaster.get(), chunk, want);
      if (count > 0) {
        got.insert(got.end(), chunk, chunk + count);
        continue;
      }
      if (count == 0 || errno != EINTR) PauseWhileHungUp();
    }
    if (Clock::now() >= until) break;
  }
  return got;
}

bool PtyDevice::SlaveIsOpen() const {
  pollfd state{fMaster.get(), 0, 0};
  return ::poll(&state, 1, 0) >= 0 && (state.revents & POLLHUP) == 0;
}

bool PtyDevice::WaitUntilOpened(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!SlaveIsOpen()) {
    if (Clock::now() >= until) return false;
    PauseWhileHungUp();
  }
  return true;
}

bool PtyDevice::WaitUntilClosed(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  // The master reports POLLHUP by itself once the last slave descriptor goes.
  for (;;) {
    pollfd state{fMaster.get(), 0, 0};
    const int ready = ::poll(&state, 1, MillisecondsLeft(until));
    if (ready > 0 && (state.revents & POLLHUP) != 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (Clock::now() >= until) return false;
  }
}

}  // namespace testsupport
