#pragma once

#include <cstdint>

namespace platform::posix {

// Whether the failure happened while the device was being found and opened,
// or on a descriptor that was already open. The same errno means different
// things: ENXIO while opening is a port that is not there, ENXIO on an open
// descriptor is a device that has gone away.
enum class SerialStage { kOpening, kOpen };

// The last-error code (platform/LastError.h) for an errno of the serial layer.
std::uint32_t SerialErrorFromErrno(int error, SerialStage stage);

// SetLastError(SerialErrorFromErrno(error, stage)).
void SetSerialError(int error, SerialStage stage);

}  // namespace platform::posix
