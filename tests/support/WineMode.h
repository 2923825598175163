#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The end-to-end tests can drive the Windows program under Wine instead of
// the Linux one (tests/windows/run.sh sets COMBRIDGE_WINE_PROGRAM to
// combridge.exe, and WINEPREFIX). COM n is then the link com<n> in the
// prefix's dosdevices folder.
bool UnderWine();
std::string WineProgram();
std::string WineDevicesDir();

// The name of the link that makes a pseudo-terminal COM n: COM<n> in a
// devices directory of the Linux program, com<n> under Wine.
std::string DeviceLinkName(int comNumber);

// The console output of the Windows program as a user reads it. Wine's
// console renders the program's bytes for the terminal: it wraps writes in
// cursor-hide and cursor-show sequences, ends a line with erase-to-end, and
// draws trailing blanks as cursor moves. The moves become blanks again and
// the rest of its control sequences are dropped. And COM1 is a folder in
// the test prefix (Wine would otherwise point it at this machine's kernel
// console), so every port list logs it as in use: that line is dropped
// too. Fed in pieces as they arrive; what may be the start of a sequence or
// of that line is held back until the next piece.
class WineConsoleFilter {
 public:
  void Feed(std::string_view piece, std::string& into);

 private:
  std::string fRaw;         // bytes not yet translated (an unfinished sequence)
  std::string fTranslated;  // translated, not yet passed on
};

// The window size Wine's console is given: wide enough that no line of the
// tests wraps.
inline constexpr unsigned short kWineConsoleColumns = 1000;
inline constexpr unsigned short kWineConsoleRows = 100;

}  // namespace testsupport
