#include "tools/vdev/DevicesDir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vdev {

namespace {

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  return std::string(cwd.data()) + "/" + path;
}

}  // namespace

DevicesDir::DevicesDir(const std::optional<std::string>& given) {
  if (given) {
    // The server reads the path from its environment, possibly in another
    // working directory.
    fPath = Absolute(*given);
    struct stat info {};
    if (::stat(fPath.c_str(), &info) != 0) {
      throw std::runtime_error("cannot use directory " + fPath + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) throw std::runtime_error("cannot use " + fPath + ": not a directory");
    if (::access(fPath.c_str(), W_OK | X_OK) != 0) {
      throw std::runtime_error("cannot write to directory " + fPath + ": " + std::strerror(errno));
    }
    return;
  }
  const char* tmp = ::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/combridge-vdev.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a directory " + pattern + ": " + std::strerror(errno));
  }
  fPath = name.data();
  fOwned = true;
}

DevicesDir::~DevicesDir() {
  if (fOwned) ::rmdir(fPath.c_str());
}

}  // namespace vdev
