#include "tools/vdev/PlugCommand.h"

#include <sstream>

#include "platform/ComNumber.h"

namespace vdev {

namespace {

PlugCommand Bad(std::string error) {
  PlugCommand command;
  command.kind = PlugCommand::Kind::Bad;
  command.error = std::move(error);
  return command;
}

}  // namespace

PlugCommand ParsePlugCommand(std::string_view line) {
  std::istringstream words{std::string(line)};
  std::string verb;
  if (!(words >> verb)) return {};
  PlugCommand command;
  if (verb == "unplug") {
    command.kind = PlugCommand::Kind::Unplug;
  } else if (verb == "plug") {
    command.kind = PlugCommand::Kind::Plug;
  } else {
    return Bad("unknown command '" + verb + "': give 'unplug N' or 'plug N'");
  }
  std::string number;
  std::string extra;
  if (!(words >> number) || (words >> extra)) return Bad("'" + verb + "' takes one COM number");
  if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(number) < 1 || std::stoi(number) > platform::kHighestComNumber) {
    return Bad("bad COM number '" + number + "': a number from 1 to " +
               std::to_string(platform::kHighestComNumber));
  }
  command.com = std::stoi(number);
  return command;
}

}  // namespace vdev
