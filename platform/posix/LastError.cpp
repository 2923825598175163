#include "platform/LastError.h"

namespace platform {

namespace {
// Per thread, like the error code it stands for: a bridge's two threads and a
// discovery run must not see each other's failures.
thread_local std::uint32_t tLastError = kErrorSuccess;
}  // namespace

std::uint32_t GetLastError() { return tLastError; }

void SetLastError(std::uint32_t code) { tLastError = code; }

}  // namespace platform
