#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "serial/ConsoleLog.h"
#include "tests/support/TempDir.h"

namespace testsupport {

// Sends standard output to a file for the life of the object, so that a test
// can read back the exact console bytes of code running in this process,
// however much it writes. The console's writer works on its own and leaves
// the part of a block queued: Text() drains the channel first, so that it
// holds every line logged before the call. Header-only, because it needs the
// console routines that only some test programs link.
class ConsoleCapture {
 public:
  ConsoleCapture() : fPath(fDir.path() + "/console") {
    std::fflush(stdout);
    const int file = ::open(fPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) throw std::runtime_error("cannot create the console capture file");
    fSaved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    ::dup2(file, 1);
    ::close(file);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  ~ConsoleCapture() {
    StandardConsole().Drain();
    ::dup2(fSaved, 1);
    ::close(fSaved);
    // GoogleTest's own report of a failure went into the file too.
    if (testing::Test::HasFailure()) {
      const std::string text = Text();
      std::fprintf(stderr, "--- console while captured (last 8000 bytes) ---\n%s\n---\n",
                   text.substr(text.size() > 8000 ? text.size() - 8000 : 0).c_str());
    }
  }

  // Everything written to the console so far.
  std::string Text() const {
    StandardConsole().Drain();
    std::string text;
    if (FILE* file = std::fopen(fPath.c_str(), "rb")) {
      char chunk[65536];
      std::size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
      std::fclose(file);
    }
    return text;
  }

  // Waits until the console output contains `expected` (after position
  // `from`); false when the deadline passes first.
  bool WaitFor(std::string_view expected, std::chrono::milliseconds timeout, std::size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::string text = Text();
      if (text.size() >= from && text.find(expected, from) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  TempDir fDir;
  std::string fPath;
  int fSaved = -1;
};

}  // namespace testsupport
