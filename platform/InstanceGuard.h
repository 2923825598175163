#pragma once

#include <string>

namespace platform {

enum class InstanceGuardResult {
  OnlyInstance,    // the guard is held until the process ends
  AlreadyRunning,  // another process of this user session holds it (on Windows also
                   // one of another user or an elevated one, whose guard refuses us)
  Failed,          // the guard could not be set up at all
};

// Takes the per-session guard of the given name for the life of the process.
InstanceGuardResult AcquireInstanceGuard(const std::string& name);

}  // namespace platform
