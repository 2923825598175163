// The kernel's termios2 carries the rate as a number, whatever the slave's
// owner set (a B constant or any rate). Its header defines the same names
// as <termios.h> differently, so this file must not include that one.
#include "tools/vdev/SettingsProbe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vdev {

namespace {

int DataBits(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

char Parity(tcflag_t cflag) {
  if ((cflag & PARENB) == 0) return 'N';
  if ((cflag & CMSPAR) != 0) return (cflag & PARODD) != 0 ? 'M' : 'S';
  return (cflag & PARODD) != 0 ? 'O' : 'E';
}

// With 5 data bits a UART sends 1.5 stop bits where the flag asks for 2.
StopBits Stop(tcflag_t cflag) {
  if ((cflag & CSTOPB) == 0) return StopBits::One;
  return (cflag & CSIZE) == CS5 ? StopBits::OneAndHalf : StopBits::Two;
}

}  // namespace

std::optional<LineSettings> ReadLineSettings(int master) {
  termios2 raw{};
  if (::ioctl(master, TCGETS2, &raw) != 0) return std::nullopt;
  LineSettings settings;
  // The kernel fills c_ospeed in also when the rate was set as a B constant.
  settings.rate = raw.c_ospeed;
  settings.dataBits = DataBits(raw.c_cflag);
  settings.parity = Parity(raw.c_cflag);
  settings.stopBits = Stop(raw.c_cflag);
  settings.rtscts = (raw.c_cflag & CRTSCTS) != 0;
  settings.ixon = (raw.c_iflag & IXON) != 0;
  settings.ixoff = (raw.c_iflag & IXOFF) != 0;
  return settings;
}

}  // namespace vdev
