#pragma once

#include <string>
#include <string_view>

// The commands combridge-vdev reads on its standard input, one a line:
//   unplug N   COM N is pulled out: its pseudo-terminal goes (whoever has
//              it open sees a hang-up) and so does its link
//   plug N     COM N is plugged back in: a fresh pseudo-terminal, linked
//              again at the same path
// Blanks around the words are allowed; an empty line is no command.
namespace vdev {

struct PlugCommand {
  enum class Kind { None, Unplug, Plug, Bad } kind = Kind::None;
  int com = 0;
  std::string error;  // Bad: what was wrong, one line
};

PlugCommand ParsePlugCommand(std::string_view line);

}  // namespace vdev
