#include "tools/ctl/ControlMessage.h"

namespace ctl {

namespace {

std::uint16_t CommandValue(CtlCommand command) {
  switch (command) {
    case CtlCommand::Stop:
      return kCommandStop;
    case CtlCommand::List:
      return kCommandList;
    case CtlCommand::Open:
      return kCommandOpen;
    case CtlCommand::Close:
      return kCommandClose;
    case CtlCommand::Alive:
      return kCommandAlive;
    case CtlCommand::Status:
    case CtlCommand::Monitor:
      break;  // asked of the web view, never sent to the control port
  }
  return 0;
}

}  // namespace

ControlMessage EncodeRequest(const CtlRequest& request) {
  const std::uint16_t command = CommandValue(request.command);
  const auto port = static_cast<std::uint16_t>(request.com);
  return ControlMessage{static_cast<std::uint8_t>(command & 0xFF), static_cast<std::uint8_t>(command >> 8),
                        static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8)};
}

}  // namespace ctl
