#include "serial/ConsoleLog.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/Process.h"

namespace {

std::string IoErrorMessage(int code) {
  switch (platform::ClassifyConsoleError(code)) {
    case platform::ConsoleErrorKind::AccessDenied:
      return "File access denied";
    case platform::ConsoleErrorKind::DiskFull:
      return "Disk full";
    case platform::ConsoleErrorKind::Other:
      break;
  }
  return "I/O error " + std::to_string(code);
}

void DrainStandardConsole() { StandardConsole().Drain(); }

// The standard channel is a static that no destructor may tear down while
// other threads still log during the end of the process.
static_assert(std::is_trivially_destructible_v<TConsoleChannel>);

}  // namespace

EInOutError::EInOutError(int code) : std::runtime_error(IoErrorMessage(code)), ErrorCode(code) {}

std::mutex ConsoleLock;

void TConsoleChannel::Write(std::string_view text, bool newLine) {
  int error = 0;
  {
    std::lock_guard<std::mutex> guard(ConsoleLock);
    if (!fOpen) Open(error);
    if (fOpen) {
      AppendText(text, error);
      if (newLine) Append("\r\n", error);
      if (fFlush && fFill > 0) WriteBuffer(error);
    }
  }
  // Raised only after the lock is released, so that the handler may log.
  if (error != 0) throw EInOutError(error);
}

void TConsoleChannel::Open(int& error) {
  bool isCharacterDevice = false;
  error = platform::OpenConsole(fHandle, fOpenHandle, isCharacterDevice);
  if (error != 0) return;
  fOpen = true;
  fFlush = isCharacterDevice;
  fFill = 0;
  // A reader that has gone away must cost an error, not the process.
  platform::IgnoreBrokenPipe();
  if (fOnFirstOpen != nullptr) fOnFirstOpen();
}

void TConsoleChannel::Drain() {
  std::lock_guard<std::mutex> guard(ConsoleLock);
  if (!fOpen || fFill == 0) return;
  int ignored = 0;
  WriteBuffer(ignored);
}

// The system's texts are ASCII, which every code page spells alike; only
// other text is converted.
void TConsoleChannel::AppendText(std::string_view text, int& error) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      Append(platform::ToConsoleCodePage(text), error);
      return;
    }
  }
  Append(text, error);
}

void TConsoleChannel::AppendSpilling(std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const std::size_t room = kBufferSize - fFill;
    const std::size_t take = bytes.size() < room ? bytes.size() : room;
    std::memcpy(fBuffer + fFill, bytes.data(), take);
    fFill += take;
    bytes.remove_prefix(take);
    if (fFill == kBufferSize) WriteBuffer(error);
  }
}

// A failed write loses its bytes and leaves the buffer empty; the first error
// of the call is the one reported.
void TConsoleChannel::WriteBuffer(int& error) {
  const int result = platform::WriteToConsole(fOpenHandle, fBuffer, fFill);
  fFill = 0;
  if (result != 0 && error == 0) error = result;
}

namespace {

// However the process ends, what the buffer still holds is written out.
void RegisterDrain() { platform::AtProcessEnd(DrainStandardConsole); }

// Ready before any code runs, with no guard to pass on every call.
constinit TConsoleChannel gStandardConsole(platform::kStandardOutput, RegisterDrain);

}  // namespace

TConsoleChannel& StandardConsole() { return gStandardConsole; }

void LogText(std::string_view text, bool newLine) { StandardConsole().Write(text, newLine); }

void LogLine(std::string_view text) { LogText(text, true); }

void LogPart(std::string_view text) { LogText(text, false); }

namespace {

// The dump form of one byte, written in place: a dump passes millions of
// bytes, and each must cost no more than its own console call.
constexpr std::size_t kHexDumpItemSize = 5;
void FormatHexDumpItem(std::uint8_t value, char* item) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  item[0] = '0';
  item[1] = 'x';
  item[2] = kDigits[value >> 4];
  item[3] = kDigits[value & 0x0F];
  item[4] = ' ';
}

}  // namespace

std::string HexDumpItem(std::uint8_t value) {
  char item[kHexDumpItemSize];
  FormatHexDumpItem(value, item);
  return {item, kHexDumpItemSize};
}

void LogHexDump(const std::uint8_t* data, std::size_t size) {
  char item[kHexDumpItemSize];
  for (std::size_t i = 0; i < size; ++i) {
    FormatHexDumpItem(data[i], item);
    LogPart(std::string_view(item, kHexDumpItemSize));
  }
  LogLine("");
}
