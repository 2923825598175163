#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/posix/UniqueFd.h"

namespace testsupport {

// The program's own descriptor owner serves the tests too.
using UniqueFd = platform::posix::UniqueFd;

// A pseudo-terminal pair whose slave is raw: no echo, no line editing, no
// output processing, so every byte written to one side arrives unchanged on
// the other. Both descriptors are close-on-exec. Failures throw
// std::system_error.
class RawPty {
 public:
  RawPty();

  int Master() const { return fMaster.get(); }
  // -1 once CloseSlave has run.
  int Slave() const { return fSlave.get(); }
  const std::string& SlavePath() const { return fSlavePath; }

  // Closes this side's slave descriptor, so that another opener (the code
  // under test) is the only one to hold it.
  void CloseSlave() { fSlave.reset(); }

  // Writes all bytes to the master: they arrive at the slave as input.
  void WriteMaster(std::string_view bytes);

  // Appends what the master delivers to `into` until it holds at least
  // `size` bytes; false when the deadline passes first or the slave side is
  // closed by everyone.
  bool ReadMasterAtLeast(std::string& into, std::size_t size, std::chrono::milliseconds timeout);

  // Appends what the master delivers until `text` occurs in `into`.
  bool ReadMasterUntil(std::string& into, std::string_view text, std::chrono::milliseconds timeout);

 private:
  UniqueFd fMaster;
  UniqueFd fSlave;
  std::string fSlavePath;
};

// Waits for fd to become readable until the deadline and appends one chunk
// to `into`. Answers false at end of file or on a read error (a pty master
// whose slave everyone has closed reads EIO); a deadline that passes
// answers true with nothing appended.
bool ReadChunk(int fd, std::string& into, std::chrono::steady_clock::time_point deadline);

// Reads from fd into `into` until `done(into)` holds, the input ends, or the
// deadline passes; answers the final verdict of `done`.
template <typename Done>
bool ReadUntil(int fd, std::string& into, std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(into) && std::chrono::steady_clock::now() < deadline) {
    if (!ReadChunk(fd, into, deadline)) break;
  }
  return done(into);
}

}  // namespace testsupport
