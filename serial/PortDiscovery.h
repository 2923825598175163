#pragma once

#include <cstdint>
#include <vector>

// The COM ports among COM1 to COM128 that can be opened now, ascending. A port
// that another opener holds is logged "Serial port n in use" and left out.
// Only the numbers the platform names are tried (platform/PortCandidates.h).
std::vector<std::int32_t> ListComPorts();
