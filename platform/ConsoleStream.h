#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Standard output as the console log sees it. Failures answer the system
// error code; 0 means success.
//
// A handle of the system that console bytes go to, carried as a number: a
// file descriptor on POSIX, a HANDLE on Windows.
using ConsoleHandle = std::intptr_t;
// Not a handle: stands for the process's standard output, looked up each
// time a channel opens (Windows gives it through a call that can fail, and
// a later call may succeed).
inline constexpr ConsoleHandle kStandardOutput = INTPTR_MIN;

// Makes `requested` ready for writing: answers 0, the handle to write to and
// whether it is a character device (a terminal, a console), or the error
// code when it is not usable (closed, none, of unknown type, or on POSIX
// open for reading only: EBADF, what every write would give). Writes happen
// later on a thread of their own; this check is what a caller learns at once.
int OpenConsole(ConsoleHandle requested, ConsoleHandle& usable, bool& isCharacterDevice);

// Writes all bytes, retrying short writes and interruptions. May block for as
// long as the reader does not read.
int WriteToConsole(ConsoleHandle handle, const char* data, std::size_t size);

// Whether the handle is a console window, which takes the program's text as
// it is (UTF-8) through WriteToConsoleWindow; never on POSIX.
bool IsConsoleWindow(ConsoleHandle handle);

// Writes UTF-8 text to a console window as characters, so that the window
// shows them whatever its code page (Windows' WriteConsoleW); elsewhere the
// same as WriteToConsole.
int WriteToConsoleWindow(ConsoleHandle handle, const char* data, std::size_t size);

// The process's own console window, when standard input is one: mouse
// selection there (Windows' QuickEdit) would hold back every console write
// until it ends, so it is switched off while the process runs and put back
// as it was at the end. Nothing on POSIX.
void PrepareConsoleWindow();
void RestoreConsoleWindow();

// The program's text (UTF-8; its own texts are ASCII) in the code page of
// the console: unchanged on POSIX, the ANSI code page on Windows, where a
// character the page lacks becomes the page's default character.
std::string ToConsoleCodePage(std::string_view text);

// After this, writing to a pipe or socket whose reader is gone fails with an
// error code instead of killing the process.
void IgnoreBrokenPipe();

// The error codes whose console message has a text of its own; the codes
// themselves differ between operating systems.
enum class ConsoleErrorKind { Other, AccessDenied, DiskFull };
ConsoleErrorKind ClassifyConsoleError(int code);

}  // namespace platform
