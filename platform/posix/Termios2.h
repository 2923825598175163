#pragma once

#include "platform/SerialDevice.h"

// The kernel's terminal settings with a free line speed (<asm/termbits.h>).
// That header and <termios.h> cannot share a translation unit, so only
// Termios2.cpp sees the full type; everyone else goes through the functions
// below.
struct termios2;

namespace platform::posix {

// Translates a device control block into terminal settings: raw mode,
// receiver on, modem control lines ignored, the speed through BOTHER, VMIN 1
// and VTIME 0. Members the block does not speak of (the line discipline, the
// other control characters) are taken from current. Answers false when Linux
// cannot produce the settings: a speed of 0, a byte size outside 5..8, a
// parity above 4, one and a half stop bits with more than 5 data bits, two
// stop bits with 5 data bits (the UART would send one and a half), DSR
// output flow control, DTR handshake or RTS toggle.
bool DcbToTermios2(const DeviceControlBlock& dcb, const termios2& current, termios2& out);

// The device control block that terminal settings stand for. Members that
// terminal settings do not hold come out as in a default block.
DeviceControlBlock Termios2ToDcb(const termios2& settings);

// Each answers 0 or the errno of the failed call.
// The line the device holds, with DTR and RTS from the modem lines where it
// has them.
int ReadLineSettings(int fd, DeviceControlBlock& dcb);

// Applies dcb; EINVAL, with nothing changed, when Linux cannot produce it
// (DcbToTermios2). A device may still hold less than it was given: only a
// read back tells. DTR and RTS follow the block's control modes (off or
// on); a device without modem lines is fine.
int ApplyLineSettings(int fd, const DeviceControlBlock& dcb);

}  // namespace platform::posix
