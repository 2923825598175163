#pragma once

#include <cstddef>

namespace platform {

// Standard output as the console log sees it. Failures answer the system
// error code; 0 means success.
using ConsoleHandle = int;
inline constexpr ConsoleHandle kStandardOutput = 1;

// Answers 0 and whether the handle is a character device (a terminal), or
// the error code when the handle is not usable (closed, for instance).
int ProbeConsole(ConsoleHandle handle, bool& isCharacterDevice);

// Writes all bytes, retrying short writes and interruptions.
int WriteConsole(ConsoleHandle handle, const char* data, std::size_t size);

// After this, writing to a pipe or socket whose reader is gone fails with an
// error code instead of killing the process.
void IgnoreBrokenPipe();

// The error codes whose console message has a text of its own; the codes
// themselves differ between operating systems.
enum class ConsoleErrorKind { Other, AccessDenied, DiskFull };
ConsoleErrorKind ClassifyConsoleError(int code);

}  // namespace platform
