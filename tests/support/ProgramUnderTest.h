#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/RawPty.h"
#include "tests/support/TempDir.h"
#include "tests/support/WineMode.h"

namespace testsupport {

// Waits for a child process of the test (one made with fork) to end and
// answers its wait status; at the deadline it kills and reaps the child and
// answers nullopt.
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout);

// What the program's standard output (and standard error) is.
enum class ProgramOutput {
  Terminal,  // a raw pseudo-terminal: a character device, as a user's console
  Pipe,      // a pipe: not a character device
};

struct ProgramOptions {
  std::string binary = COMBRIDGE_BINARY;
  std::vector<std::string> arguments;  // argv[1] onwards
  // Set (a value) or removed (nullopt) on top of this process's environment.
  // Without an entry for XDG_RUNTIME_DIR the program gets a fresh empty
  // directory of its own there, so that its instance guard is its own.
  std::map<std::string, std::optional<std::string>> environment;
  ProgramOutput output = ProgramOutput::Terminal;
  // A file that takes standard error instead; empty: standard error goes
  // with standard output.
  std::string errorFile;
  // Standard descriptors (0, 1, 2) that the program starts without, as from
  // a shell's `>&-`. Output() then shows only what reaches the others.
  std::vector<int> closedStandardDescriptors;
  // Standard input a pipe that WriteInput feeds, instead of /dev/null.
  bool inputPipe = false;
};

struct ProgramExit {
  int exitCode = -1;  // the exit status when it exited, -1 when a signal ended it
  int signal = 0;     // the signal that ended it, 0 when it exited
  // From the start until the harness saw the end (WaitForExit, or any wait
  // that was in progress when the process ended).
  std::chrono::milliseconds elapsed{};
};

// The program started as a child process (under Wine, the Windows program:
// see WineMode.h): standard input /dev/null, standard output and standard
// error on one raw pseudo-terminal or one pipe (each unless it is to be
// closed), no other descriptor of the test. What it prints accumulates in
// Output(). The
// destructor kills it (SIGKILL, by its pid) unless it has already ended.
// Output is read only inside these calls: a test that lets the program print
// a lot must call Output() or a wait now and then, or a full pty or pipe
// stalls the program's console writes. Not thread safe: one test thread
// drives it.
class ProgramUnderTest {
 public:
  explicit ProgramUnderTest(ProgramOptions options = {});
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;
  ~ProgramUnderTest();

  pid_t Pid() const { return fPid; }
  // The XDG_RUNTIME_DIR the program was given (empty when it was removed).
  const std::string& RuntimeDir() const { return fRuntimeDir; }

  // Reads whatever has arrived without waiting, then answers all output so far.
  const std::string& Output();

  // Reads until the output from position `from` on contains `text`.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0);

  // Waits for the end of the process and of its output. nullopt when it is
  // still running at the deadline.
  std::optional<ProgramExit> WaitForExit(std::chrono::milliseconds timeout);

  // Sends a signal to the process while it has not been reaped.
  void Signal(int signal);

  // Writes to the program's standard input (ProgramOptions::inputPipe);
  // false when it cannot take the whole text.
  bool WriteInput(std::string_view text);

 private:
  int OutputFd() const { return fPty ? fPty->Master() : fPipe.get(); }
  // Waits until the deadline for output or the end of the process, then
  // takes in what has arrived and reaps the process if it has ended.
  void WaitStep(std::chrono::steady_clock::time_point deadline);
  void ReadAvailable();
  // One read of the output into Output(); false once the output has ended.
  bool ReadOutput(std::chrono::steady_clock::time_point deadline);
  void Reap(int options);

  std::optional<TempDir> fOwnRuntimeDir;
  std::string fRuntimeDir;
  std::optional<RawPty> fPty;  // the terminal variant: its master
  UniqueFd fPipe;              // the pipe variant: its read end
  UniqueFd fInput;             // the writing end of the input pipe, if any
  UniqueFd fProcess;           // a pidfd, to wake up when the process ends
  pid_t fPid = -1;
  bool fOutputEnded = false;
  std::optional<ProgramExit> fExit;
  std::chrono::steady_clock::time_point fStarted;
  std::string fText;
  std::optional<WineConsoleFilter> fFilter;  // the Windows program under Wine
};

}  // namespace testsupport
