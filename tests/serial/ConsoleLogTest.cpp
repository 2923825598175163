#include "serial/ConsoleLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/RawPty.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawPty;
using testsupport::UniqueFd;

constexpr auto kDeadline = 10s;

// A pipe in packet mode: each write(2) is one packet and each read hands
// back exactly one, so the test sees the channel's write boundaries.
class PacketPipe {
 public:
  PacketPipe() {
    int ends[2];
    if (pipe2(ends, O_DIRECT | O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    fRead.reset(ends[0]);
    fWrite.reset(ends[1]);
    fcntl(fRead.get(), F_SETFL, O_NONBLOCK);
  }
  int WriteEnd() const { return fWrite.get(); }

  // The sizes of the writes made since the last look. Writes to a pipe are
  // complete when write returns, so there is nothing to wait for.
  std::vector<std::size_t> NewWrites() {
    std::vector<std::size_t> sizes;
    char packet[4096];
    ssize_t got = 0;
    while ((got = read(fRead.get(), packet, sizeof packet)) > 0) {
      sizes.push_back(static_cast<std::size_t>(got));
      fContent.append(packet, static_cast<std::size_t>(got));
    }
    return sizes;
  }
  const std::string& Content() const { return fContent; }

 private:
  UniqueFd fRead;
  UniqueFd fWrite;
  std::string fContent;
};

// A regular file in memory.
class MemoryFile {
 public:
  MemoryFile() : fFd(memfd_create("console", MFD_CLOEXEC)) {
    if (!fFd.valid()) throw std::runtime_error("memfd_create");
  }
  int Fd() const { return fFd.get(); }
  std::size_t Size() const {
    struct stat info {};
    fstat(fFd.get(), &info);
    return static_cast<std::size_t>(info.st_size);
  }
  std::string Content() const {
    std::string text(Size(), '\0');
    const ssize_t got = pread(fFd.get(), text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
  }

 private:
  UniqueFd fFd;
};

struct Call {
  std::string text;
  bool newLine;
};

struct BufferCase {
  const char* name;
  std::vector<Call> calls;
  std::size_t wholeBlocks;               // bytes a file or pipe gets before the drain
  std::vector<std::size_t> drainWrites;  // what Drain writes to a file or pipe
};

std::string Expected(const std::vector<Call>& calls, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += calls[i].text + (calls[i].newLine ? "\r\n" : "");
  return text;
}

const BufferCase kBufferCases[] = {
    {"EmptyLineIsOnlyTheLineEnd", {{"", true}}, 0, {2}},
    {"EmptyPartWritesNothing", {{"", false}}, 0, {}},
    {"ShortTextsWaitForTheEnd", {{"abc", false}, {"def", true}}, 0, {8}},
    {"LongLineLeavesInWholeBlocks", {{std::string(300, 'x'), true}}, 256, {46}},
    {"BlocksFillAcrossCalls",
     {{std::string(100, 'a'), false}, {std::string(100, 'b'), false}, {std::string(56, 'c'), false}},
     256,
     {}},
    {"LineEndFillsTheBlock", {{std::string(126, 'x'), true}}, 128, {}},
    {"LineEndSplitAcrossBlocks", {{std::string(127, 'x'), true}}, 128, {1}},
};

void PrintTo(const BufferCase& c, std::ostream* out) { *out << c.name; }

class ConsoleBufferTest : public testing::TestWithParam<BufferCase> {};

// On a file or a pipe bytes leave only as whole 128-byte blocks (as many in
// one write as are queued); the rest waits for the end of the process.
TEST_P(ConsoleBufferTest, FileAndPipeSeeOnlyWholeBlocksUntilDrain) {
  const BufferCase& c = GetParam();
  PacketPipe pipe;
  MemoryFile file;
  TConsoleChannel pipeChannel(pipe.WriteEnd());
  TConsoleChannel fileChannel(file.Fd());
  for (const Call& call : c.calls) {
    pipeChannel.Write(call.text, call.newLine);
    fileChannel.Write(call.text, call.newLine);
  }
  // The writer works on its own: wait for the blocks, no longer.
  std::size_t beforeDrain = 0;
  std::vector<std::size_t> writes;
  for (const auto deadline = std::chrono::steady_clock::now() + kDeadline;
       (beforeDrain < c.wholeBlocks || file.Size() < c.wholeBlocks) && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(1ms)) {
    for (std::size_t size : pipe.NewWrites()) {
      writes.push_back(size);
      beforeDrain += size;
    }
  }
  EXPECT_EQ(beforeDrain, c.wholeBlocks);
  EXPECT_EQ(file.Size(), c.wholeBlocks);
  for (std::size_t size : writes) EXPECT_EQ(size % TConsoleQueue::kBlockSize, 0u) << "a write of " << size;
  EXPECT_TRUE(pipeChannel.Drain());
  EXPECT_TRUE(fileChannel.Drain());
  EXPECT_EQ(pipe.NewWrites(), c.drainWrites);
  const std::string expected = Expected(c.calls, c.calls.size());
  EXPECT_EQ(pipe.Content(), expected);
  EXPECT_EQ(file.Content(), expected);
}

// On a terminal every call's bytes go out without a drain, part-lines
// included, and nothing is left for the end.
TEST_P(ConsoleBufferTest, TerminalReceivesEachCallWithoutADrain) {
  const BufferCase& c = GetParam();
  RawPty pty;
  TConsoleChannel channel(pty.Slave());
  std::string received;
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    channel.Write(c.calls[i].text, c.calls[i].newLine);
    const std::string expected = Expected(c.calls, i + 1);
    pty.ReadMasterAtLeast(received, expected.size(), kDeadline);
    EXPECT_EQ(received, expected);
  }
  EXPECT_TRUE(channel.Drain());
  // A mark written behind the channel shows that Drain added nothing.
  ASSERT_EQ(write(pty.Slave(), "#", 1), 1);
  ASSERT_TRUE(pty.ReadMasterUntil(received, "#", kDeadline));
  EXPECT_EQ(received, Expected(c.calls, c.calls.size()) + "#");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleBufferTest, testing::ValuesIn(kBufferCases),
                         [](const testing::TestParamInfo<BufferCase>& row) { return std::string(row.param.name); });

// Many threads writing lines of many lengths at once: every call's bytes stay
// together, so every line comes out whole, exactly once.
TEST(ConsoleChannelTest, ConcurrentCallsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  MemoryFile file;
  TConsoleChannel channel(file.Fd());
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kLines; ++n) {
      std::string line = "T" + std::to_string(t) + "L" + std::to_string(n) + ":";
      line.append(static_cast<std::size_t>((n * 37 + t * 11) % 260), static_cast<char>('a' + t));
      expected.push_back(line);
    }
  }
  {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) channel.Write(expected[static_cast<std::size_t>(t * kLines + n)], true);
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  EXPECT_TRUE(channel.Drain());
  const std::string content = file.Content();
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < content.size();) {
    const std::size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "output does not end with a line end";
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// A writer with nothing to do ends after a while; the next call starts
// another, and its text arrives as before.
TEST(ConsoleChannelTest, WriterThatEndedWhenIdleIsStartedAgain) {
  RawPty pty;
  TConsoleChannel channel(pty.Slave());
  std::string received;
  channel.Write("first", true);
  ASSERT_TRUE(pty.ReadMasterUntil(received, "first\r\n", kDeadline));
  std::this_thread::sleep_for(TConsoleChannel::kWriterIdleEnd + 500ms);
  channel.Write("second", false);
  EXPECT_TRUE(pty.ReadMasterUntil(received, "second", kDeadline)) << received;
  EXPECT_EQ(received, "first\r\nsecond");
}

// A pipe that nobody reads: calls from several threads never wait for it.
// Beyond the bound whole lines are dropped; once the pipe is read again every
// line that was kept comes out whole and in each thread's order, and one line
// says how many were dropped. Each line is numbered, so the count is checked
// against the numbers that are missing.
TEST(ConsoleChannelTest, StalledPipeDropsWholeLinesAndSaysHowMany) {
  constexpr std::size_t kBound = 64 * 1024;
  constexpr int kThreads = 3;
  constexpr int kLines = 20000;  // about 1 MB per thread: far beyond pipe and bound
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // A pipe much smaller than the bound: what the queue keeps cannot all fit.
  ASSERT_GE(fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096), 4096);
  TConsoleChannel channel(writeEnd.get(), nullptr, kBound);
  {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&channel, t] {
        // One call per line: the parts of lines of different threads may
        // mix (the queue's own test drops the parts of a line together).
        for (int n = 0; n < kLines; ++n) {
          channel.Write(
              "T" + std::to_string(t) + " L" + std::to_string(n) + std::string(40, static_cast<char>('a' + t)),
              true);
        }
      });
    }
    for (std::thread& writer : writers) writer.join();  // returns although nobody reads
  }
  // Bounded: the drain gives up on a console that does not move.
  EXPECT_FALSE(channel.Drain(50ms));

  std::string content;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t got = 0;
    while ((got = read(readEnd.get(), chunk, sizeof chunk)) > 0)
      content.append(chunk, static_cast<std::size_t>(got));
  });
  EXPECT_TRUE(channel.Drain());
  // The notice comes once the console has moved: after the batch that was
  // stuck, which the drain above waited for. A second drain writes it.
  EXPECT_TRUE(channel.Drain());
  writeEnd.reset();  // the reader's end of file
  reader.join();

  std::uint64_t reported = 0;
  int kept[kThreads] = {};
  int next[kThreads] = {};
  std::size_t start = 0;
  for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = content.substr(start, end - start);
    if (line.rfind("*** console lines dropped: ", 0) == 0) {
      reported += std::stoull(line.substr(27));
      continue;
    }
    int t = -1;
    int n = -1;
    char filler[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "T%d L%d%63s", &t, &n, filler), 3) << "not a whole line: " << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(std::string(filler), std::string(40, static_cast<char>('a' + t))) << line;
    EXPECT_GE(n, next[t]) << "out of order: " << line;
    next[t] = n + 1;
    ++kept[t];
  }
  EXPECT_EQ(start, content.size()) << "output ends inside a line";
  int keptAll = 0;
  for (int k : kept) keptAll += k;
  EXPECT_GT(reported, 0u);
  EXPECT_EQ(reported + static_cast<std::uint64_t>(keptAll), static_cast<std::uint64_t>(kThreads * kLines));
}

struct FailureCase {
  const char* name;
  // Puts the failing output on the descriptor number; nothing leaves it closed.
  std::function<void(int target)> occupy;
  std::string text;
  bool raisedAtOnce;  // by the call itself (the open check), not the next one
  int code;
  std::string message;
};

void Occupy(int source, int target) {
  if (dup3(source, target, O_CLOEXEC) < 0) throw std::runtime_error("dup3");
}

const FailureCase kFailureCases[] = {
    // Nothing of a call that cannot open the channel is kept; the channel opens
    // at the next call, as what the descriptor then is (here a pipe).
    {"ClosedDescriptor", nullptr, "lost", true, EBADF, "I/O error " + std::to_string(EBADF)},
    // How the program holds a standard output it was started without.
    {"ReadOnlyDescriptor",
     [](int target) {
       const UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
       Occupy(readOnly.get(), target);
     },
     "lost", true, EBADF, "I/O error " + std::to_string(EBADF)},
    // A terminal: the writer's write fails; the next call says so.
    {"DeviceFull",
     [](int target) {
       const UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
       Occupy(full.get(), target);
     },
     std::string(200, 'a'), false, ENOSPC, "Disk full"},
    // A pipe: the blocks and, at the drain, the rest are lost.
    {"ReaderGone",
     [](int target) {
       int ends[2];
       if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
       close(ends[0]);
       const UniqueFd writeEnd(ends[1]);
       Occupy(writeEnd.get(), target);
     },
     std::string(200, 'a'), false, EPIPE, "I/O error " + std::to_string(EPIPE)},
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ConsoleFailureTest : public testing::TestWithParam<FailureCase> {};

void ExpectRaises(TConsoleChannel& channel, std::string_view text, const FailureCase& c) {
  try {
    channel.Write(text, true);
    ADD_FAILURE() << "no EInOutError";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode, c.code);
    EXPECT_EQ(std::string(error.what()), c.message);
  }
}

// An unusable output raises in the call itself; a failed write raises once,
// in the next call, whose text is still queued. Either way the channel goes
// on working once its output does.
TEST_P(ConsoleFailureTest, RaisesWithTheSystemCodeAndRecovers) {
  const FailureCase& c = GetParam();
  // The working pipe exists before the number is freed, so that it cannot
  // take that number itself.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const UniqueFd readEnd(ends[0]);
  const UniqueFd writeEnd(ends[1]);
  UniqueFd slot(open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(slot.valid());
  const int target = slot.get();
  if (c.occupy) {
    c.occupy(target);
  } else {
    slot.reset();  // the number is free: a closed standard output
  }
  TConsoleChannel channel(target);
  if (c.raisedAtOnce) {
    ExpectRaises(channel, c.text, c);
    ExpectRaises(channel, c.text, c);  // every call, as long as it lasts
  } else {
    ASSERT_NO_THROW(channel.Write(c.text, true));
    EXPECT_TRUE(channel.Drain());  // the writer has met the error
  }

  Occupy(writeEnd.get(), target);
  if (!slot.valid()) slot.reset(target);
  if (c.raisedAtOnce) {
    EXPECT_NO_THROW(channel.Write("next", true));
  } else {
    ExpectRaises(channel, "next", c);
  }
  EXPECT_NO_THROW(channel.Write("more", true)) << "an error is raised once";
  EXPECT_TRUE(channel.Drain());
  std::string received(4096, '\0');
  const ssize_t got = read(readEnd.get(), received.data(), received.size());
  received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(received, "next\r\nmore\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(ConsoleChannelTest, AccessDeniedHasItsOwnText) {
  const EInOutError error(EACCES);
  EXPECT_EQ(error.ErrorCode, EACCES);
  EXPECT_STREQ(error.what(), "File access denied");
}

// Run in a process of its own whose SIGPIPE has its default action: opening
// the channel must be what keeps a gone reader from killing the process.
TEST(ConsoleChannelDeathTest, ReaderGoneRaisesInsteadOfKillingTheProcess) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) std::_Exit(2);
        close(ends[0]);
        TConsoleChannel channel(ends[1]);
        int code = 0;
        try {
          channel.Write(std::string(200, 'x'), true);
          channel.Drain();
          channel.Write("next", true);
        } catch (const EInOutError& error) {
          code = error.ErrorCode;
        }
        std::_Exit(code == EPIPE ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(HexDumpTest, ItemIsHexPrefixTwoUpperCaseDigitsAndABlank) {
  const struct {
    std::uint8_t value;
    const char* text;
  } cases[] = {{0x00, "0x00 "}, {0x0A, "0x0A "}, {0x1A, "0x1A "}, {0xFF, "0xFF "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexDumpItem(c.value), c.text);
  }
}

// The whole road through the standard channel: a child process whose
// standard output is a pipe (so nothing leaves before the end) dumps a chunk,
// starts a line, and ends from two other threads while its main thread waits.
// The buffer comes out, the exit code is 0, and exit handlers do not run.
TEST(EndProcessTest, WritesOutTheBufferAndEndsWithZeroFromAnyThread) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dup2(writeEnd.get(), 1) < 0) std::_Exit(90);
    std::atexit(+[] { [[maybe_unused]] const auto written = write(1, "atexit", 6); });
    try {
      const std::uint8_t chunk[] = {0x1A, 0xFF, 0x00};
      LogHexDump(chunk, sizeof chunk);
      LogPart("tail");
    } catch (...) {
      std::_Exit(91);
    }
    // Two enders at once: neither may cut the other's drain short.
    std::thread first([] { platform::EndProcess(); });
    std::thread second([] { platform::EndProcess(); });
    first.join();
    second.join();
    std::_Exit(92);
  }
  writeEnd.reset();
  std::string output;
  testsupport::ReadUntil(readEnd.get(), output, kDeadline, [](const std::string&) { return false; });
  const std::optional<int> status = testsupport::WaitForChild(child, kDeadline);
  ASSERT_TRUE(status.has_value()) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(output, "0x1A 0xFF 0x00 \r\ntail");
}

// A console that does not move cannot keep the process from ending: the
// drain at the end gives up after its time, and the exit code is still 0.
TEST(EndProcessTest, EndsWhileTheConsoleIsStalled) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dup2(writeEnd.get(), 1) < 0) std::_Exit(90);
    try {
      // Four times what the pipe takes: the writer is stuck in a write.
      for (int n = 0; n < 4000; ++n) LogLine("line " + std::to_string(n) + std::string(60, '.'));
    } catch (...) {
      std::_Exit(91);
    }
    platform::EndProcess();
  }
  writeEnd.reset();
  // Nobody reads until the child has ended.
  const std::optional<int> status = testsupport::WaitForChild(child, TConsoleChannel::kEndDrainTime + kDeadline);
  ASSERT_TRUE(status.has_value()) << "a stalled console kept the process from ending";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string output;
  testsupport::ReadUntil(readEnd.get(), output, kDeadline, [](const std::string&) { return false; });
  EXPECT_EQ(output.rfind("line 0....", 0), 0u);
}

}  // namespace
