#include "tests/support/TcpTable.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

// The states of /proc/net/tcp, in the kernel's numbering.
constexpr int kEstablished = 0x01;
constexpr int kTimeWait = 0x06;

struct Entry {
  std::string local;  // address:port as the table writes it (hexadecimal)
  std::string remote;
  int state = 0;
  unsigned long inode = 0;  // 0: no process holds it (not accepted yet, TIME_WAIT)
};

std::vector<Entry> ReadTable() {
  std::vector<Entry> entries;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, state, queues, timer, retransmits, uid, timeout;
    Entry entry;
    if (!(fields >> slot >> entry.local >> entry.remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> entry.inode)) {
      continue;
    }
    entry.state = std::stoi(state, nullptr, 16);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The port is at most four hex digits, so it fits.
unsigned PortOf(const std::string& address) {
  return static_cast<unsigned>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

}  // namespace

std::size_t AcceptedEndsOfClosedClients(std::uint16_t port) {
  const std::vector<Entry> entries = ReadTable();
  std::set<std::pair<std::string, std::string>> closedClients;
  for (const Entry& e : entries) {
    if (e.state == kTimeWait) closedClients.emplace(e.local, e.remote);
  }
  std::size_t count = 0;
  for (const Entry& e : entries) {
    if (e.state != kEstablished || e.inode == 0 || PortOf(e.local) != port) continue;
    if (closedClients.count({e.remote, e.local}) != 0) ++count;
  }
  return count;
}

}  // namespace testsupport
