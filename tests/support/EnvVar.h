#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

// Sets (a value) or removes (nullopt) one environment variable for the life
// of the object, then puts back what was there. setenv is not thread safe:
// use it before the code under test starts threads.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const std::optional<std::string>& value) : fName(std::move(name)) {
    if (const char* old = std::getenv(fName.c_str())) fOld = old;
    Set(value);
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;
  ~ScopedEnvVar() { Set(fOld); }

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(fName.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(fName.c_str());
    }
  }

  std::string fName;
  std::optional<std::string> fOld;
};

}  // namespace testsupport
