#pragma once

#include <string>

namespace testsupport {

// Whether this process may act as another user (it runs as root).
bool CanActAsAnotherUser();

// Opens path read-write (non-blocking, not as the controlling terminal) in a
// child process that has become the user and group "nobody" (65534) with no
// supplementary groups and no capabilities, as an ordinary user's program
// would, and closes it again. Answers 0 when the open succeeded, otherwise
// its errno; -1 when the child could not become that user or did not end
// within 10 s. Only for a process that CanActAsAnotherUser(); the file must
// let others read and write it.
int OpenAsUnprivilegedUser(const std::string& path);

}  // namespace testsupport
