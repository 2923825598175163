#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace testsupport {

// A serial device played by a test: a pseudo-terminal pair whose slave is
// raw (every byte passes unchanged both ways) and linked as COM<n> in a
// devices directory (the one COMBRIDGE_DEVICES names; under Wine com<n> in
// the prefix's dosdevices, see WineMode.h). The test keeps only
// the master; the slave is closed again, because a slave that anyone holds
// open is a port in use. Both descriptors are close-on-exec, so a program
// started by the test does not keep the master and an unplug still reaches
// the device. Failures in the constructor throw std::system_error.
// Not thread safe: one test thread plays the device.
class PtyDevice {
 public:
  PtyDevice(const std::string& devicesDir, int comNumber);
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;
  // Unplugs and removes the link.
  ~PtyDevice();

  // The master descriptor (non-blocking), -1 once unplugged. Terminal
  // ioctls on it (tcgetattr, TCGETS2) reach the slave's settings.
  int master() const { return fMaster.get(); }
  const std::string& slavePath() const { return fSlavePath; }
  const std::string& linkPath() const { return fLinkPath; }

  // Sends bytes to whoever has the slave open (they arrive as its input).
  // False when the write fails or the deadline passes first.
  [[nodiscard]] bool Write(const std::vector<std::uint8_t>& bytes,
                           std::chrono::milliseconds deadline = std::chrono::seconds(5));

  // Reads what the slave side sent until n bytes have come or the deadline
  // passes; answers what came. While nobody has the slave open it keeps
  // waiting (the master reads EIO then).
  std::vector<std::uint8_t> ReadExactly(std::size_t n, std::chrono::milliseconds deadline);

  // Waits until someone has the slave open / until nobody has.
  [[nodiscard]] bool WaitUntilOpened(std::chrono::milliseconds deadline);
  [[nodiscard]] bool WaitUntilClosed(std::chrono::milliseconds deadline);

  // Closes the master and removes the link: the slave hangs up and its
  // path goes, as a USB adapter's node does when it is pulled out. (A link
  // left behind would point at a pty number that the next pty, maybe
  // another test's, gets again, and a bridge looking for its device again
  // would take that one.)
  void Unplug();
  // A fresh pseudo-terminal linked again at the same path, as an adapter
  // plugged back in.
  void PlugBackIn();

 private:
  bool SlaveIsOpen() const;
  void MakePair();

  platform::posix::UniqueFd fMaster;
  std::string fSlavePath;
  std::string fLinkPath;
};

}  // namespace testsupport
