#include "platform/StandardHandles.h"

namespace platform {

// Nothing to do on Windows: the standard handles are slots of their own in
// the process parameters, not the lowest free numbers of a table, so no
// handle the process opens later takes the place of a missing one, and the
// console finds a missing standard output as missing.
void ReserveStandardHandles() {}

}  // namespace platform
