#include "tests/support/PortRanges.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace testsupport {

namespace {

using platform::posix::UniqueFd;

// Shared with tests/tools/bridge_harness.py, which claims ranges the same way.
constexpr const char* kLockDirectory = "/tmp/combridge-test-ports";
constexpr int kLowestPort = 20000;

// Ranges end below the ephemeral range, where connections take their local
// ports; a system whose ephemeral range starts low gets ranges up to 60000.
int RangeCount() {
  int ephemeralLow = 0;
  int ephemeralHigh = 0;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  const bool known = static_cast<bool>(range >> ephemeralLow >> ephemeralHigh);
  const int end = known && ephemeralLow - kLowestPort >= 8 * kPortRangeSize ? ephemeralLow : 60000;
  return (end - kLowestPort) / kPortRangeSize;
}

// A lock file that any test process can open, whoever made the folder.
UniqueFd OpenLockFile(int firstPort) {
  if (::mkdir(kLockDirectory, 01777) == 0) ::chmod(kLockDirectory, 01777);
  const std::string path = std::string(kLockDirectory) + "/" + std::to_string(firstPort);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!file.valid()) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return file;
}

class HeldRanges {
 public:
  int Take(int count) {
    if (count < 0 || count + 1 > kPortRangeSize) {
      throw std::runtime_error("a block of " + std::to_string(count + 1) + " ports does not fit in one range");
    }
    std::lock_guard<std::mutex> lock(fLock);
    if (fHeld.empty() || fNext + count >= fHeld[fCurrent].first + kPortRangeSize) MoveToNextRange();
    const int first = fNext;
    fNext += count + 1;
    return first;
  }

 private:
  struct Range {
    int first;
    UniqueFd lock;  // held with flock for as long as the process lives
  };

  void MoveToNextRange() {
    if (ClaimFreeRange()) {
      fCurrent = fHeld.size() - 1;
    } else if (fHeld.empty()) {
      throw std::runtime_error(std::string("every range of test ports is held: see ") + kLockDirectory);
    } else {
      fCurrent = (fCurrent + 1) % fHeld.size();
    }
    fNext = fHeld[fCurrent].first;
  }

  bool ClaimFreeRange() {
    const int count = RangeCount();
    std::mt19937 random(std::random_device{}());
    const int start = std::uniform_int_distribution<int>(0, count - 1)(random);
    for (int i = 0; i < count; ++i) {
      const int first = kLowestPort + ((start + i) % count) * kPortRangeSize;
      if (std::any_of(fHeld.begin(), fHeld.end(), [first](const Range& r) { return r.first == first; })) continue;
      UniqueFd file = OpenLockFile(first);
      if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
      fHeld.push_back(Range{first, std::move(file)});
      return true;
    }
    return false;
  }

  std::mutex fLock;
  std::vector<Range> fHeld;  // guarded by fLock
  std::size_t fCurrent = 0;  // guarded by fLock: the range handed out from
  int fNext = 0;             // guarded by fLock: the next port not handed out
};

}  // namespace

int TakePorts(int count) {
  static HeldRanges ranges;
  return ranges.Take(count);
}

}  // namespace testsupport
