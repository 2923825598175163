#pragma once

#include <optional>

#include "tools/vdev/LineSettings.h"

namespace vdev {

// The line settings of a pseudo-terminal's slave, read through its master
// (which answers for the slave); nothing when the read fails.
std::optional<LineSettings> ReadLineSettings(int master);

}  // namespace vdev
