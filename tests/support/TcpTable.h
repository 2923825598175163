#pragma once

#include <cstddef>
#include <cstdint>

// What the kernel's IPv4 TCP table (/proc/net/tcp) tells about connections
// between processes of this machine.
namespace testsupport {

// Connections that a process accepted on `port` and still holds as
// established, while their client end, on this machine too, is in TIME_WAIT:
// the client has closed and had its close answered, yet this end never got
// the client's FIN. Under a burst that overflows the listen queue the kernel
// makes such an end now and then (a second one for a connection that another
// end served and closed); nothing ever arrives on it, and the TIME_WAIT
// answers its keepalive probes, so it stays until its holder closes it.
std::size_t AcceptedEndsOfClosedClients(std::uint16_t port);

}  // namespace testsupport
