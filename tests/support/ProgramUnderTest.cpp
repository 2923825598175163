#include "tests/support/ProgramUnderTest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWineLoader = "/usr/lib/wine/wine64";

// After the process has ended, how long its output may still take to drain.
constexpr std::chrono::seconds kOutputDrainLimit{5};

[[noreturn]] void ThrowErrno(int code, const char* what) {
  throw std::system_error(code, std::generic_category(), what);
}

std::map<std::string, std::string> ChildEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      result[name] = *value;
    } else {
      result.erase(name);
    }
  }
  return result;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The spawn attributes and file actions, destroyed however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup(int output, int input, const ProgramOptions& options) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (input >= 0) {
      posix_spawn_file_actions_adddup2(&actions, input, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    if (options.errorFile.empty()) {
      posix_spawn_file_actions_adddup2(&actions, output, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    for (int fd : options.closedStandardDescriptors) posix_spawn_file_actions_addclose(&actions, fd);
    // Whatever the test process holds without close-on-exec stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Dispositions the test changed (an ignored SIGPIPE, say) are not the
    // program's; nor is a blocked signal.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < 32; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (process.valid()) {
      pollfd entry{process.get(), POLLIN, 0};
      poll(&entry, 1, static_cast<int>(left.count()));
    } else {
      usleep(2000);
    }
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

ProgramUnderTest::ProgramUnderTest(ProgramOptions options) {
  if (options.environment.find("XDG_RUNTIME_DIR") == options.environment.end()) {
    fOwnRuntimeDir.emplace();
    options.environment["XDG_RUNTIME_DIR"] = fOwnRuntimeDir->path();
  }
  const std::map<std::string, std::string> environment = ChildEnvironment(options.environment);
  if (auto it = environment.find("XDG_RUNTIME_DIR"); it != environment.end()) fRuntimeDir = it->second;

  std::vector<std::string> environmentTexts;
  for (const auto& [name, value] : environment) environmentTexts.push_back(name + "=" + value);
  // The Windows program runs under Wine: the wine loader is the process.
  if (UnderWine() && options.binary == COMBRIDGE_BINARY) {
    options.binary = kWineLoader;
    options.arguments.insert(options.arguments.begin(), WineProgram());
    fFilter.emplace();
  }
  std::vector<std::string> argumentTexts{options.binary};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> envp = PointersOf(environmentTexts);
  std::vector<char*> argv = PointersOf(argumentTexts);

  UniqueFd childEnd;
  if (options.output == ProgramOutput::Terminal) {
    fPty.emplace();
    if (fFilter) {
      const winsize size{kWineConsoleRows, kWineConsoleColumns, 0, 0};
      ioctl(fPty->Master(), TIOCSWINSZ, &size);
    }
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
    fPipe.reset(ends[0]);
    childEnd.reset(ends[1]);
  }
  UniqueFd childInput;
  if (options.inputPipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) ThrowErrno(errno, "pipe2");
    childInput.reset(ends[0]);
    fInput.reset(ends[1]);
  }
  {
    SpawnSetup setup(fPty ? fPty->Slave() : childEnd.get(), childInput.get(), options);
    fStarted = Clock::now();
    const int error =
        posix_spawn(&fPid, options.binary.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0) {
      fPid = -1;
      ThrowErrno(error, options.binary.c_str());
    }
  }
  // The child holds the only writing end from here on, so that the end of
  // its output shows as end of file (pipe) or EIO (pty master).
  if (fPty) fPty->CloseSlave();
  childEnd.reset();
  // Without a pidfd (older kernels) the waits poll the process instead.
  fProcess.reset(static_cast<int>(syscall(SYS_pidfd_open, fPid, 0)));
}

ProgramUnderTest::~ProgramUnderTest() {
  if (fPid <= 0 || fExit) return;
  kill(fPid, SIGKILL);
  int status = 0;
  while (waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ProgramUnderTest::WriteInput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = write(fInput.get(), text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

const std::string& ProgramUnderTest::Output() {
  ReadAvailable();
  return fText;
}

bool ProgramUnderTest::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ReadAvailable();
    if (fText.find(text, from) != std::string::npos) return true;
    if (fOutputEnded || Clock::now() >= deadline) return false;
    WaitStep(deadline);
  }
}

std::optional<ProgramExit> ProgramUnderTest::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!fExit) {
    Reap(WNOHANG);
    if (fExit) break;
    if (Clock::now() >= deadline) return std::nullopt;
    WaitStep(deadline);
  }
  const auto drainDeadline = Clock::now() + kOutputDrainLimit;
  while (!fOutputEnded && Clock::now() < drainDeadline) {
    if (!ReadOutput(drainDeadline)) fOutputEnded = true;
  }
  return fExit;
}

void ProgramUnderTest::Signal(int signal) {
  if (fPid > 0 && !fExit) kill(fPid, signal);
}

void ProgramUnderTest::WaitStep(Clock::time_point deadline) {
  pollfd entries[2];
  nfds_t count = 0;
  if (!fOutputEnded) entries[count++] = {OutputFd(), POLLIN, 0};
  const bool watchProcess = !fExit && fProcess.valid();
  if (watchProcess) entries[count++] = {fProcess.get(), POLLIN, 0};
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Without a pidfd the end of the process is found by looking now and then.
  if (!fExit && !watchProcess) wait = std::min(wait, std::chrono::milliseconds(10));
  poll(entries, count, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
  ReadAvailable();
  if (!fExit) Reap(WNOHANG);
}

void ProgramUnderTest::ReadAvailable() {
  while (!fOutputEnded) {
    const std::size_t before = fText.size();
    if (!ReadOutput(Clock::now())) {
      fOutputEnded = true;
    } else if (fText.size() == before) {
      return;
    }
  }
}

bool ProgramUnderTest::ReadOutput(Clock::time_point deadline) {
  if (!fFilter) return ReadChunk(OutputFd(), fText, deadline);
  std::string piece;
  const bool open = ReadChunk(OutputFd(), piece, deadline);
  fFilter->Feed(piece, fText);
  return open;
}

void ProgramUnderTest::Reap(int options) {
  if (fPid <= 0 || fExit) return;
  int status = 0;
  pid_t done = -1;
  do {
    done = waitpid(fPid, &status, options);
  } while (done < 0 && errno == EINTR);
  if (done != fPid) return;
  ProgramExit result;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fStarted);
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  fExit = result;
}

}  // namespace testsupport
