#include "platform/posix/HeldPort.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/posix/PseudoTerminal.h"
#include "platform/posix/UniqueFd.h"

namespace platform::posix {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Reads at most limit bytes of a small file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return {};
  std::string content;
  char chunk[4096];
  while (content.size() < limit) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
  }
  if (content.size() > limit) content.resize(limit);
  return content;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Parses a decimal number that fills the whole text.
std::optional<unsigned long> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value;
}

// Pseudo-terminal slaves are numbered afresh in every devpts instance (each
// container has its own), so for them the device number alone does not name
// one device: the node must also live on the same devpts.
bool SameDevice(const struct stat& node, const struct stat& other) {
  if (!S_ISCHR(other.st_mode) || other.st_rdev != node.st_rdev) return false;
  return !IsUnix98PtySlave(node.st_rdev) || other.st_dev == node.st_dev;
}

bool ProcessHoldsDevice(int procFd, const char* pid, const struct stat& node) {
  const std::string fdDir = std::string(pid) + "/fd";
  const int dirFd = ::openat(procFd, fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;  // gone meanwhile, or not ours to see
  UniqueDir fds(::fdopendir(dirFd));
  if (!fds) {
    ::close(dirFd);
    return false;
  }
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    // The link text is cheap and tells device nodes from sockets, pipes and
    // files, whose stat() could wait on a network file system.
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(::dirfd(fds.get()), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::strncmp(target, "/dev/", 5) != 0) continue;
    struct stat other {};
    if (::fstatat(::dirfd(fds.get()), entry->d_name, &other, 0) == 0 && SameDevice(node, other)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<dev_t> ParseConsoleDevices(std::string_view text) {
  std::vector<dev_t> devices;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    const std::size_t blank = line.find_last_of(" \t");
    if (blank == std::string_view::npos) continue;  // a name alone carries no number
    const std::string_view field = line.substr(blank + 1);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const auto major_number = ParseDecimal(field.substr(0, colon));
    const auto minor_number = ParseDecimal(field.substr(colon + 1));
    if (!major_number || !minor_number) continue;
    devices.push_back(makedev(static_cast<unsigned int>(*major_number), static_cast<unsigned int>(*minor_number)));
  }
  return devices;
}

std::optional<pid_t> ParseLockFilePid(std::string_view content) {
  const std::string_view text = Trim(content);
  if (const auto value = ParseDecimal(text)) {
    if (*value == 0 || *value > static_cast<unsigned long>(INT_MAX)) return std::nullopt;
    return static_cast<pid_t>(*value);
  }
  if (content.size() == sizeof(int)) {
    int value = 0;
    std::memcpy(&value, content.data(), sizeof value);
    if (value <= 0) return std::nullopt;
    return static_cast<pid_t>(value);
  }
  return std::nullopt;
}

bool IsKernelConsole(dev_t device, const std::string& consolesPath) {
  for (dev_t console : ParseConsoleDevices(ReadSmallFile(consolesPath, 64 * 1024))) {
    if (console == device) return true;
  }
  return false;
}

bool IsOpenByAnyProcess(const struct stat& node, const std::string& procPath) {
  const int procFd = ::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return false;
  UniqueDir proc(::fdopendir(procFd));
  if (!proc) {
    ::close(procFd);
    return false;
  }
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!ParseDecimal(entry->d_name)) continue;  // only the process directories
    if (ProcessHoldsDevice(::dirfd(proc.get()), entry->d_name, node)) return true;
  }
  return false;
}

bool HasLiveLockFile(const std::string& deviceName, const std::vector<std::string>& lockDirs) {
  for (const std::string& dir : lockDirs) {
    const std::string content = ReadSmallFile(dir + "/LCK.." + deviceName, 128);
    const std::optional<pid_t> pid = ParseLockFilePid(content);
    if (!pid) continue;
    if (::kill(*pid, 0) == 0 || errno == EPERM) return true;
  }
  return false;
}

bool IsPortHeld(const struct stat& node, const std::string& deviceName, const HeldPortSources& sources) {
  return IsKernelConsole(node.st_rdev, sources.consoles) || HasLiveLockFile(deviceName, sources.lockDirs) ||
         IsOpenByAnyProcess(node, sources.proc);
}

}  // namespace platform::posix
