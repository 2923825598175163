#pragma once

#include <optional>
#include <string>

namespace vdev {

// The directory that holds the links: the one given, which must exist and
// be writable, or a fresh one under $TMPDIR (or /tmp) that is removed again
// when the object goes. Throws std::runtime_error with a message for the
// user when the directory cannot be used.
class DevicesDir {
 public:
  explicit DevicesDir(const std::optional<std::string>& given);
  DevicesDir(const DevicesDir&) = delete;
  DevicesDir& operator=(const DevicesDir&) = delete;
  ~DevicesDir();

  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
  bool fOwned = false;
};

}  // namespace vdev
