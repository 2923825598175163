#include "serial/ConsoleLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  std::vector<std::size_t> blockWrites;  // what it writes to a file or pipe
};

struct BufferCase {
  const char* name;
  std::vector<Call> calls;
  std::vector<std::size_t> drainWrites;  // what Drain writes to a file or pipe
};

std::string Expected(const std::vector<Call>& calls, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += calls[i].text + (calls[i].newLine ? "\r\n" : "");
  return text;
}

std::size_t Sum(const std::vector<std::size_t>& sizes) {
  std::size_t total = 0;
  for (std::size_t size : sizes) total += size;
  return total;
}

const BufferCase kBufferCases[] = {
    {"EmptyLineIsOnlyTheLineEnd", {{"", true, {}}}, {2}},
    {"EmptyPartWritesNothing", {{"", false, {}}}, {}},
    {"ShortTextsWaitForTheEnd", {{"abc", false, {}}, {"def", true, {}}}, {8}},
    {"LongLineLeavesInWholeBlocks", {{std::string(300, 'x'), true, {128, 128}}}, {46}},
    {"BlocksFillAcrossCalls",
     {{std::string(100, 'a'), false, {}}, {std::string(100, 'b'), false, {128}}, {std::string(56, 'c'), false, {128}}},
     {}},
    {"LineEndFillsTheBlock", {{std::string(126, 'x'), true, {128}}}, {}},
    {"LineEndSplitAcrossBlocks", {{std::string(127, 'x'), true, {128}}}, {1}},
};

void PrintTo(const BufferCase& c, std::ostream* out) { *out << c.name; }

class ConsoleBufferTest : public testing::TestWithParam<BufferCase> {};

// On a file or a pipe bytes leave only as whole 128-byte blocks, each in one
// write; the rest waits for the end of the process.
TEST_P(ConsoleBufferTest, FileAndPipeSeeOnlyWholeBlocksUntilDrain) {
  const BufferCase& c = GetParam();
  PacketPipe pipe;
  MemoryFile file;
  TConsoleChannel pipeChannel(pipe.WriteEnd());
  TConsoleChannel fileChannel(file.Fd());
  std::size_t written = 0;
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    pipeChannel.Write(c.calls[i].text, c.calls[i].newLine);
    fileChannel.Write(c.calls[i].text, c.calls[i].newLine);
    EXPECT_EQ(pipe.NewWrites(), c.calls[i].blockWrites);
    written += Sum(c.calls[i].blockWrites);
    EXPECT_EQ(file.Size(), written);
  }
  pipeChannel.Drain();
  fileChannel.Drain();
  EXPECT_EQ(pipe.NewWrites(), c.drainWrites);
  const std::string expected = Expected(c.calls, c.calls.size());
  EXPECT_EQ(pipe.Content(), expected);
  EXPECT_EQ(file.Content(), expected);
}

// On a terminal every call's bytes are out when it returns, and nothing is
// left for the end.
TEST_P(ConsoleBufferTest, TerminalReceivesEachCallBeforeItReturns) {
  const BufferCase& c = GetParam();
  RawPty pty;
  TConsoleChannel channel(pty.Slave());
  std::string received;
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    channel.Write(c.calls[i].text, c.calls[i].newLine);
    const std::string expected = Expected(c.calls, i + 1);
    // The pty hands bytes over asynchronously: wait for them, but no channel
    // call happens in between.
    pty.ReadMasterAtLeast(received, expected.size(), kDeadline);
    EXPECT_EQ(received, expected);
  }
  channel.Drain();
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
  channel.Drain();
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

struct FailureCase {
  const char* name;
  // Puts the failing output on the descriptor number; nothing leaves it closed.
  std::function<void(int target)> occupy;
  std::string text;
  int code;
  std::string message;
  // What arrives once a working pipe takes the number's place, after
  // Write("next", line) and Drain.
  std::string after;
};

void Occupy(int source, int target) {
  if (dup3(source, target, O_CLOEXEC) < 0) throw std::runtime_error("dup3");
}

const std::string kBlockThenRest = std::string(128, 'a') + std::string(72, 'b');

const FailureCase kFailureCases[] = {
    // Nothing of a call that cannot open the channel is kept; the channel opens
    // at the next call, as what the descriptor then is (here a pipe).
    {"ClosedDescriptor", nullptr, "lost", EBADF, "I/O error " + std::to_string(EBADF), "next\r\n"},
    // A terminal: every write of the call fails and the call's bytes are gone.
    {"DeviceFull",
     [](int target) {
       const UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
       Occupy(full.get(), target);
     },
     kBlockThenRest, ENOSPC, "Disk full", "next\r\n"},
    // A pipe: the failed block is lost, the rest of the call stays buffered.
    {"ReaderGone",
     [](int target) {
       int ends[2];
       if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
       close(ends[0]);
       const UniqueFd writeEnd(ends[1]);
       Occupy(writeEnd.get(), target);
     },
     kBlockThenRest, EPIPE, "I/O error " + std::to_string(EPIPE), std::string(72, 'b') + "\r\nnext\r\n"},
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ConsoleFailureTest : public testing::TestWithParam<FailureCase> {};

// The call raises after all its steps, and the channel goes on working once
// its output does.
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
  try {
    channel.Write(c.text, true);
    ADD_FAILURE() << "no EInOutError";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode, c.code);
    EXPECT_EQ(std::string(error.what()), c.message);
  }

  Occupy(writeEnd.get(), target);
  if (!slot.valid()) slot.reset(target);
  channel.Write("next", true);
  channel.Drain();
  std::string received(4096, '\0');
  const ssize_t got = read(readEnd.get(), received.data(), received.size());
  received.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(received, c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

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
    std::atexit(+[] { static_cast<void>(write(1, "atexit", 6)); });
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

}  // namespace
