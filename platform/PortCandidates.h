#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The COM numbers from 1 to `last` that a port list tries to open, ascending.
// On Linux every one of them: a number is a path, and a missing device fails
// at once. On Windows only the ports the system lists (the values of
// HARDWARE\DEVICEMAP\SERIALCOMM and the COM names among the DOS devices),
// since an open is not free there: a driver may take seconds to answer one,
// as an outgoing Bluetooth port does while it looks for its peer. A number
// the configuration gives a device of its own is always tried. A system that
// lists no port at all is tried in full, as before: Wine lists none of the
// ports of its devices folder, and a missing number fails at once there.
std::vector<int> ComNumbersToProbe(int last);

// n of a name that reads COM<n> (any case, n from 1 to `last` without a sign
// or leading zeros), or 0 when the name is something else.
int ComNumberOf(std::string_view name, int last);

// The numbers n of the names that read COM<n> (any case, n from 1 to `last`
// without leading zeros), together with `extra`, ascending and each once.
// Other names are passed over.
std::vector<int> ComNumbersOfNames(const std::vector<std::string>& names, const std::vector<int>& extra, int last);

}  // namespace platform
