#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ConsoleStream.h"

// Raised by the console routines when standard output cannot be written.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);
  int ErrorCode;
};

// The process-wide console lock: held for the whole of one console call, and
// the innermost lock of the process (no other lock is taken while it is held).
extern std::mutex ConsoleLock;

// The console channel: a 128-byte buffer in front of one output handle. On a
// character device every call ends by writing the buffer out; on a file or a
// pipe bytes leave in blocks of 128 and the rest when the process ends.
// Thread safe: every call holds ConsoleLock.
class TConsoleChannel {
 public:
  static constexpr std::size_t kBufferSize = 128;

  // onFirstOpen, when given, runs once under ConsoleLock as the channel
  // opens: the standard channel registers the drain at the end of the
  // process there.
  constexpr explicit TConsoleChannel(platform::ConsoleHandle handle, void (*onFirstOpen)() = nullptr)
      : fHandle(handle), fOnFirstOpen(onFirstOpen) {}

  // Appends text (and CR LF when newLine), writes full blocks, flushes on a
  // character device. Raises EInOutError after a failed write or when the
  // handle cannot be used; the channel stays usable for the next call.
  void Write(std::string_view text, bool newLine);

  // Writes out what the buffer holds; errors are ignored (used at the end).
  void Drain();

 private:
  void Open(int& error);
  // A dump passes every byte through its own call: a text that fits is
  // copied in place, one that fills the buffer takes the spilling path.
  void AppendText(std::string_view text, int& error);
  void Append(std::string_view bytes, int& error) {
    if (bytes.size() < kBufferSize - fFill) {
      char* to = fBuffer + fFill;
      for (const char c : bytes) *to++ = c;
      fFill += bytes.size();
      return;
    }
    AppendSpilling(bytes, error);
  }
  void AppendSpilling(std::string_view bytes, int& error);
  void WriteBuffer(int& error);

  platform::ConsoleHandle fHandle;     // as asked for
  platform::ConsoleHandle fOpenHandle = 0;  // what the open channel writes to
  void (*fOnFirstOpen)();
  bool fOpen = false;
  bool fFlush = false;
  std::size_t fFill = 0;
  char fBuffer[kBufferSize] = {};
};

// The channel on standard output that the whole system writes through.
TConsoleChannel& StandardConsole();

void LogLine(std::string_view text);
void LogPart(std::string_view text);
void LogText(std::string_view text, bool newLine);

// "0x" + two upper-case hexadecimal digits + " ", the dump form of one byte.
std::string HexDumpItem(std::uint8_t value);

// The dump of a chunk: one LogPart per byte, then LogLine of the empty text.
void LogHexDump(const std::uint8_t* data, std::size_t size);
