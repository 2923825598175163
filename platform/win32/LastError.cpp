#include "platform/LastError.h"

#include "platform/win32/Windows.h"

namespace platform {

namespace {

// Per thread, like the error code it stands for: a bridge's two threads and a
// discovery run must not see each other's failures.
thread_local std::uint32_t tLastError = kErrorSuccess;

// The system's code filed under the code of the serial layer that means the
// same. The layer's codes have the values of their system namesakes, so
// each maps to itself and a code passes through here twice unchanged.
std::uint32_t NeutralCode(std::uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS:
      return kErrorSuccess;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return kErrorInvalidFunction;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return kErrorFileNotFound;
    // A port that another opener holds: drivers refuse it with any of these.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return kErrorAccessDenied;
    case ERROR_INVALID_HANDLE:
      return kErrorInvalidHandle;
    case ERROR_INVALID_PARAMETER:
      return kErrorInvalidParameter;
    case ERROR_OPERATION_ABORTED:
      return kErrorOperationAborted;
    // A device unplugged while open: the driver's answer varies.
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
      return kErrorDeviceNotConnected;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace

std::uint32_t GetLastError() { return tLastError; }

void SetLastError(std::uint32_t code) { tLastError = NeutralCode(code); }

}  // namespace platform
