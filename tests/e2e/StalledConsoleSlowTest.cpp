// The program's console is a pipe that nobody reads. Console lines wait in a
// bounded queue or are dropped; the bridges and the control port never wait
// for the console, a stop still ends the process, and once the pipe is read
// again one line says how many console lines were dropped.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eFixture.h"
#include "tests/support/ProcessStats.h"
#include "tests/support/WaitUntil.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A line the program writes in this test, whole: a fixed text, a dump of
// "0xHH " items (a dump line can be megabytes long, which a recursive
// regular expression cannot walk), or the drop notice.
bool IsWholeLine(const std::string& line) {
  static const char* const kFixed[] = {"***CHECK SUSPENDED: false ***", "READING FROM COM", "SERIAL WRITE",
                                       "PROTOCOL COM OPEN", "TCP Server launched"};
  for (const char* fixed : kFixed) {
    if (line == fixed) return true;
  }
  const std::string notice = "*** console lines dropped: ";
  if (line.rfind(notice, 0) == 0 && line.size() > notice.size() + 4 &&
      line.compare(line.size() - 4, 4, " ***") == 0) {
    const std::string count = line.substr(notice.size(), line.size() - notice.size() - 4);
    return count[0] != '0' && count.find_first_not_of("0123456789") == std::string::npos;
  }
  if (line.size() % 5 != 0) return false;
  for (std::size_t at = 0; at < line.size(); at += 5) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (line[at] != '0' || line[at + 1] != 'x' || !hex(line[at + 2]) || !hex(line[at + 3]) || line[at + 4] != ' ') {
      return false;
    }
  }
  return true;
}

// The pattern the device sends: byte n of the stream.
std::uint8_t PatternAt(std::uint64_t n) { return static_cast<std::uint8_t>((n * 7 + n / 251) & 0xFF); }

// Plays a device that sends the pattern as fast as the bridge takes it, on a
// thread of its own, until stopped.
class DeviceFlood {
 public:
  explicit DeviceFlood(testsupport::PtyDevice& device)
      : fThread([this, &device] {
          std::uint64_t next = 0;
          while (!fStop.load()) {
            Bytes chunk(4096);
            for (auto& byte : chunk) byte = PatternAt(next++);
            if (!device.Write(chunk, 10s)) {
              fFailed.store(true);
              return;
            }
          }
        }) {}
  DeviceFlood(const DeviceFlood&) = delete;
  DeviceFlood& operator=(const DeviceFlood&) = delete;
  ~DeviceFlood() { Stop(); }
  void Stop() {
    fStop.store(true);
    if (fThread.joinable()) fThread.join();
  }
  bool Failed() const { return fFailed.load(); }

 private:
  std::atomic<bool> fStop{false};
  std::atomic<bool> fFailed{false};
  std::thread fThread;
};

// What arrives on the client, checked against the pattern as it comes.
struct ClientStream {
  std::uint64_t received = 0;
  std::uint64_t wrong = 0;

  // Reads whatever is there, waiting up to `wait` for the first byte.
  void ReadFor(int fd, std::chrono::milliseconds wait) {
    timeval timeout{};
    timeout.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(wait).count());
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != PatternAt(received)) ++wrong;
      ++received;
    }
  }
};

// The state letter of /proc/<pid>/stat: 'Z' once the process has ended and
// waits to be reaped. Read without touching its output, which would unblock
// the console.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class StalledConsoleTest : public ProgramTest {
 protected:
  // A bridge for COM 4 with a client it serves; the console is a pipe that
  // the test reads only up to here.
  testsupport::UniqueFd StartWithBridge() {
    AddDevice(4);
    Start(testsupport::ProgramOutput::Pipe);
    fController = Controller();
    OpenBridge(fController.get(), 4);
    return ConnectServed(4);
  }

  testsupport::UniqueFd fController;
};

// The device floods the bridge for 10 s while nobody reads the console: in
// every second the client receives device data (in practice far more than a
// 256000-baud line carries), every byte right and in order; the
// queue keeps the process's memory bounded. Read again, the console shows
// the drop line, and every line it shows is whole.
TEST_F(StalledConsoleTest, DeviceDataFlowsAndTheDropLineComesOnceTheConsoleIsRead) {
  SKIP_UNDER_WINE("the program's pipe is read through Wine's console filter");
  auto client = StartWithBridge();
  const std::size_t consoleSoFar = Output().size();
  std::vector<std::uint64_t> perSecond;
  std::size_t peakRssKiB = 0;
  {
    DeviceFlood flood(Device(4));
    ClientStream stream;
    for (int second = 0; second < 10; ++second) {
      const std::uint64_t before = stream.received;
      for (const auto end = Clock::now() + 1s; Clock::now() < end;) stream.ReadFor(client.get(), 50ms);
      perSecond.push_back(stream.received - before);
      if (auto stats = testsupport::ReadProcessStats(fProgram->Pid())) {
        peakRssKiB = std::max(peakRssKiB, stats->rssKiB);
      }
    }
    flood.Stop();
    EXPECT_FALSE(flood.Failed()) << "the device could not write for 10 s: the bridge stopped reading it";
    EXPECT_EQ(stream.wrong, 0u);
  }
  RecordProperty("slowest_second_bytes", static_cast<int>(*std::min_element(perSecond.begin(), perSecond.end())));
  RecordProperty("peak_rss_kib", static_cast<int>(peakRssKiB));
  // Data keeps moving in every second (a console that holds the bridge
  // back lets nothing through after the first); how fast is the bench's
  // to say, since a sanitizer build or a loaded machine is slower.
  for (std::size_t s = 0; s < perSecond.size(); ++s) {
    EXPECT_GT(perSecond[s], 0u) << "second " << s << " of the stalled console";
  }
  // The queue's 4 MiB, twice (queued and being written) and a slack: far
  // below what 10 s of dumps at these rates would take unbounded.
  EXPECT_LT(peakRssKiB, 48u * 1024u) << "resident memory grew with the console's backlog";

  // Behind it wait up to 4 MiB of queued dumps, which a sanitizer build
  // writes slowly.
  ASSERT_TRUE(fProgram->WaitForOutput("*** console lines dropped: ", 90s, consoleSoFar));
  ASSERT_TRUE(fProgram->WaitForOutput(" ***\r\n", 5s, Output().find("*** console lines dropped: ", consoleSoFar)));
  const std::string console = Output();
  std::size_t lines = 0;
  std::size_t notices = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = console.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = console.substr(start, end - start);
    ++lines;
    if (line.rfind("*** console lines dropped: ", 0) == 0) ++notices;
    EXPECT_TRUE(IsWholeLine(line)) << "not a whole line: " << line.substr(0, 200);
  }
  // More than the pipe holds came after the stall: the queue kept lines.
  EXPECT_GT(console.size() - consoleSoFar, 65536u);
  EXPECT_GT(lines, 1u);
  EXPECT_GE(notices, 1u);
}

// A stop that arrives while the console has not moved for a while still ends
// the process, after at most the console's end-of-process wait (2 s).
TEST_F(StalledConsoleTest, StopEndsTheProcessWhileTheConsoleIsStalled) {
  SKIP_UNDER_WINE("the process's state is read from /proc");
  auto client = StartWithBridge();
  {
    DeviceFlood flood(Device(4));
    ClientStream stream;
    // A second of dumps: the pipe is full many times over.
    for (const auto end = Clock::now() + 1s; Clock::now() < end;) stream.ReadFor(client.get(), 50ms);
    flood.Stop();
    ASSERT_GT(stream.received, 0u);
  }
  const auto stopped = Clock::now();
  ASSERT_TRUE(testsupport::SendAll(fController.get(), Message(1, 0)));
  testsupport::WaitUntil([&] { return ProcessState(fProgram->Pid()) == 'Z'; }, 10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped);
  ASSERT_EQ(ProcessState(fProgram->Pid()), 'Z') << "still running " << took.count() << " ms after the stop";
  RecordProperty("stop_to_end_ms", static_cast<int>(took.count()));
  EXPECT_LT(took, 2s + 3s);
  const auto ended = fProgram->WaitForExit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exitCode, 0);
}

}  // namespace
}  // namespace e2e
