#include "platform/posix/Termios2.h"

// The only file that sees the kernel's termios2: <termios.h> must stay out.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace platform::posix {

namespace {

struct StandardSpeed {
  tcflag_t code;
  std::uint32_t rate;
};

// A driver that matches the asked rate exactly reports the classic code in
// CBAUD rather than BOTHER.
constexpr StandardSpeed kStandardSpeeds[] = {
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
};

std::uint32_t ReportedSpeed(const termios2& settings) {
  const tcflag_t code = settings.c_cflag & CBAUD;
  if (code == BOTHER) return settings.c_ospeed;
  for (const StandardSpeed& speed : kStandardSpeeds) {
    if (speed.code == code) return speed.rate;
  }
  return settings.c_ospeed;
}

// Modem lines are best effort: a pseudo-terminal or a three-wire adapter has
// none and answers ENOTTY or EINVAL, which changes nothing on the line.
void SetModemLine(int fd, int line, std::uint32_t mode) {
  if (mode == kDcbControlOff) {
    ::ioctl(fd, TIOCMBIC, &line);
  } else if (mode == kDcbControlOn) {
    ::ioctl(fd, TIOCMBIS, &line);
  }
}

}  // namespace

bool DcbToTermios2(const DeviceControlBlock& dcb, const termios2& current, termios2& out) {
  if (dcb.BaudRate == 0) return false;  // B0 would hang the line up

  tcflag_t size = 0;
  switch (dcb.ByteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;
  }

  tcflag_t parity = 0;
  switch (dcb.Parity) {
    case 0:
      parity = 0;
      break;
    case 1:
      parity = PARENB | PARODD;
      break;
    case 2:
      parity = PARENB;
      break;
    case 3:
      parity = PARENB | CMSPAR | PARODD;
      break;
    case 4:
      parity = PARENB | CMSPAR;
      break;
    default:
      return false;
  }

  // CSTOPB means two stop bits, except with five data bits, where a UART
  // sends one and a half.
  tcflag_t stop = 0;
  switch (dcb.StopBits) {
    case 0:
      stop = 0;
      break;
    case 1:
      if (dcb.ByteSize != 5) return false;
      stop = CSTOPB;
      break;
    case 2:
      if (dcb.ByteSize == 5) return false;
      stop = CSTOPB;
      break;
    default:
      return false;
  }

  const std::uint32_t dtr = DcbControlMode(dcb.Flags, kDcbDtrControlShift);
  const std::uint32_t rts = DcbControlMode(dcb.Flags, kDcbRtsControlShift);
  if ((dcb.Flags & kDcbOutxDsrFlow) != 0) return false;
  if (dtr != kDcbControlOff && dtr != kDcbControlOn) return false;
  if (rts == kDcbControlToggle) return false;
  const bool hardwareFlow = (dcb.Flags & kDcbOutxCtsFlow) != 0 || rts == kDcbControlHandshake;

  out = current;
  out.c_iflag = 0;
  if ((dcb.Flags & kDcbParityCheck) != 0 && dcb.Parity != 0) out.c_iflag |= INPCK;
  if ((dcb.Flags & kDcbOutX) != 0) out.c_iflag |= IXON;
  if ((dcb.Flags & kDcbInX) != 0) out.c_iflag |= IXOFF;
  out.c_oflag = 0;
  out.c_lflag = 0;
  // No HUPCL: closing the port leaves DTR and RTS where they are (held off).
  out.c_cflag = CREAD | CLOCAL | BOTHER | size | parity | stop | (hardwareFlow ? CRTSCTS : 0);
  out.c_ispeed = dcb.BaudRate;
  out.c_ospeed = dcb.BaudRate;
  out.c_cc[VMIN] = 1;
  out.c_cc[VTIME] = 0;
  out.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  out.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  return true;
}

DeviceControlBlock Termios2ToDcb(const termios2& settings) {
  DeviceControlBlock dcb;
  dcb.BaudRate = ReportedSpeed(settings);

  switch (settings.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }

  if ((settings.c_cflag & PARENB) == 0) {
    dcb.Parity = 0;
  } else if ((settings.c_cflag & CMSPAR) != 0) {
    dcb.Parity = (settings.c_cflag & PARODD) != 0 ? 3 : 4;
  } else {
    dcb.Parity = (settings.c_cflag & PARODD) != 0 ? 1 : 2;
  }

  if ((settings.c_cflag & CSTOPB) == 0) {
    dcb.StopBits = 0;
  } else {
    dcb.StopBits = dcb.ByteSize == 5 ? 1 : 2;
  }

  std::uint32_t flags = kDcbBinary;
  if ((settings.c_iflag & INPCK) != 0) flags |= kDcbParityCheck;
  if ((settings.c_cflag & CRTSCTS) != 0) {
    flags |= kDcbOutxCtsFlow | (kDcbControlHandshake << kDcbRtsControlShift);
  }
  if ((settings.c_iflag & IXON) != 0) flags |= kDcbOutX;
  if ((settings.c_iflag & IXOFF) != 0) flags |= kDcbInX;
  dcb.Flags = flags;

  dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
  return dcb;
}

std::uint32_t WithModemLines(std::uint32_t flags, int lines) {
  if ((lines & TIOCM_DTR) != 0) flags |= kDcbControlOn << kDcbDtrControlShift;
  if (DcbControlMode(flags, kDcbRtsControlShift) != kDcbControlHandshake && (lines & TIOCM_RTS) != 0) {
    flags |= kDcbControlOn << kDcbRtsControlShift;
  }
  return flags;
}

int ReadLineSettings(int fd, DeviceControlBlock& dcb) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return errno;
  dcb = Termios2ToDcb(settings);
  // DTR and RTS as the lines stand, where the device has them; a device
  // without (a pseudo-terminal answers ENOTTY) reports them off.
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) == 0) dcb.Flags = WithModemLines(dcb.Flags, lines);
  return 0;
}

int ApplyLineSettings(int fd, const DeviceControlBlock& dcb) {
  termios2 previous{};
  if (::ioctl(fd, TCGETS2, &previous) != 0) return errno;
  termios2 wanted{};
  if (!DcbToTermios2(dcb, previous, wanted)) return EINVAL;
  // A driver answers success when any part of the change took effect (a
  // pseudo-terminal, for one, forces eight data bits and no parity): what
  // the device really holds is for the caller to read back and judge.
  if (::ioctl(fd, TCSETS2, &wanted) != 0) return errno;
  SetModemLine(fd, TIOCM_DTR, DcbControlMode(dcb.Flags, kDcbDtrControlShift));
  SetModemLine(fd, TIOCM_RTS, DcbControlMode(dcb.Flags, kDcbRtsControlShift));
  return 0;
}

}  // namespace platform::posix
