#include "platform/posix/SerialErrors.h"

#include <cerrno>

#include "platform/LastError.h"

namespace platform::posix {

std::uint32_t SerialErrorFromErrno(int error, SerialStage stage) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case ENXIO:
    case ENODEV:
      return stage == SerialStage::kOpening ? kErrorFileNotFound : kErrorDeviceNotConnected;
    case ENOTTY:
      return kErrorInvalidFunction;
    case EACCES:
    case EPERM:
    case EBUSY:
      return kErrorAccessDenied;
    case EWOULDBLOCK:
      // While opening this is a flock that another opener holds.
      return stage == SerialStage::kOpening ? kErrorAccessDenied : kErrorGenFailure;
    case EBADF:
      return kErrorInvalidHandle;
    case EINVAL:
      return kErrorInvalidParameter;
    case EIO:
    default:
      return kErrorGenFailure;
  }
}

void SetSerialError(int error, SerialStage stage) { SetLastError(SerialErrorFromErrno(error, stage)); }

}  // namespace platform::posix
